#include "platform/ProfileReader.h"

#include "platform/win32/WideText.h"

namespace fb {

namespace {

// 2047 characters and the end mark, as every caller of the system reader gets.
constexpr DWORD kValueBufferSize = 2048;

}  // namespace

std::string ReadProfileString(const std::string& AFileName, std::string_view ASection,
                              std::string_view AKey, std::string_view ADefault) {
  wchar_t buffer[kValueBufferSize] = {};
  const std::wstring fileName = win32::Wide(AFileName);
  const std::wstring section = win32::Wide(ASection);
  const std::wstring key = win32::Wide(AKey);
  const std::wstring defaultValue = win32::Wide(ADefault);
  const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(),
                                                buffer, kValueBufferSize, fileName.c_str());
  return win32::Narrow(std::wstring_view(buffer, length));
}

}  // namespace fb
