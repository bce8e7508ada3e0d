// The compact JSON writer in its two variants: escaped (pure ASCII, every answer) and unescaped.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "json/Json.h"

namespace fb {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// How the escaped variant writes a code unit below U+0080: 0 itself, 'u' as \u00XX, any other
// letter or character after a backslash.
constexpr std::array<char, 128> MakeAsciiEscapes() {
  std::array<char, 128> escapes{};
  for (int c = 0; c < 0x20; ++c) {
    escapes[c] = 'u';
  }
  escapes['\b'] = 'b';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\f'] = 'f';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  escapes['/'] = '/';
  // Never a raw "<", ">" or "&" in an answer: a browser that took one for a page would find no
  // markup to run.
  escapes['<'] = 'u';
  escapes['>'] = 'u';
  escapes['&'] = 'u';
  return escapes;
}

constexpr std::array<char, 128> kAsciiEscapes = MakeAsciiEscapes();

// A character buffer written through a pointer: room is made once per string piece or number,
// never per character. Pieces are written into a small staging area and appended to the text,
// which is reserved once at its expected size: a text made at its full size first would be
// zero-filled, one more pass over a large answer.
template <class TChar>
class TOutput {
 public:
  /// An output reserved for AReserve characters, whose Room calls ask for at most AStage.
  explicit TOutput(size_t AReserve, size_t AStage = kStage)
      : FStageSize(std::min(AStage, kStage)),
        FStage(std::make_unique_for_overwrite<TChar[]>(FStageSize)) {
    FText.reserve(AReserve);
  }

  /// Makes room for ACount (at most the stage's size) more characters and returns where they go.
  TChar* Room(size_t ACount) {
    if (FStageSize - FStaged < ACount)
      Flush();
    return FStage.get() + FStaged;
  }
  /// Marks the characters up to APos, obtained from Room, as written.
  void Commit(const TChar* APos) { FStaged = static_cast<size_t>(APos - FStage.get()); }
  void Put(char AChar) {
    TChar* pos = Room(1);
    *pos++ = static_cast<TChar>(AChar);
    Commit(pos);
  }
  void PutAscii(std::string_view AText) {
    TChar* pos = Room(AText.size());
    for (char c : AText) {
      *pos++ = static_cast<TChar>(c);
    }
    Commit(pos);
  }
  std::basic_string<TChar> Take() {
    Flush();
    return std::move(FText);
  }

  /// The most that one Room call may ask for.
  static constexpr size_t kStage = 32 * 1024;

 private:
  void Flush() {
    FText.append(FStage.get(), FStaged);
    FStaged = 0;
  }

