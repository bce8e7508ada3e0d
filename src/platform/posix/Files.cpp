#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/SysError.h"
#include "platform/Text.h"

namespace fb {

namespace {

bool IsFolder(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens APath and takes an exclusive hold on it; returns the handle, or -1 with errno set.
int OpenExclusive(const std::string& APath, int AFlags) {
  const int handle = open(APath.c_str(), AFlags | O_CLOEXEC, 0666);
  if (handle < 0)
    return -1;
  int error = 0;
  struct stat info {};
  if (fstat(handle, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(handle);
    errno = error;
    return -1;
  }
  return handle;
}

}  // namespace

bool FileExists(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ForceDirectories(const std::string& APath) {
  if (APath.empty())
    return false;
  if (IsFolder(APath))
    return true;
  // Create each level in turn; a level that exists already (or appears meanwhile) is fine.
  for (size_t slash = APath.find('/', 1);; slash = APath.find('/', slash + 1)) {
    const std::string level = APath.substr(0, slash);
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
    if (slash == std::string::npos)
      break;
  }
  return IsFolder(APath);
}

bool RemoveFile(const std::string& APath) {
  struct stat info {};
  // A file without any write permission bit is read-only and stays, as it would on Windows.
  if (stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return false;
  }
  return unlink(APath.c_str()) == 0;
}

TExclusiveFile TExclusiveFile::Create(const std::string& APath) {
  // No O_TRUNC: the file is emptied only once the hold is ours, so another holder keeps its data.
  const int handle = OpenExclusive(APath, O_WRONLY | O_CREAT);
  if (handle < 0 || ftruncate(handle, 0) != 0) {
    const int error = errno;
    if (handle >= 0)
      close(handle);
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", ExpandFileName(APath), SysErrorMessage(error)));
  }
  return TExclusiveFile(handle);
}

TExclusiveFile TExclusiveFile::OpenRead(const std::string& APath) {
  const int handle = OpenExclusive(APath, O_RDONLY);
  if (handle < 0) {
    throw EFOpenError(
        Format("Cannot open file \"%s\". %s", ExpandFileName(APath), SysErrorMessage(errno)));
  }
  return TExclusiveFile(handle);
}

void TExclusiveFile::WriteAll(std::string_view ABytes) {
  while (!ABytes.empty()) {
    const ssize_t written = write(FHandle, ABytes.data(), ABytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw EInOutError(SysErrorMessage(errno));
    }
    ABytes.remove_prefix(static_cast<size_t>(written));
  }
}

std::string TExclusiveFile::ReadAll() {
  struct stat info {};
  if (fstat(FHandle, &info) != 0 || lseek(FHandle, 0, SEEK_SET) < 0) {
    throw EInOutError(SysErrorMessage(errno));
  }
  std::string result;
  result.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(FHandle, buffer, sizeof(buffer));
    if (count < 0) {
      if (errno == EINTR)
        continue;
      throw EInOutError(SysErrorMessage(errno));
    }
    if (count == 0)
      return result;
    result.append(buffer, static_cast<size_t>(count));
  }
}

void TExclusiveFile::Close() {
  // Closing the last descriptor also releases the flock.
  if (FHandle >= 0)
    close(static_cast<int>(std::exchange(FHandle, -1)));
}

}  // namespace fb
