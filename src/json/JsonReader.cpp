// The lenient JSON reader. It reads standard JSON and, beyond it: comments as whitespace, strings
// and names in single quotes, unquoted member names, bare words read as strings, a "," before a
// closing bracket, later duplicate members winning, text after the first value ignored (unless it
// holds a "/" that starts no comment), and an empty text read as the empty string.
//
// It takes the UTF-8 bytes of a request body as they are: the text ends at the first zero byte,
// invalid UTF-8 becomes U+FFFD (one per maximal invalid subpart), and \uXXXX escapes give their
// code units as written, so that a lone surrogate survives reading and writing.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/Json.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

// Deeper nesting makes a text unreadable; it also bounds the reader's recursion.
constexpr int kMaxDepth = 1000;

// Strings with escapes or non-ASCII text are decoded this many bytes at a time.
constexpr size_t kDecodeChunk = 64 * 1024;

// Raised inside the reader when the text is unreadable; JsonParse turns it into nullptr.
struct TUnreadable {};

inline bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t' || AChar == '\n' || AChar == '\r';
}

// Eight bytes of which none is at or above 0x80 and none equals AStop1 or AStop2.
inline bool PlainWord(uint64_t AWord, uint64_t AStop1, uint64_t AStop2) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t AValue) { return (AValue - kOnes) & ~AValue & kHighs; };
  return ((AWord & kHighs) | hasZeroByte(AWord ^ (kOnes * AStop1)) |
          hasZeroByte(AWord ^ (kOnes * AStop2))) == 0;
}

// Decodes UTF-8 bytes to AOut up to the first AStop1 or AStop2 byte, plain ASCII eight bytes at a
// time. Sequences start before ALimit but may end after it, up to AEnd; AOut needs room for one
// code unit per byte up to ALimit plus three. Returns the position after what was decoded: at a
// stop byte, at or just after ALimit, or AEnd.
const char* DecodeRun(const char* APos, const char* ALimit, const char* AEnd, char AStop1,
                      char AStop2, char16_t*& AOut) {
  const auto stop1 = static_cast<unsigned char>(AStop1);
  const auto stop2 = static_cast<unsigned char>(AStop2);
  while (APos < ALimit) {
    while (ALimit - APos >= 8) {
      uint64_t word;
      std::memcpy(&word, APos, 8);
      if (!PlainWord(word, stop1, stop2)) {
        break;
      }
      for (int i = 0; i < 8; ++i) {
        AOut[i] = static_cast<unsigned char>(APos[i]);
      }
      AOut += 8;
      APos += 8;
    }
    if (APos == ALimit) {
      break;
    }
    const auto c = static_cast<unsigned char>(*APos);
    if (c == stop1 || c == stop2) {
      return APos;
    }
    if (c < 0x80) {
      *AOut++ = c;
      ++APos;
    } else {
      const TUtf8Char decoded = DecodeUtf8Char(APos, AEnd);
      APos += decoded.Length;
      PutUtf16(decoded.CodePoint, AOut);
    }
  }
  return APos;
}

// The bytes from APos up to the first AQuote that no backslash escapes, or to AEnd. It bounds the
// code units of a string, since no byte or escape decodes to more units than it has bytes.
size_t BytesToClosingQuote(const char* APos, const char* AEnd, char AQuote) {
  const char* p = APos;
  while (p < AEnd) {
    const auto* quote =
        static_cast<const char*>(std::memchr(p, AQuote, static_cast<size_t>(AEnd - p)));
    if (!quote) {
      return static_cast<size_t>(AEnd - APos);
    }
    size_t backslashes = 0;
    while (quote - backslashes > APos &&
           quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) {
      return static_cast<size_t>(quote - APos);
    }
    p = quote + 1;
  }
  return static_cast<size_t>(AEnd - APos);
}

