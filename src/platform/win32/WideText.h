#pragma once

// Texts at the Win32 boundary: the program keeps UTF-8, the wide calls take UTF-16.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/Unicode.h"

namespace fb::win32 {

/// UTF-8 as the UTF-16 of the wide Win32 calls.
inline std::wstring Wide(std::string_view AText) {
  const std::u16string units = Utf8ToUtf16(AText);
  return std::wstring(units.begin(), units.end());
}

/// UTF-16 from a wide Win32 call as UTF-8.
inline std::string Narrow(std::wstring_view AText) {
  return Utf16ToUtf8(std::u16string(AText.begin(), AText.end()));
}

/// True when a full path (GetFullPathNameW) names a device or a pipe rather than a file: it begins
/// with "\\.\", or with "\\?\" followed by neither a drive nor "UNC\". Device names such as
/// "NUL", "CON" or "COM1" become "\\.\NUL" and so on.
inline bool IsDevicePath(std::wstring_view APath) {
  if (APath.starts_with(L"\\\\.\\"))
    return true;
  if (!APath.starts_with(L"\\\\?\\"))
    return false;
  const std::wstring_view rest = APath.substr(4);
  const bool drive = rest.size() >= 2 && rest[1] == L':';
  return !drive && !rest.starts_with(L"UNC\\");
}

/// Calls AFill(buffer, size) until the text fits, the way the Win32 calls that answer a length
/// work; an answer of 0 gives an empty text.
template <class TFill>
std::wstring GrowingBuffer(TFill AFill) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = AFill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace fb::win32
