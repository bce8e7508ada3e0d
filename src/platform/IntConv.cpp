/*
 * Parses text into a signed 32-bit integer by hand: blanks, a sign, a hexadecimal marker, then
 * digits, each checked against the limit at once, so the 64-bit sum never grows past 32 bits and
 * one digit. StrToInt turns a failed parse into EConvertError.
 */
#include "platform/IntConv.h"

#include "platform/Errors.h"
#include "platform/Text.h"

namespace fb {

namespace {

bool IsLeadingBlank(char AChar) {
  return AChar >= 1 && AChar <= ' ';
}

}  // namespace

bool TryStrToInt(std::string_view AText, int32_t& AValue) {
  size_t i = 0;
  while (i < AText.size() && IsLeadingBlank(AText[i]))
    ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '+' || AText[i] == '-')) {
    negative = AText[i] == '-';
    ++i;
  }
  bool hex = false;
  // A bare "x" marks hexadecimal too: "x1F", "$1F" and "0x1F" all give 31.
  if (i < AText.size() && (AText[i] == '$' || AText[i] == 'x' || AText[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < AText.size() && AText[i] == '0' &&
             (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // No digits left: "", "-" and "$" fail.
  if (i == AText.size())
    return false;

  // Hexadecimal takes the full 32 bits (so $FFFFFFFF is -1); decimal must fit a signed 32-bit
  // value.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  const uint64_t base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (; i < AText.size(); ++i) {
    const int digit =
        hex ? HexDigitValue(AText[i]) : (AText[i] >= '0' && AText[i] <= '9' ? AText[i] - '0' : -1);
    if (digit < 0)
      return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    if (magnitude > limit)
      return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative)
    bits = 0u - bits;
  AValue = static_cast<int32_t>(bits);
  return true;
}

int32_t StrToInt(std::string_view AText) {
  int32_t value = 0;
  if (!TryStrToInt(AText, value)) {
    throw EConvertError(Format("'%s' is not a valid integer value", AText));
  }
  return value;
}

}  // namespace fb
