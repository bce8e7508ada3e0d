#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fb {

/// A single-byte Windows code page (874 or 1250 to 1258): conversion by a table of 256 entries.
class TCodePage {
 public:
  /// True for the code pages this program knows: 874 and 1250 to 1258.
  static bool IsSupported(int ANumber);
  /// The code page ANumber, or 1252 when it is not supported.
  static const TCodePage& Get(int ANumber);

  /// The code page's number.
  int Number() const { return FNumber; }
  /// The character of one byte; a byte the code page leaves undefined maps to the same code point.
  /// For extension: no caller in this program; Decode serves the program.
  char16_t DecodeChar(unsigned char AByte) const { return FToUnicode[AByte]; }
  /// Decodes bytes of this code page.
  std::u16string Decode(std::string_view ABytes) const;
  /// Encodes UTF-16 text; a character the code page lacks becomes "?" (a surrogate pair counts as
  /// one character).
  std::string Encode(std::u16string_view AText) const;

  TCodePage(const TCodePage&) = delete;
  TCodePage& operator=(const TCodePage&) = delete;

 private:
  // Only Get builds code pages; the key lets it do so through make_unique.
  struct TKey {
    explicit TKey() = default;
  };

 public:
  TCodePage(TKey, int ANumber, const char16_t* ATable);

 private:
  int FNumber;
  std::array<char16_t, 256> FToUnicode;
  // Reverse table over the whole Basic Multilingual Plane; 0 marks "not in the code page" except
  // for U+0000 itself.
  std::unique_ptr<uint8_t[]> FFromUnicode;
};

/// The system's own ANSI code page when it is one of the supported ones (GetACP on Windows);
/// 1252 otherwise and on systems without one.
int SystemAnsiCodePage();

/// The code page that stands for the system's ANSI code page (1252 until SetAnsiCodePage).
const TCodePage& AnsiCodePage();

/// Sets the ANSI code page once at start-up, before threads run; unsupported numbers give 1252.
void SetAnsiCodePage(int ANumber);

}  // namespace fb
