#include "platform/Files.h"

#include <algorithm>
#include <utility>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/WideText.h"

namespace fb {

namespace {

DWORD Attributes(const std::string& APath) {
  return GetFileAttributesW(win32::Wide(APath).c_str());
}

bool IsFolder(const std::string& APath) {
  const DWORD attributes = Attributes(APath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE AsHandle(intptr_t AHandle) {
  return reinterpret_cast<HANDLE>(AHandle);
}

// True when APath stands for a device or a pipe ("NUL", "COM1", "\\.\pipe\x"), which is never
// opened as a file.
bool IsDevice(const std::string& APath) {
  return win32::IsDevicePath(win32::Wide(ExpandFileName(APath)));
}

// Opens APath, a file on disk, with share mode 0: while the handle lives, no one else can open the
// file, and a file that someone else has open cannot be opened here. Returns the handle, or
// INVALID_HANDLE_VALUE with the reason in AReason. A folder fails to open as a file by itself.
intptr_t OpenExclusive(const std::string& APath, DWORD AAccess, DWORD ACreation,
                       std::string& AReason) {
  const auto invalid = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (IsDevice(APath)) {
    AReason = kNotARegularFile;
    return invalid;
  }
  const HANDLE handle = CreateFileW(win32::Wide(APath).c_str(), AAccess, 0, nullptr, ACreation,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    AReason = SysErrorMessage(int(GetLastError()));
    return invalid;
  }
  // A name that reached a device all the same (a console, a pipe) is let go at once.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    AReason = kNotARegularFile;
    return invalid;
  }
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

bool FileExists(const std::string& APath) {
  const DWORD attributes = Attributes(APath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         !IsDevice(APath);
}

bool NonRegularFileExists(const std::string& APath) {
  return IsDevice(APath) || IsFolder(APath);
}

bool ForceDirectories(const std::string& APath) {
  if (APath.empty())
    return false;
  if (IsFolder(APath))
    return true;
  // Each level in turn, from the first separator after the start; levels that cannot be created
  // (a drive "C:" or a share "\\server") are fine as long as the whole path exists at the end.
  for (size_t separator = APath.find_first_of("\\/", 1);;
       separator = APath.find_first_of("\\/", separator + 1)) {
    const std::string level = APath.substr(0, separator);
    if (!level.empty() && level.back() != ':' && !IsFolder(level))
      CreateDirectoryW(win32::Wide(level).c_str(), nullptr);
    if (separator == std::string::npos)
      break;
  }
  return IsFolder(APath);
}

bool RemoveFile(const std::string& APath) {
  // DeleteFileW itself refuses a read-only file; the check keeps the rule visible.
  const DWORD attributes = Attributes(APath);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  return DeleteFileW(win32::Wide(APath).c_str()) != 0;
}

TExclusiveFile TExclusiveFile::Create(const std::string& APath) {
  std::string reason;
  const intptr_t handle = OpenExclusive(APath, GENERIC_WRITE, CREATE_ALWAYS, reason);
  if (AsHandle(handle) == INVALID_HANDLE_VALUE)
    throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

TExclusiveFile TExclusiveFile::OpenRead(const std::string& APath) {
  std::string reason;
  const intptr_t handle = OpenExclusive(APath, GENERIC_READ, OPEN_EXISTING, reason);
  if (AsHandle(handle) == INVALID_HANDLE_VALUE)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

void TExclusiveFile::WriteAll(std::string_view ABytes) {
  while (!ABytes.empty()) {
    // WriteFile takes at most 4 GiB at once.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(FHandle), ABytes.data(), chunk, &written, nullptr))
      throw EInOutError(SysErrorMessage(int(GetLastError())));
    ABytes.remove_prefix(written);
  }
}

std::string TExclusiveFile::ReadAll() {
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(AsHandle(FHandle), start, nullptr, FILE_BEGIN))
    throw EInOutError(SysErrorMessage(int(GetLastError())));
  std::string result;
  result.reserve(static_cast<size_t>(Size()));
  char buffer[65536];
  while (const size_t count = Read(buffer, sizeof(buffer)))
    result.append(buffer, count);
  return result;
}

uint64_t TExclusiveFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(FHandle), &size))
    throw EInOutError(SysErrorMessage(int(GetLastError())));
  return static_cast<uint64_t>(size.QuadPart);
}

size_t TExclusiveFile::Read(char* ABuffer, size_t ASize) {
  // ReadFile takes at most 4 GiB at once.
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ASize, 1u << 30));
  DWORD count = 0;
  if (!ReadFile(AsHandle(FHandle), ABuffer, chunk, &count, nullptr))
    throw EInOutError(SysErrorMessage(int(GetLastError())));
  return count;
}

void TExclusiveFile::Close() {
  if (FHandle != -1)
    CloseHandle(AsHandle(std::exchange(FHandle, -1)));
}

void CreateNewFile(const std::string& APath, std::string_view ABytes, bool) {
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
  while (!ABytes.empty() && error == 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, ABytes.data(), chunk, &written, nullptr) || written == 0)
      error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    else
      ABytes.remove_prefix(written);
  }
  if (!CloseHandle(handle) && error == 0)
    error = GetLastError();
  if (error != 0) {
    DeleteFileW(path.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(int(error))));
  }
}

}  // namespace fb
