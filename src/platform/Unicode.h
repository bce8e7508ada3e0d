#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

/// The character that stands for what cannot be decoded or encoded.
inline constexpr char16_t kReplacementChar = 0xFFFD;

/// True for U+D800 to U+DFFF: the code units of surrogate pairs, which are no characters alone.
constexpr bool IsSurrogate(uint32_t ACode) {
  return ACode >= 0xD800 && ACode <= 0xDFFF;
}
/// True for U+D800 to U+DBFF, the first unit of a surrogate pair.
constexpr bool IsHighSurrogate(uint32_t ACode) {
  return ACode >= 0xD800 && ACode <= 0xDBFF;
}
/// True for U+DC00 to U+DFFF, the second unit of a surrogate pair.
constexpr bool IsLowSurrogate(uint32_t ACode) {
  return ACode >= 0xDC00 && ACode <= 0xDFFF;
}

/// One character read from UTF-8.
struct TUtf8Char {
  char32_t CodePoint;  // U+FFFD for an invalid sequence
  size_t Length;       // the bytes taken, at least one
};

/// Decodes the UTF-8 sequence that begins at APos (before AEnd). An invalid sequence (also an
/// overlong form, an encoded surrogate or a code point above U+10FFFF) gives U+FFFD for its
/// maximal invalid subpart: the lead byte and the continuation bytes that were still valid; the
/// byte that broke it starts the next sequence. Inline: the JSON reader decodes with it byte by
/// byte.
inline TUtf8Char DecodeUtf8Char(const char* APos, const char* AEnd) {
  const auto* in = reinterpret_cast<const unsigned char*>(APos);
  const auto available = static_cast<size_t>(AEnd - APos);
  const unsigned char lead = in[0];
  if (lead < 0x80)
    return {lead, 1};
  size_t need;  // continuation bytes
  char32_t code;
  // The valid range of the first continuation byte excludes overlong forms, surrogates and code
  // points above U+10FFFF; later ones are always 80..BF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0Fu;
    if (lead == 0xE0)
      lower = 0xA0;
    if (lead == 0xED)
      upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07u;
    if (lead == 0xF0)
      lower = 0x90;
    if (lead == 0xF4)
      upper = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (k >= available || in[k] < lower || in[k] > upper)
      return {kReplacementChar, k};
    code = (code << 6) | (in[k] & 0x3Fu);
    lower = 0x80;
    upper = 0xBF;
  }
  return {code, need + 1};
}

/// Writes the code point ACode (no surrogate) as one or two UTF-16 code units at AOut and moves
/// AOut past them.
inline void PutUtf16(char32_t ACode, char16_t*& AOut) {
  if (ACode >= 0x10000) {
    ACode -= 0x10000;
    *AOut++ = static_cast<char16_t>(0xD800 + (ACode >> 10));
    *AOut++ = static_cast<char16_t>(0xDC00 + (ACode & 0x3FF));
  } else {
    *AOut++ = static_cast<char16_t>(ACode);
  }
}

/// Decodes UTF-8; each maximal invalid subpart (also overlong forms and encoded surrogates)
/// becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view AText);

/// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view AText);

}  // namespace fb
