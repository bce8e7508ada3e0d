#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

/// Removes the characters with codes up to 32 (blanks and control characters) from both ends.
std::string_view TrimControl(std::string_view AText);
std::u16string_view TrimControl(std::u16string_view AText);

/// Turns the ASCII letters A to Z into lower case; other characters stay.
std::string LowerAscii(std::string_view AText);

/// Compares two texts with ASCII letters taken without regard to case.
bool SameTextAscii(std::string_view A, std::string_view B);

/// True when AText begins with APrefix, ASCII letters compared without regard to case.
bool StartsWithTextAscii(std::string_view AText, std::string_view APrefix);

}  // namespace fb