// Decodes UTF-8 bytes that hold no escapes (bare words, unquoted names) as a whole.
std::u16string DecodeAll(const char* APos, const char* AEnd) {
  std::u16string text(static_cast<size_t>(AEnd - APos), u'\0');
  char16_t* out = text.data();
  DecodeRun(APos, AEnd, AEnd, '\0', '\0', out);
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

// Where a value stands decides where a bare word ends.
enum class TPlace { TopLevel, InArray, InObject };

class TJsonReader {
 public:
  TJsonReader(const char* ABegin, const char* AEnd) : FPos(ABegin), FEnd(AEnd) {}

  TJson ReadDocument() {
    SkipBlanks();
    if (FPos == FEnd) {
      return TJsonValue::NewString(u"");
    }
    TJson document = ReadValue(TPlace::TopLevel);
    SkipBlanks();
    // Whatever follows the value is ignored, except a "/" that starts no comment.
    if (FPos != FEnd && *FPos == '/') {
      throw TUnreadable{};
    }
    return document;
  }

 private:
  const char* FPos;
  const char* const FEnd;
  int FDepth = 0;
  std::u16string FScratch;  // reused for strings with escapes or non-ASCII text

  bool AtEnd() const { return FPos == FEnd; }

  // Skips whitespace and comments ("/*" to "*/", "//" to the line end, either to the text's end
  // when it is not closed).
  void SkipBlanks() {
    while (FPos != FEnd) {
      if (IsBlank(*FPos)) {
        ++FPos;
      } else if (*FPos == '/' && FEnd - FPos >= 2 && FPos[1] == '/') {
        const void* lineEnd = std::memchr(FPos + 2, '\n', static_cast<size_t>(FEnd - FPos - 2));
        FPos = lineEnd ? static_cast<const char*>(lineEnd) + 1 : FEnd;
      } else if (*FPos == '/' && FEnd - FPos >= 2 && FPos[1] == '*') {
        const char* p = FPos + 2;
        while (p < FEnd) {
          p = static_cast<const char*>(std::memchr(p, '*', static_cast<size_t>(FEnd - p)));
          if (!p || p + 1 >= FEnd) {
            p = FEnd;
            break;
          }
          if (p[1] == '/') {
            p += 2;
            break;
          }
          ++p;
        }
        FPos = p;
      } else {
        break;
      }
    }
  }

  TJson ReadValue(TPlace APlace) {
    switch (*FPos) {
      case '{':
        return ReadObject();
      case '[':
        return ReadArray();
      case '"':
      case '\'':
        return TJsonValue::NewString(ReadString());
      default:
        return ReadWord(APlace);
    }
  }

  void Enter() {
    if (++FDepth > kMaxDepth) {
      throw TUnreadable{};
    }
  }

  // True, with FPos past it, when the closing bracket AClose comes next; the text must not end
  // before it.
  bool Closes(char AClose) {
    if (AtEnd()) {
      throw TUnreadable{};
    }
    if (*FPos != AClose) {
      return false;
    }
    ++FPos;
    return true;
  }

  // After an element of an array or object: true, past it, at the closing bracket AClose; past
  // the "," and the blanks after it otherwise.
  bool LastElement(char AClose) {
    SkipBlanks();
    if (Closes(AClose)) {
      return true;
    }
    if (*FPos != ',') {
      throw TUnreadable{};
    }
    ++FPos;
    SkipBlanks();
    return false;
  }

  TJson ReadArray() {
    Enter();
    ++FPos;  // [
    TJsonElements elements;
    SkipBlanks();
    // A "]" right after "[" or after a ",": an empty array or a trailing comma.
    while (!Closes(']')) {
      elements.push_back(ReadValue(TPlace::InArray));
      if (LastElement(']')) {
        break;
      }
    }
    --FDepth;
    return TJsonValue::NewArray(std::move(elements));
  }

  TJson ReadObject() {
    Enter();
    ++FPos;  // {
    TJsonMembers members;
    SkipBlanks();
    while (!Closes('}')) {
      std::u16string name = ReadName();
      SkipBlanks();
      if (AtEnd() || *FPos != ':') {
        throw TUnreadable{};
      }
      ++FPos;
      SkipBlanks();
      if (AtEnd()) {
        throw TUnreadable{};
      }
      TJson value = ReadValue(TPlace::InObject);
      members.emplace_back(std::move(name), std::move(value));
      if (LastElement('}')) {
        break;
      }
    }
    --FDepth;
    // Sorting by name also lets the later of two equal names win.
    return TJsonValue::NewObject(std::move(members));
  }

  // A quoted name, or an unquoted one that runs up to the next ":" and loses trailing blanks.
  std::u16string ReadName() {
    if (*FPos == '"' || *FPos == '\'') {
      return ReadString();
    }
    const void* colon = std::memchr(FPos, ':', static_cast<size_t>(FEnd - FPos));
    if (!colon) {
      throw TUnreadable{};
    }
    const char* begin = FPos;
    const char* end = static_cast<const char*>(colon);
    FPos = end;
    while (end > begin && IsBlank(end[-1])) {
      --end;
    }
    return DecodeAll(begin, end);
  }

  // A string in double or single quotes, FPos at the opening quote.
  std::u16string ReadString() {
    const char quote = *FPos++;
    // Plain ASCII up to the closing quote is the usual case: one allocation, no scratch.
    const char* p = FPos;
    while (p < FEnd && *p != quote && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    }
    if (p < FEnd && *p == quote) {
      std::u16string text(FPos, p);
      FPos = p + 1;
      return text;
    }
    // Otherwise decode in chunks into the reused scratch buffer. A short string is copied out at
    // the end; a long one (a print job's content) is appended chunk by chunk to its result,
    // reserved once for the bytes up to the closing quote. Regrowing the result doubled the
    // memory and time of a long text, and making it at its full size first zero-filled it.
    std::u16string text;
    size_t length = 0;
    while (true) {
      const char* const limit = FPos + std::min(kDecodeChunk, static_cast<size_t>(FEnd - FPos));
      const size_t room = length + static_cast<size_t>(limit - FPos) + 4;
      if (FScratch.size() < room) {
        FScratch.resize(std::max(FScratch.size() * 2, room));
      }
      char16_t* out = FScratch.data() + length;
      FPos = DecodeRun(FPos, limit, FEnd, quote, '\\', out);
      if (AtEnd()) {
        throw TUnreadable{};  // no closing quote
      }
      bool closed = false;
      if (*FPos == '\\') {
        ++FPos;
        if (AtEnd()) {
          throw TUnreadable{};
        }
        *out++ = ReadEscape();
      } else if (*FPos == quote) {
        // Everything before it is decoded, so this quote closes the string.
        ++FPos;
        closed = true;
      }
      length = static_cast<size_t>(out - FScratch.data());
      if (closed) {
        break;
      }
      if (length >= kDecodeChunk) {
        if (text.empty()) {
          text.reserve(length + BytesToClosingQuote(FPos, FEnd, quote));
        }
        text.append(FScratch.data(), length);
        length = 0;
      }
    }
    if (text.empty()) {
      return std::u16string(FScratch.data(), length);
    }
    text.append(FScratch.data(), length);
    // Escapes and multi-byte characters decode to fewer units than bytes; give back the excess.
    if (text.capacity() / 2 > text.size()) {
      text.shrink_to_fit();
    }
    return text;
  }

  // The code unit of the escape after a backslash.
  char16_t ReadEscape() {
    switch (*FPos++) {
      case '"':
        return u'"';
      case '\'':
        return u'\'';
      case '\\':
        return u'\\';
      case '/':
        return u'/';
      case 'b':
        return u'\b';
      case 'f':
        return u'\f';
      case 'n':
        return u'\n';
      case 'r':
        return u'\r';
      case 't':
        return u'\t';
      case 'u': {
        if (FEnd - FPos < 4) {
          throw TUnreadable{};
        }
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = HexDigitValue(*FPos++);
          if (digit < 0) {
            throw TUnreadable{};
          }
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        return static_cast<char16_t>(unit);
      }
      default:
        throw TUnreadable{};
    }
  }

  // A value that does not start with a quote or a bracket: a number, null, true, false, or else
  // a bare word read as a string.
  TJson ReadWord(TPlace APlace) {
    const char* const begin = FPos;
    const char* tokenEnd = begin;
    while (tokenEnd < FEnd && !IsBlank(*tokenEnd) && !std::strchr(",]}:/", *tokenEnd)) {
      ++tokenEnd;
    }
    const std::string_view token(begin, static_cast<size_t>(tokenEnd - begin));
    if (token == "null") {
      FPos = tokenEnd;
      return TJsonValue::NewNull();
    }
    if (token == "true" || token == "false") {
      FPos = tokenEnd;
      return TJsonValue::NewBoolean(token == "true");
    }
    if (TJson number = ReadNumber(token)) {
      FPos = tokenEnd;
      return number;
    }
    return ReadBareWord(APlace);
  }

  // A bare word runs to the end of the text at the top level, and otherwise up to the next ","
  // or the closing bracket of its array or object; trailing blanks and line breaks are dropped.
  TJson ReadBareWord(TPlace APlace) {
    const char* end = FEnd;
    if (APlace != TPlace::TopLevel) {
      const char closer = APlace == TPlace::InArray ? ']' : '}';
      end = FPos;
      while (end < FEnd && *end != ',' && *end != closer) {
        ++end;
      }
      if (end == FEnd) {
        throw TUnreadable{};  // the text ends inside the array or object
      }
    }
    const char* const begin = FPos;
    FPos = end;
    while (end > begin && IsBlank(end[-1])) {
      --end;
    }
    if (end == begin) {
      throw TUnreadable{};  // no value at all, as in [,] or {"a":}
    }
    return TJsonValue::NewString(DecodeAll(begin, end));
  }

  // A number by the standard grammar, or nullptr when AToken is none. Integers that fit 64 bits
  // stay integers; others become doubles, beyond whose range they become infinities or zeros.
  static TJson ReadNumber(std::string_view AToken) {
    size_t i = 0;
    const size_t n = AToken.size();
    auto digits = [&] {
      const size_t start = i;
      while (i < n && AToken[i] >= '0' && AToken[i] <= '9') {
        ++i;
      }
      return i - start;
    };
    if (i < n && AToken[i] == '-') {
      ++i;
    }
    const size_t intStart = i;
    const size_t intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && AToken[intStart] == '0')) {
      return nullptr;
    }
    bool integral = true;
    if (i < n && AToken[i] == '.') {
      ++i;
      if (digits() == 0) {
        return nullptr;
      }
      integral = false;
    }
    if (i < n && (AToken[i] == 'e' || AToken[i] == 'E')) {
      ++i;
      if (i < n && (AToken[i] == '+' || AToken[i] == '-')) {
        ++i;
      }
      if (digits() == 0) {
        return nullptr;
      }
      integral = false;
    }
    if (i != n) {
      return nullptr;
    }
    const char* first = AToken.data();
    const char* last = first + n;
    if (integral) {
      int64_t value = 0;
      const auto result = std::from_chars(first, last, value);
      if (result.ec == std::errc() && result.ptr == last) {
        return TJsonValue::NewInteger(value);
      }
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      value = OutOfRange(AToken);
    }
    return TJsonValue::NewDouble(value);
  }

  // The value of a valid number that lies beyond the double range: an infinity when it is too
  // large, a zero when it is too small, with its sign.
  static double OutOfRange(std::string_view AToken) {
    const bool negative = AToken.front() == '-';
    // The decimal exponent of the first significant digit decides between the two.
    int64_t position = 0;  // of the first non-zero digit, relative to the decimal point
    bool seen = false;
    bool afterPoint = false;
    size_t i = negative ? 1 : 0;
    for (; i < AToken.size() && AToken[i] != 'e' && AToken[i] != 'E'; ++i) {
      const char c = AToken[i];
      if (c == '.') {
        afterPoint = true;
      } else if (!seen && c != '0') {
        seen = true;
        position = afterPoint ? position - 1 : 0;
      } else if (!seen && afterPoint) {
        --position;
      } else if (seen && !afterPoint) {
        ++position;
      }
    }
    int64_t exponent = 0;
    if (i < AToken.size()) {
      ++i;
      const bool negativeExponent = AToken[i] == '-';
      if (AToken[i] == '+' || AToken[i] == '-') {
        ++i;
      }
      for (; i < AToken.size(); ++i) {
        exponent = std::min<int64_t>(exponent * 10 + (AToken[i] - '0'), 1'000'000'000);
      }
      exponent = negativeExponent ? -exponent : exponent;
    }
    const double magnitude =
        position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
};

}  // namespace

TJson JsonParse(std::string_view AUtf8Text) {
  // The text ends at its first zero byte.
  const void* zero = std::memchr(AUtf8Text.data(), 0, AUtf8Text.size());
  const char* end = zero ? static_cast<const char*>(zero) : AUtf8Text.data() + AUtf8Text.size();
  try {
    return TJsonReader(AUtf8Text.data(), end).ReadDocument();
  } catch (const TUnreadable&) {
    return nullptr;
  }
}

}  // namespace fb
