/*
 * Text helpers used on every request: Format's placeholder filling, ASCII-only case folding and
 * comparison, trimming of blanks and control characters, decimal digits appended without a
 * formatted print, and list splitting for settings. Each function stands alone; none keeps state.
 */
#include "platform/Text.h"

#include <algorithm>

namespace fb {

namespace {

// Only A to Z change, so the bytes of a UTF-8 sequence, all above 0x7F, are never altered or
// matched across case.
char LowerChar(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') ? char(AChar - 'A' + 'a') : AChar;
}

template <class TChar>
std::basic_string_view<TChar> TrimControlOf(std::basic_string_view<TChar> AText) {
  // A negative char (a byte above 0x7F) converts to a huge value, so UTF-8 bytes are kept and only
  // codes 0 to 32 are trimmed.
  auto isControl = [](TChar AChar) { return static_cast<uint32_t>(AChar) <= 32; };
  while (!AText.empty() && isControl(AText.front()))
    AText.remove_prefix(1);
  while (!AText.empty() && isControl(AText.back()))
    AText.remove_suffix(1);
  return AText;
}

}  // namespace

std::string FormatList(std::string_view AFormat, const TFormatArg* AArgs, size_t ACount) {
  std::string result;
  result.reserve(AFormat.size());
  size_t next = 0;
  for (size_t i = 0; i < AFormat.size(); ++i) {
    const char c = AFormat[i];
    // A '%' at the very end, or before any other letter, is copied as it stands.
    if (c == '%' && i + 1 < AFormat.size()) {
      const char spec = AFormat[i + 1];
      if (spec == '%') {
        result += '%';
        ++i;
        continue;
      }
      // Arguments are taken strictly in order, whatever the letter: Format("%d of %s", 3) gives "3
      // of %s", the unmatched "%s" kept.
      if ((spec == 's' || spec == 'd') && next < ACount) {
        result += AArgs[next++].Text();
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

std::string_view TrimControl(std::string_view AText) {
  return TrimControlOf(AText);
}
std::u16string_view TrimControl(std::u16string_view AText) {
  return TrimControlOf(AText);
}

std::string LowerAscii(std::string_view AText) {
  std::string result(AText);
  std::transform(result.begin(), result.end(), result.begin(), LowerChar);
  return result;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
  // The size test comes first, so std::equal's three-iterator form never reads past B.
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char AX, char AY) {
           return LowerChar(AX) == LowerChar(AY);
         });
}

bool StartsWithTextAscii(std::string_view AText, std::string_view APrefix) {
  return AText.size() >= APrefix.size() && SameTextAscii(AText.substr(0, APrefix.size()), APrefix);
}

void AppendZeroPadded(std::string& AOut, std::uint64_t ANumber, int AWidth) {
  // Filled from the end, then appended in one piece.
  char digits[24];
  char* const end = digits + sizeof digits;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + ANumber % 10);
    ANumber /= 10;
  } while (ANumber > 0);
  // Example: 7 with AWidth 3 gives "7", then "007". The first > digits test caps the output at 24
  // characters, whatever AWidth asks.
  while (end - first < AWidth && first > digits)
    *--first = '0';
  AOut.append(first, end);
}

void AppendSignedZeroPadded(std::string& AOut, std::int64_t ANumber, int AWidth) {
  if (ANumber >= 0) {
    AppendZeroPadded(AOut, static_cast<std::uint64_t>(ANumber), AWidth);
    return;
  }
  AOut += '-';
  // Negated as unsigned, so that the smallest number has its magnitude too.
  AppendZeroPadded(AOut, 0 - static_cast<std::uint64_t>(ANumber), AWidth - 1);
}

std::vector<std::string_view> ListItems(std::string_view AList, char ASeparator) {
  std::vector<std::string_view> items;
  while (!AList.empty()) {
    const size_t end = AList.find(ASeparator);
    const std::string_view item = TrimControl(AList.substr(0, end));
    // A trailing separator leaves an empty rest and ends the loop; the items are views into AList
    // and live only as long as its text.
    AList = end == std::string_view::npos ? std::string_view() : AList.substr(end + 1);
    if (!item.empty())
      items.push_back(item);
  }
  return items;
}

}  // namespace fb
