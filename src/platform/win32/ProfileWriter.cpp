#include "platform/ProfileWriter.h"

#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/Unicode.h"
#include "platform/win32/WideText.h"

namespace fb {

void CreateProfileFile(const std::string& APath, std::string_view AText) {
  // UTF-16 little endian with its byte order mark: GetPrivateProfileStringW reads such a file
  // whatever the ANSI code page, so no character of a value is lost.
  std::u16string text = u"\uFEFF";
  for (const char16_t unit : Utf8ToUtf16(AText)) {
    if (unit == u'\n' && (text.empty() || text.back() != u'\r'))
      text += u'\r';
    text += unit;
  }
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  }
  CreateNewFile(APath, bytes, TNewFileAccess::OwnerAndGroup);
}

void SetProfileString(const std::string& APath, std::string_view ASection, std::string_view AKey,
                      std::string_view AValue) {
  const std::wstring path = win32::Wide(APath);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetLastError() == ERROR_FILE_NOT_FOUND) {
    // A new file in UTF-16, so that the system's writer keeps writing UTF-16 to it.
    try {
      CreateProfileFile(APath, Format("[%s]\n%s=%s\n", std::string(ASection), std::string(AKey),
                                      std::string(AValue)));
      return;
    } catch (const EFileExists&) {
      // Made meanwhile by someone else: set the key in it below.
    }
  }
  const std::wstring section = win32::Wide(ASection);
  const std::wstring key = win32::Wide(AKey);
  const std::wstring value = win32::Wide(AValue);
  if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str())) {
    throw EInOutError(
        Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(int(GetLastError()))));
  }
}

}  // namespace fb