  std::basic_string<TChar> FText;
  const size_t FStageSize;
  std::unique_ptr<TChar[]> FStage;
  size_t FStaged = 0;
};

// Writes \u and four lower-case hex digits of AUnit.
inline char* PutUnicodeEscape(char* APos, char16_t AUnit) {
  *APos++ = '\\';
  *APos++ = 'u';
  *APos++ = kHexDigits[(AUnit >> 12) & 0xF];
  *APos++ = kHexDigits[(AUnit >> 8) & 0xF];
  *APos++ = kHexDigits[(AUnit >> 4) & 0xF];
  *APos++ = kHexDigits[AUnit & 0xF];
  return APos;
}

// Escaped variant: writes the code units [ASrc, AEnd) at APos, at most six characters each.
char* EscapeUnits(char* APos, const char16_t* ASrc, const char16_t* AEnd) {
  while (ASrc < AEnd) {
    const char16_t c = *ASrc++;
    if (c >= 0x80) {
      APos = PutUnicodeEscape(APos, c);
      continue;
    }
    const char escape = kAsciiEscapes[c];
    if (escape == 0) {
      *APos++ = static_cast<char>(c);
    } else if (escape == 'u') {
      APos = PutUnicodeEscape(APos, c);
    } else {
      *APos++ = '\\';
      *APos++ = escape;
    }
  }
  return APos;
}

// Unescaped variant: only U+0000, the double quote and the backslash are escaped.
char16_t* EscapeUnits(char16_t* APos, const char16_t* ASrc, const char16_t* AEnd) {
  while (ASrc < AEnd) {
    const char16_t c = *ASrc++;
    if (c == u'"' || c == u'\\') {
      *APos++ = u'\\';
      *APos++ = c;
    } else if (c == 0) {
      for (const char16_t e : std::u16string_view(u"\\u0000")) {
        *APos++ = e;
      }
    } else {
      *APos++ = c;
    }
  }
  return APos;
}

// Strings are written in chunks, each with room for its worst case of six characters per code
// unit, so that the buffer grows with what is written, not with the worst case of a whole string.
constexpr size_t kEscapeChunk = 4096;
static_assert(kEscapeChunk * 6 <= TOutput<char>::kStage);

template <class TChar>
void PutString(TOutput<TChar>& AOut, std::u16string_view AText) {
  AOut.Put('"');
  const char16_t* src = AText.data();
  const char16_t* const end = src + AText.size();
  while (src < end) {
    const char16_t* const chunkEnd = src + std::min(kEscapeChunk, static_cast<size_t>(end - src));
    AOut.Commit(EscapeUnits(AOut.Room(static_cast<size_t>(chunkEnd - src) * 6), src, chunkEnd));
    src = chunkEnd;
  }
  AOut.Put('"');
}

// The compact text of a number. A decimal number takes its shortest form with "." whatever the
// locale; infinities (from reading numbers beyond the double range) are written as numbers that
// read back as infinities, and NaN, which JSON cannot hold, as null.
template <class TChar>
void PutNumber(TOutput<TChar>& AOut, const TJsonValue& AValue) {
  char buffer[64];
  std::to_chars_result result{};
  if (AValue.Kind() == TJsonKind::Integer) {
    result = std::to_chars(buffer, buffer + sizeof buffer, AValue.AsInteger());
  } else {
    const double value = AValue.AsDouble();
    if (std::isnan(value)) {
      AOut.PutAscii("null");
      return;
    }
    if (std::isinf(value)) {
      AOut.PutAscii(value > 0 ? "1e999" : "-1e999");
      return;
    }
    result = std::to_chars(buffer, buffer + sizeof buffer, value);
  }
  AOut.PutAscii(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

template <class TChar>
void PutValue(TOutput<TChar>& AOut, const TJsonValue& AValue) {
  switch (AValue.Kind()) {
    case TJsonKind::Null:
      AOut.PutAscii("null");
      break;
    case TJsonKind::Boolean:
      AOut.PutAscii(AValue.AsBoolean() ? "true" : "false");
      break;
    case TJsonKind::Integer:
    case TJsonKind::Double:
      PutNumber(AOut, AValue);
      break;
    case TJsonKind::String:
      PutString(AOut, AValue.AsString());
      break;
    case TJsonKind::Object: {
      AOut.Put('{');
      bool first = true;
      for (const auto& [name, value] : AValue.Members()) {
        if (!first) {
          AOut.Put(',');
        }
        first = false;
        PutString(AOut, name);
        AOut.Put(':');
        PutValue(AOut, *value);
      }
      AOut.Put('}');
      break;
    }
    case TJsonKind::Array: {
      AOut.Put('[');
      bool first = true;
      for (const auto& element : AValue.Elements()) {
        if (!first) {
          AOut.Put(',');
        }
        first = false;
        PutValue(AOut, *element);
      }
      AOut.Put(']');
      break;
    }
  }
}

// A first guess at the size of the text; the buffer doubles when it runs short.
size_t GuessSize(const TJsonValue& AValue) {
  return AValue.Kind() == TJsonKind::String ? AValue.AsString().size() + 16 : 256;
}

// The characters of a string as the escaped variant writes it, with its quotes.
size_t EscapedStringSize(std::u16string_view AText) {
  size_t size = 2;
  for (const char16_t c : AText) {
    if (c >= 0x80) {
      size += 6;
    } else {
      const char escape = kAsciiEscapes[c];
      size += escape == 0 ? 1 : escape == 'u' ? 6 : 2;
    }
  }
  return size;
}

// At least the size of the escaped text, so that a large answer (a response file's content) is
// written into one buffer instead of one regrown and copied a dozen times. Numbers count their
// longest form.
size_t EscapedSize(const TJsonValue& AValue) {
  switch (AValue.Kind()) {
    case TJsonKind::String:
      return EscapedStringSize(AValue.AsString());
    case TJsonKind::Object: {
      const size_t count = AValue.Members().size();
      size_t size = 2 + count + (count > 0 ? count - 1 : 0);  // braces, colons and commas
      for (const auto& [name, value] : AValue.Members())
        size += EscapedStringSize(name) + EscapedSize(*value);
      return size;
    }
    case TJsonKind::Array: {
      const size_t count = AValue.Elements().size();
      size_t size = 2 + (count > 0 ? count - 1 : 0);  // brackets and commas
      for (const auto& element : AValue.Elements())
        size += EscapedSize(*element);
      return size;
    }
    default:
      return 32;
  }
}

}  // namespace

std::string JsonWrite(const TJsonValue& AValue) {
  // Reserved at the text's size and no more: the text keeps its capacity, and an answer kept as
  // many small written items (a print response of a million media) would otherwise hold a
  // chunk's worst case of spare room in every one. The stage needs room for the worst case of
  // one string's chunk, and no string is longer than the whole text.
  const size_t size = EscapedSize(AValue);
  TOutput<char> out(size, 6 * std::min(size, kEscapeChunk) + 64);
  PutValue(out, AValue);
  return out.Take();
}

size_t JsonWrittenSize(const TJsonValue& AValue) {
  return EscapedSize(AValue);
}

std::u16string JsonWriteUnescaped(const TJsonValue& AValue) {
  TOutput<char16_t> out(GuessSize(AValue));
  PutValue(out, AValue);
  return out.Take();
}

}  // namespace fb
