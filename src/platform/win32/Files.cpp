#include "platform/Files.h"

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

// Opens APath with share mode 0: while the handle lives, no one else can open the file, and a file
// that someone else has open cannot be opened here.
intptr_t OpenExclusive(const std::string& APath, DWORD AAccess, DWORD ACreation) {
  const HANDLE handle = CreateFileW(win32::Wide(APath).c_str(), AAccess, 0, nullptr, ACreation,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

bool FileExists(const std::string& APath) {
  const DWORD attributes = Attributes(APath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
  const intptr_t handle = OpenExclusive(APath, GENERIC_WRITE, CREATE_ALWAYS);
  if (AsHandle(handle) == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(APath),
                               SysErrorMessage(int(error))));
  }
  return TExclusiveFile(handle);
}

TExclusiveFile TExclusiveFile::OpenRead(const std::string& APath) {
  const intptr_t handle = OpenExclusive(APath, GENERIC_READ, OPEN_EXISTING);
  if (AsHandle(handle) == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    throw EFOpenError(
        Format("Cannot open file \"%s\". %s", ExpandFileName(APath), SysErrorMessage(int(error))));
  }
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
  LARGE_INTEGER size{};
  const LARGE_INTEGER start{};
  if (!GetFileSizeEx(AsHandle(FHandle), &size) ||
      !SetFilePointerEx(AsHandle(FHandle), start, nullptr, FILE_BEGIN)) {
    throw EInOutError(SysErrorMessage(int(GetLastError())));
  }
  std::string result;
  result.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(AsHandle(FHandle), buffer, sizeof(buffer), &count, nullptr))
      throw EInOutError(SysErrorMessage(int(GetLastError())));
    if (count == 0)
      return result;
    result.append(buffer, count);
  }
}

void TExclusiveFile::Close() {
  if (FHandle != -1)
    CloseHandle(AsHandle(std::exchange(FHandle, -1)));
}

}  // namespace fb
