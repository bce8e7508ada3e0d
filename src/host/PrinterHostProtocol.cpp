// The conversation between the service and a printer host: one frame per call and one per reply.

#include "host/PrinterHostProtocol.h"

namespace fb {

namespace {

// Four bytes of payload length start every frame.
constexpr size_t kLengthSize = 4;

// Little-endian, low byte first: 0x01020304 is appended as 04 03 02 01.
void AppendNumber(std::string& ATo, uint32_t AValue) {
  for (int i = 0; i < 4; ++i)
    ATo += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

}  // namespace

// Reads the four bytes back from the highest one down, so 05 00 00 00 gives 5.
uint32_t FramePayloadLength(const char* AHeader) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(AHeader[i]);
  return value;
}

TFrameWriter::TFrameWriter(TPrinterHostCall ACall) {
  FPayload += static_cast<char>(ACall);
}

TFrameWriter& TFrameWriter::Byte(uint8_t AValue) {
  FPayload += static_cast<char>(AValue);
  return *this;
}

TFrameWriter& TFrameWriter::Number(uint32_t AValue) {
  AppendNumber(FPayload, AValue);
  return *this;
}

TFrameWriter& TFrameWriter::Text(std::string_view AValue) {
  AppendNumber(FPayload, static_cast<uint32_t>(AValue.size()));
  FPayload += AValue;
  return *this;
}

// An Unload call, whose payload is just 'U', becomes the frame 01 00 00 00 'U'.
std::string TFrameWriter::Frame() const {
  std::string frame;
  frame.reserve(kLengthSize + FPayload.size());
  AppendNumber(frame, static_cast<uint32_t>(FPayload.size()));
  return frame + FPayload;
}

TFrameReader::TFrameReader(std::string_view APayload) : FRest(APayload) {
  // The kind is the first payload byte. An empty payload raises "a frame cut short" from Take.
  FCall = static_cast<TPrinterHostCall>(static_cast<uint8_t>(Take(1).front()));
}

void TFrameReader::Expect(TPrinterHostCall ACall) const {
  if (FCall != ACall) {
    throw EPrinterHostProtocolError("a reply of kind " + std::string(1, char(FCall)) +
                                    " to a call of kind " + std::string(1, char(ACall)));
  }
}

uint8_t TFrameReader::Byte() {
  return static_cast<uint8_t>(Take(1).front());
}

uint32_t TFrameReader::Number() {
  return FramePayloadLength(Take(4).data());
}

std::string_view TFrameReader::Text() {
  // The text is a view into the payload, valid only while that payload lives.
  return Take(Number());
}

void TFrameReader::End() const {
  if (!FRest.empty())
    throw EPrinterHostProtocolError(std::to_string(FRest.size()) + " bytes too many in a frame");
}

std::string_view TFrameReader::Take(size_t ASize) {
  if (FRest.size() < ASize)
    throw EPrinterHostProtocolError("a frame cut short");
  const std::string_view taken = FRest.substr(0, ASize);
  FRest.remove_prefix(ASize);
  return taken;
}

std::optional<std::string> TakeFrame(std::string& ABuffer, uint32_t AMaxPayload) {
  if (ABuffer.size() < kLengthSize)
    return std::nullopt;
  const uint32_t length = FramePayloadLength(ABuffer.data());
  // A zero length is rejected along with oversized ones, because every payload holds at least its
  // kind byte.
  if (length == 0 || length > AMaxPayload)
    throw EPrinterHostProtocolError("a frame of " + std::to_string(length) + " bytes");
  // The subtraction cannot go below zero, since the buffer holds at least the four length bytes
  // here.
  if (ABuffer.size() - kLengthSize < length)
    return std::nullopt;
  std::string payload = ABuffer.substr(kLengthSize, length);
  // Removes the header and payload only once the whole frame is present, so bytes of the next
  // frame stay in ABuffer.
  ABuffer.erase(0, kLengthSize + length);
  return payload;
}

}  // namespace fb
