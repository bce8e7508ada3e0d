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

// The final path of an open file or folder without the "\\?\" that GetFinalPathNameByHandleW
// puts in front.
std::wstring FinalPath(HANDLE AHandle) {
  std::wstring path = win32::GrowingBuffer([&](wchar_t* ABuffer, DWORD ASize) {
    // The size needed, with its zero, when too small; 0 on failure.
    return GetFinalPathNameByHandleW(AHandle, ABuffer, ASize,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (path.starts_with(L"\\\\?\\UNC\\"))
    return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\"))
    return path.substr(4);
  return path;
}

}  // namespace

std::string RealPath(std::string_view APath) {
  // Win32 takes "." and ".." by the text of the path, before any link, as GetFullPathNameW does.
  const std::wstring wide = win32::Wide(APath.empty() ? std::string_view(".") : APath);
  const std::wstring full = win32::GrowingBuffer([&](wchar_t* ABuffer, DWORD ASize) {
    return GetFullPathNameW(wide.c_str(), ASize, ABuffer, nullptr);
  });
  if (full.empty()) {
    throw EOSError(Format("Cannot resolve \"%s\". %s", std::string(APath),
                          SysErrorMessage(int(GetLastError()))));
  }
  if (win32::IsDevicePath(full))
    return win32::Narrow(full);
  // The deepest part that exists gives the real path (links and junctions followed, names as the
  // file system spells them); the missing rest follows as written.
  std::wstring existing = full;
  std::wstring rest;
  for (;;) {
    const HANDLE handle =
        CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      std::wstring real = FinalPath(handle);
      const DWORD error = GetLastError();
      CloseHandle(handle);
      if (real.empty()) {
        throw EOSError(Format("Cannot resolve \"%s\". %s", win32::Narrow(existing),
                              SysErrorMessage(int(error))));
      }
      if (!rest.empty() && real.back() == L'\\')
        real.pop_back();
      return win32::Narrow(real + rest);
    }
    const DWORD error = GetLastError();
    // A part that is there but cannot be opened (a link to nothing, no permission) is not taken
    // as written: a file created through a link would lie where the link points.
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
        GetFileAttributesW(existing.c_str()) != INVALID_FILE_ATTRIBUTES) {
      throw EOSError(Format("Cannot resolve \"%s\". %s", win32::Narrow(existing),
                            SysErrorMessage(int(error))));
    }
    const size_t separator = existing.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 >= existing.size())
      return win32::Narrow(full);  // not even the drive or share is there
    rest = existing.substr(separator) + rest;
    existing.resize(separator);
    if (existing.size() == 2 && existing[1] == L':')
      existing += L'\\';  // the drive's root folder
  }
}

bool PathWithin(std::string_view APath, std::string_view AFolder) {
  std::wstring path = win32::Wide(APath);
  std::wstring folder = win32::Wide(AFolder);
  if (!folder.empty() && folder.back() == L'\\')
    folder.pop_back();
  if (path.size() < folder.size() ||
      (path.size() > folder.size() && path[folder.size()] != L'\\')) {
    return false;
  }
  return CompareStringOrdinal(path.c_str(), int(folder.size()), folder.c_str(), int(folder.size()),
                              TRUE) == CSTR_EQUAL;
}

bool SamePath(std::string_view APath, std::string_view AOther) {
  const std::wstring path = win32::Wide(APath);
  const std::wstring other = win32::Wide(AOther);
  return CompareStringOrdinal(path.c_str(), int(path.size()), other.c_str(), int(other.size()),
                              TRUE) == CSTR_EQUAL;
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
