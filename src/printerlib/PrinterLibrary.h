// The calls that a printer maker's library exports, and the library loaded in this process: the
// one interface to it, for the printer host and for the service's own process.

#pragma once

#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

/// The bits of the exports that a loaded library has.
inline constexpr uint8_t kExportInitComm = 1;
inline constexpr uint8_t kExportWriteCommand = 2;
inline constexpr uint8_t kExportCloseComm = 4;

/// The bit of the export AName (one of the three), 0 for any other name.
uint8_t ExportBit(std::string_view AName);

/// Size of the response and the status buffer handed to WriteCommand.
inline constexpr size_t kPrinterBufferSize = 256;

/// A buffer handed to WriteCommand.
using TPrinterBuffer = std::span<char, kPrinterBufferSize>;

/// A call of an export that the loaded library does not have.
FB_DECLARE_ERROR(EPrinterMissingExport, EError);

/// What WriteCommand left in its buffers.
struct TWriteResult {
  /// The status buffer's first byte: '1' when the line was accepted.
  char Status = '\0';
  /// The response buffer up to its first zero byte.
  std::string Response;
};

/// A printer library loaded in this process. Each export is looked up anew for every call; the
/// callers ask only for exports that the library has, and a call of a missing one raises
/// EPrinterMissingExport.
class TPrinterLibrary {
 public:
  /// Loads the library AFileName; false, with the loader's reason in AReason, when it cannot.
  bool Load(const std::string& AFileName, std::string& AReason) {
    return FLibrary.Load(AFileName, AReason);
  }
  /// Unloads the library.
  void Unload() { FLibrary.Unload(); }
  /// True when the loaded library exports AName.
  bool HasExport(const char* AName) const { return FLibrary.Symbol(AName) != nullptr; }
  /// The bits of the exports that the loaded library has.
  uint8_t Exports() const;
  /// Calls InitComm(APort); the handle it answers.
  int32_t InitComm(int32_t APort) const;
  /// Zeroes AResponse and AStatus, calls WriteCommand with zero-terminated AData and them, and
  /// answers what it left in them.
  TWriteResult WriteCommand(int32_t AHandle, uint32_t ACommand, const std::string& AData,
                            TPrinterBuffer AResponse, TPrinterBuffer AStatus) const;
  /// Calls CloseComm(AHandle).
  void CloseComm(int32_t AHandle) const;

 private:
  template <class TFunction>
  TFunction Export(const char* AName) const;

  TDynamicLibrary FLibrary;
};

}  // namespace fb
