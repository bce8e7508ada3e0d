/*
 * Converts between UTF-8 and UTF-16 in one pass each, writing into a buffer sized for the worst
 * case and shrinking it to what was written. Runs of ASCII are copied a whole 64-bit word at a
 * time; anything else goes through DecodeUtf8Char and PutUtf16 from the header.
 */
#include "platform/Unicode.h"

#include <cstdint>
#include <cstring>

namespace fb {

namespace {

// memcpy reads eight bytes at any alignment without breaking aliasing rules.
uint64_t Load64(const void* APointer) {
  uint64_t value;
  std::memcpy(&value, APointer, sizeof(value));
  return value;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view AText) {
  // Every input byte yields at most one output unit (four bytes give two), so one allocation does.
  std::u16string result(AText.size(), u'\0');
  const char* in = AText.data();
  const size_t size = AText.size();
  char16_t* out = result.data();
  size_t i = 0;
  while (i < size) {
    // Texts are mostly ASCII: take eight such bytes at a time.
    while (i + 8 <= size && (Load64(in + i) & 0x8080808080808080ull) == 0) {
      for (size_t k = 0; k < 8; ++k)
        out[k] = static_cast<char16_t>(in[i + k]);
      out += 8;
      i += 8;
    }
    if (i >= size)
      break;
    const TUtf8Char decoded = DecodeUtf8Char(in + i, in + size);
    // Length is at least one, so the loop always advances, even on invalid input.
    i += decoded.Length;
    PutUtf16(decoded.CodePoint, out);
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  // Each unit yields at most three bytes (a pair yields four for two units).
  std::string result(AText.size() * 3, '\0');
  const char16_t* in = AText.data();
  const size_t size = AText.size();
  char* out = result.data();
  size_t i = 0;
  while (i < size) {
    // Each 16-bit lane holds one unit; the mask passes only units below 0x80.
    while (i + 4 <= size && (Load64(in + i) & 0xFF80FF80FF80FF80ull) == 0) {
      for (size_t k = 0; k < 4; ++k)
        out[k] = static_cast<char>(in[i + k]);
      out += 4;
      i += 4;
    }
    if (i >= size)
      break;
    uint32_t codePoint = in[i++];
    if (IsSurrogate(codePoint)) {
      if (IsHighSurrogate(codePoint) && i < size && IsLowSurrogate(in[i])) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (in[i++] - 0xDC00u);
      } else {
        // A lone low surrogate, or a high one without a following low one, becomes U+FFFD; the
        // unit after it is not consumed.
        codePoint = kReplacementChar;
      }
    }
    if (codePoint < 0x80) {
      *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

}  // namespace fb
