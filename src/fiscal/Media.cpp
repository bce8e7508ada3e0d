// The rules of media items: names, COM ports, command lines and the answer's message lists.

#include "fiscal/Media.h"

#include "fiscal/MessageTexts.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

constexpr std::u16string_view kLineBreak = u"\r\n";

char16_t UpperAscii(char16_t AChar) {
  // Only ASCII letters are raised, so no other character can match 'C', 'O' or 'M'.
  return (AChar >= u'a' && AChar <= u'z') ? char16_t(AChar - u'a' + u'A') : AChar;
}

}  // namespace

// Only the first three letters are checked, in any case: "com1" and "COM12" both count.
bool IsCOMMedium(std::u16string_view AMediaName) {
  return AMediaName.size() >= 3 && UpperAscii(AMediaName[0]) == u'C' &&
         UpperAscii(AMediaName[1]) == u'O' && UpperAscii(AMediaName[2]) == u'M';
}

// Only the fourth character is read, as a single digit: "COM3" gives 3, "COM12" gives 1, and "COM"
// or "COMx" give 0.
int32_t COMPortNumber(std::u16string_view AMediaName) {
  if (AMediaName.size() < 4)
    return 0;
  const char16_t digit = AMediaName[3];
  return (digit >= u'0' && digit <= u'9') ? digit - u'0' : 0;
}

// A name without a zero character passes through as UTF-8; a name "a", zero, "b" raises
// EMediaError showing "a#0#b".
std::string MediaFilePath(std::u16string_view AName) {
  if (AName.find(u'\0') == std::u16string_view::npos)
    return Utf16ToUtf8(AName);
  // The zero is shown in the character code notation of command lines, since an error message
  // ends at a zero byte.
  std::u16string shown;
  for (const char16_t c : AName) {
    if (c == u'\0') {
      shown += u"#0#";
    } else {
      shown += c;
    }
  }
  throw EMediaError(Format(kNameWithZeroChar, Utf16ToUtf8(shown)));
}

std::vector<std::u16string_view> SplitCommandLines(std::u16string_view AContent) {
  // Everything from the first zero character on is ignored.
  AContent = AContent.substr(0, AContent.find(u'\0'));
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  while (start < AContent.size()) {
    size_t end = AContent.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos)
      end = AContent.size();
    lines.push_back(AContent.substr(start, end - start));
    // CR, LF and CR LF each end one line, so "a\r\n\r\nb" gives "a", "", "b"; a trailing break
    // adds no empty line, and the views point into AContent.
    start = end + 1;
    if (end < AContent.size() && AContent[end] == u'\r' && start < AContent.size() &&
        AContent[start] == u'\n') {
      ++start;
    }
  }
  return lines;
}

std::u16string FormatText(std::string_view AFormat, std::u16string_view AText) {
  // Only the format is converted, so the inserted text keeps every code unit (a lone surrogate
  // in a media name is echoed back as sent).
  std::u16string result;
  result.reserve(AFormat.size() + AText.size());
  // Only the first %s or %d is filled and later ones stay as written; %% gives %, and any other %
  // is copied as it is: "%s or %s" with "a" gives "a or %s".
  bool filled = false;
  size_t start = 0;
  for (size_t i = 0; i + 1 < AFormat.size(); ++i) {
    if (AFormat[i] != '%')
      continue;
    const char spec = AFormat[i + 1];
    if (spec == '%') {
      result += Utf8ToUtf16(AFormat.substr(start, i - start));
      result += u'%';
    } else if (!filled && (spec == 's' || spec == 'd')) {
      result += Utf8ToUtf16(AFormat.substr(start, i - start));
      result += AText;
      filled = true;
    } else {
      continue;
    }
    ++i;
    start = i + 1;
  }
  result += Utf8ToUtf16(AFormat.substr(start));
  return result;
}

std::u16string ErrorCreatingResponse(const std::exception& AError) {
  return FormatText(kErrorCreatingResponse, Utf8ToUtf16(AError.what()));
}

void NormalizeMessageList(std::u16string& AMessages) {
  // An empty message shows as a doubled break: messages "a", "", "b" give "a\r\n\r\nb\r\n", which
  // becomes "a\r\nb" once control characters at both ends are trimmed.
  ReplaceAll<char16_t>(AMessages, u"\r\n\r\n", kLineBreak);
  AMessages = std::u16string(TrimControl(std::u16string_view(AMessages)));
}

void TMessageList::Add(std::u16string_view AMessage) {
  // Every message, even an empty one, is followed by a line break that Normalized later thins out.
  FText += AMessage;
  FText += kLineBreak;
}

std::u16string TMessageList::Normalized() const {
  // Works on a copy, so the list itself keeps its text and can still be added to.
  std::u16string result = FText;
  NormalizeMessageList(result);
  return result;
}

void SetAnswerEnvelope(TJsonValue& AAnswer, const TMessageList& AErrors,
                       const TMessageList& AWarnings) {
  // Both members are always set, to an empty string when their list holds no message.
  AAnswer.SetString(kFiscErrors, AErrors.Normalized());
  AAnswer.SetString(kFiscWarnings, AWarnings.Normalized());
}

}  // namespace fb
