/*
 * Decodes Base64 through a table built at compile time that maps each alphabet character to its
 * six-bit value and every other byte to kSkip.
 */
#include "platform/Base64.h"

#include <array>
#include <cstdint>

namespace fb {

namespace {

constexpr int8_t kSkip = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table)
    entry = kSkip;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string DecodeBase64(std::string_view AText) {
  std::string result;
  // Four characters make three bytes; the extra three cover a trailing partial group.
  result.reserve(AText.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int bitCount = 0;
  for (const char c : AText) {
    const int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value == kSkip)
      continue;
    // Bits are shifted in six at a time, and once eight wait the top eight of them form a byte.
    // For example, two characters give 12 bits, so one byte is written and four bits stay. Higher
    // bits pushed out of the 32 are already written.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      result += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  // Left-over bits (fewer than 8) belong to no whole byte and are dropped, like missing padding.
  return result;
}

}  // namespace fb
