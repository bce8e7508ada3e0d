#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// Fills a message text: each "%s" takes the next text, each "%d" the next integer, "%%" is "%".
/// Placeholders without an argument stay as they are.
class TFormatArg {
 public:
  TFormatArg(std::string_view AText) : FText(AText) {}
  TFormatArg(const std::string& AText) : FText(AText) {}
  TFormatArg(const char* AText) : FText(AText) {}
  TFormatArg(int64_t AValue) : FOwned(std::to_string(AValue)), FText(FOwned) {}
  TFormatArg(int AValue) : TFormatArg(static_cast<int64_t>(AValue)) {}
  TFormatArg(const TFormatArg&) = delete;
  std::string_view Text() const { return FText; }

 private:
  std::string FOwned;
  std::string_view FText;
};

std::string FormatList(std::string_view AFormat, const TFormatArg* AArgs, size_t ACount);

template <class... TArgs>
std::string Format(std::string_view AFormat, const TArgs&... AArgs) {
  if constexpr (sizeof...(TArgs) == 0) {
    return FormatList(AFormat, nullptr, 0);
  } else {
    const TFormatArg args[] = {TFormatArg(AArgs)...};
    return FormatList(AFormat, args, sizeof...(TArgs));
  }
}

/// Appends the decimal digits of ANumber, at least AWidth of them (zeros in front), as a printed
/// "%0*u" would; for text written on every request, where a formatted print costs too much.
void AppendZeroPadded(std::string& AOut, std::uint64_t ANumber, int AWidth);
/// The same for a signed number, as "%0*d" would: a minus sign takes one of the AWidth places.
void AppendSignedZeroPadded(std::string& AOut, std::int64_t ANumber, int AWidth);

/// Removes the characters with codes up to 32 (blanks and control characters) from both ends.
std::string_view TrimControl(std::string_view AText);
/// The items of a list split at ASeparator, each trimmed as TrimControl does; empty items left out.
/// The one splitter of the settings' lists: "," for addresses and origins, ";" for paths.
std::vector<std::string_view> ListItems(std::string_view AList, char ASeparator);
std::u16string_view TrimControl(std::u16string_view AText);

/// The value of a hexadecimal digit (either case); -1 for any other character. Inline: readers
/// call it for every digit.
inline int HexDigitValue(char AChar) {
  if (AChar >= '0' && AChar <= '9')
    return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f')
    return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F')
    return AChar - 'A' + 10;
  return -1;
}

/// Replaces every occurrence of AFrom by ATo, found left to right without overlap; the text a
/// replacement produces is not searched again.
template <class TChar>
void ReplaceAll(std::basic_string<TChar>& AText, std::basic_string_view<TChar> AFrom,
                std::basic_string_view<TChar> ATo) {
  std::basic_string<TChar> result;
  result.reserve(AText.size());
  size_t start = 0;
  for (size_t found = AText.find(AFrom); found != std::basic_string<TChar>::npos;
       found = AText.find(AFrom, start)) {
    result.append(AText, start, found - start);
    result += ATo;
    start = found + AFrom.size();
  }
  result.append(AText, start);
  AText = std::move(result);
}

/// Turns the ASCII letters A to Z into lower case; other characters stay.
std::string LowerAscii(std::string_view AText);

/// Compares two texts with ASCII letters taken without regard to case.
bool SameTextAscii(std::string_view A, std::string_view B);

/// True when AText begins with APrefix, ASCII letters compared without regard to case.
bool StartsWithTextAscii(std::string_view AText, std::string_view APrefix);

}  // namespace fb
