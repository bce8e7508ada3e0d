#include "platform/ExecutableImage.h"

#include <cstdint>

namespace fb {

namespace {

uint32_t LittleEndian(std::string_view ABytes, size_t AAt, size_t ASize) {
  uint32_t value = 0;
  for (size_t i = ASize; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(ABytes[AAt + i]);
  return value;
}

}  // namespace

TImageMachine PeImageMachine(std::string_view AFileStart) {
  // The DOS header: "MZ", and at 0x3C the offset of "PE\0\0", which the machine field follows.
  constexpr size_t kPeOffsetAt = 0x3C;
  if (AFileStart.size() < kPeOffsetAt + 4 || !AFileStart.starts_with("MZ"))
    return TImageMachine::Unknown;
  const uint32_t pe = LittleEndian(AFileStart, kPeOffsetAt, 4);
  if (pe > AFileStart.size() || AFileStart.size() - pe < 6 ||
      AFileStart.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return TImageMachine::Unknown;
  }
  switch (LittleEndian(AFileStart, pe + 4, 2)) {
    case 0x014C:
      return TImageMachine::X86;
    case 0x8664:
      return TImageMachine::X64;
    default:
      return TImageMachine::Other;
  }
}

}  // namespace fb
