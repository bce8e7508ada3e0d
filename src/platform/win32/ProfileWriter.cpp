#include "platform/ProfileWriter.h"

#include <algorithm>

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

  // CREATE_NEW: a file that appeared since the caller looked is not replaced either.
  const std::wstring path = win32::Wide(APath);
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      throw EFileExists(Format("The file \"%s\" exists already", APath));
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", APath, SysErrorMessage(int(error))));
  }
  DWORD error = 0;
  std::string_view rest = bytes;
  while (!rest.empty() && error == 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, rest.data(), chunk, &written, nullptr) || written == 0)
      error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    else
      rest.remove_prefix(written);
  }
  if (!CloseHandle(handle) && error == 0)
    error = GetLastError();
  if (error != 0) {
    DeleteFileW(path.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(int(error))));
  }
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
