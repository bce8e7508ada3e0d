// The calls that a printer maker's library exports.

#pragma once

#include "platform/DynamicLibrary.h"

#include <cstdint>

// Three optional exports, looked up by name; printer libraries (and the simulator) declare theirs
// with these types.

namespace fb {

/// Opens a port; a handle of 1 or more means ready.
using TInitComm = int32_t(FB_STDCALL*)(int32_t APort);
/// Sends one command: code (one byte, zero-extended), zero-terminated data, 256-byte response and
/// status buffers that the library fills. The result is not used.
using TWriteCommand = int32_t(FB_STDCALL*)(int32_t AHandle, uint32_t ACommand, const char* AData,
                                           char* AResponse, char* AStatus);
/// Closes a port. The result is not used.
using TCloseComm = int32_t(FB_STDCALL*)(int32_t AHandle);

inline constexpr const char* kInitCommExport = "InitComm";
inline constexpr const char* kWriteCommandExport = "WriteCommand";
inline constexpr const char* kCloseCommExport = "CloseComm";

/// Size of the response and the status buffer handed to WriteCommand.
inline constexpr size_t kPrinterBufferSize = 256;

}  // namespace fb
