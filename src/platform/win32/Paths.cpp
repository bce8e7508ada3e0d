// The platform's own side of the path rules: separators, absolute names, the program's file and
// the current folder.

#include "platform/Paths.h"

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/WideText.h"

namespace fb {

const TPathSeparators& NativeSeparators() {
  return kWindowsSeparators;
}

std::string ExpandFileName(std::string_view APath) {
  if (APath.empty())
    return {};
  const std::wstring path = win32::Wide(APath);
  return win32::Narrow(win32::GrowingBuffer([&](wchar_t* ABuffer, DWORD ASize) {
    return GetFullPathNameW(path.c_str(), ASize, ABuffer, nullptr);
  }));
}

namespace {

std::string ReadExecutablePath() {
  DWORD error = 0;
  const std::wstring path = win32::GrowingBuffer([&](wchar_t* ABuffer, DWORD ASize) {
    const DWORD length = GetModuleFileNameW(nullptr, ABuffer, ASize);
    error = length == 0 ? GetLastError() : 0;
    return length;  // equal to ASize when cut off
  });
  if (path.empty())
    throw EOSError(Format("Cannot find the program's path. %s", SysErrorMessage(int(error))));
  return win32::Narrow(path);
}

}  // namespace

std::string ExecutablePath() {
  // Looked up once: the settings are asked for on every request. A failure is tried again.
  static const std::string path = ReadExecutablePath();
  return path;
}

std::string CurrentDirectory() {
  const std::wstring path = win32::GrowingBuffer([](wchar_t* ABuffer, DWORD ASize) {
    return GetCurrentDirectoryW(ASize, ABuffer);  // the size needed when too small
  });
  if (path.empty()) {
    throw EOSError(
        Format("Cannot find the current folder. %s", SysErrorMessage(int(GetLastError()))));
  }
  return win32::Narrow(path);
}

}  // namespace fb
