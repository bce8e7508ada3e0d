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

// Why APath cannot be opened as a file without opening it: a folder, a FIFO or a device is never
// opened (a FIFO would block the open, a device may act on it); empty when it is a regular file
// or not there.
std::string NotAFileReason(const std::string& APath) {
  struct stat info {};
  if (stat(APath.c_str(), &info) != 0 || S_ISREG(info.st_mode))
    return {};
  return S_ISDIR(info.st_mode) ? SysErrorMessage(EISDIR) : std::string(kNotARegularFile);
}

// Opens APath, a regular file, and takes an exclusive hold on it; returns the handle, or -1 with
// the reason in AReason.
int OpenExclusive(const std::string& APath, int AFlags, std::string& AReason) {
  AReason = NotAFileReason(APath);
  if (!AReason.empty())
    return -1;
  // A FIFO put there since the look above neither blocks the open (O_NONBLOCK) nor passes fstat.
  const int handle = open(APath.c_str(), AFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (handle < 0) {
    AReason = SysErrorMessage(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(handle, &info) != 0) {
    AReason = SysErrorMessage(errno);
  } else if (S_ISDIR(info.st_mode)) {
    AReason = SysErrorMessage(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    AReason = kNotARegularFile;
  } else if (fcntl(handle, F_SETFL, AFlags & ~O_NONBLOCK) != 0 ||
             flock(handle, LOCK_EX | LOCK_NB) != 0) {
    AReason = SysErrorMessage(errno);
  }
  if (!AReason.empty()) {
    close(handle);
    return -1;
  }
  return handle;
}

}  // namespace

bool FileExists(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool NonRegularFileExists(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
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
  std::string reason;
  const int handle = OpenExclusive(APath, O_WRONLY | O_CREAT, reason);
  if (handle >= 0 && ftruncate(handle, 0) != 0) {
    reason = SysErrorMessage(errno);
    close(handle);
  }
  if (!reason.empty())
    throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

TExclusiveFile TExclusiveFile::OpenRead(const std::string& APath) {
  std::string reason;
  const int handle = OpenExclusive(APath, O_RDONLY, reason);
  if (handle < 0)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(APath), reason));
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
  if (lseek(FHandle, 0, SEEK_SET) < 0)
    throw EInOutError(SysErrorMessage(errno));
  std::string result;
  result.reserve(static_cast<size_t>(Size()));
  char buffer[65536];
  while (const size_t count = Read(buffer, sizeof(buffer)))
    result.append(buffer, count);
  return result;
}

uint64_t TExclusiveFile::Size() const {
  struct stat info {};
  if (fstat(FHandle, &info) != 0)
    throw EInOutError(SysErrorMessage(errno));
  return static_cast<uint64_t>(info.st_size);
}

size_t TExclusiveFile::Read(char* ABuffer, size_t ASize) {
  for (;;) {
    const ssize_t count = read(FHandle, ABuffer, ASize);
    if (count >= 0)
      return static_cast<size_t>(count);
    if (errno != EINTR)
      throw EInOutError(SysErrorMessage(errno));
  }
}

void TExclusiveFile::Close() {
  // Closing the last descriptor also releases the flock.
  if (FHandle >= 0)
    close(static_cast<int>(std::exchange(FHandle, -1)));
}

void CreateNewFile(const std::string& APath, std::string_view ABytes, bool AOwnerOnly) {
  // O_EXCL: a file that appeared since the caller looked is not replaced either.
  const int handle =
      ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AOwnerOnly ? 0600 : 0644);
  if (handle < 0) {
    const int error = errno;
    if (error == EEXIST)
      throw EFileExists(Format("The file \"%s\" exists already", APath));
    throw EFCreateError(Format("Cannot create file \"%s\". %s", APath, SysErrorMessage(error)));
  }
  int error = 0;
  while (!ABytes.empty() && error == 0) {
    const ssize_t count = ::write(handle, ABytes.data(), ABytes.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      error = count < 0 ? errno : EIO;
    else
      ABytes.remove_prefix(size_t(count));
  }
  if (::close(handle) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    ::unlink(APath.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(error)));
  }
}

}  // namespace fb
