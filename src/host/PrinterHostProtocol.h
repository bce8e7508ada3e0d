// The conversation between the service and a printer host: one frame per call and one per reply.

#pragma once

#include "platform/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A frame is its payload's length (4 bytes, little-endian) and the payload. A call's payload is its
// kind (one byte) and its fields; the reply repeats the kind, then gives its own fields. Numbers
// are 4 bytes little-endian, texts their length as a number and their bytes.
//
//   Load          file name            -> loaded (byte), exports (byte, kExport* bits), reason
//   InitComm      port                 -> handle
//   WriteCommand  handle, code, data   -> status (the status buffer's first byte), response
//   CloseComm     handle               -> (nothing)
//   Unload                             -> (nothing); the host then ends
//
// The response is the response buffer up to its first zero byte (all of it without one).

namespace fb {

/// A frame that breaks the protocol: a length out of bounds, a field cut short, bytes left over,
/// or a reply of another kind than its call.
FB_DECLARE_ERROR(EPrinterHostProtocolError, EError);

/// The calls a printer host takes.
enum class TPrinterHostCall : uint8_t {
  Load = 'L',
  InitComm = 'I',
  WriteCommand = 'W',
  CloseComm = 'C',
  Unload = 'U',
};

/// The largest payload either side accepts: a command line as large as a request may be.
inline constexpr uint32_t kMaxPrinterHostPayload = 80 * 1024 * 1024;

/// Builds one frame.
class TFrameWriter {
 public:
  /// Begins a frame of this kind.
  explicit TFrameWriter(TPrinterHostCall ACall);
  /// Appends a byte.
  TFrameWriter& Byte(uint8_t AValue);
  /// Appends a 32-bit number.
  TFrameWriter& Number(uint32_t AValue);
  /// Appends a text of any bytes.
  TFrameWriter& Text(std::string_view AValue);
  /// The frame's kind.
  TPrinterHostCall Call() const { return static_cast<TPrinterHostCall>(FPayload.front()); }
  /// The whole frame, length first.
  std::string Frame() const;

 private:
  std::string FPayload;
};

/// Reads the fields of one payload in order; raises EPrinterHostProtocolError when one is cut
/// short.
class TFrameReader {
 public:
  /// Reads APayload, which must live as long as the reader.
  explicit TFrameReader(std::string_view APayload);
  /// The payload's kind.
  TPrinterHostCall Call() const { return FCall; }
  /// Raises unless the payload is of kind ACall (a reply to that call).
  void Expect(TPrinterHostCall ACall) const;
  uint8_t Byte();
  uint32_t Number();
  int32_t SignedNumber() { return static_cast<int32_t>(Number()); }
  std::string_view Text();
  /// Raises when bytes are left over.
  void End() const;

 private:
  std::string_view Take(size_t ASize);

  TPrinterHostCall FCall;
  std::string_view FRest;
};

/// Takes the first whole frame off ABuffer and answers its payload; nothing while the frame is
/// incomplete. Raises EPrinterHostProtocolError when the length exceeds AMaxPayload.
std::optional<std::string> TakeFrame(std::string& ABuffer,
                                     uint32_t AMaxPayload = kMaxPrinterHostPayload);

/// The payload length that a frame's first four bytes give.
uint32_t FramePayloadLength(const char* AHeader);

}  // namespace fb
