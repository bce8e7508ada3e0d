#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/SysError.h"

namespace fb {

namespace {

// Writes all of ABytes to AHandle: one call unless the system takes less.
bool WriteAll(int AHandle, std::string_view ABytes) noexcept {
  while (!ABytes.empty()) {
    const ssize_t count = ::write(AHandle, ABytes.data(), ABytes.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    ABytes.remove_prefix(size_t(count));
  }
  return true;
}

}  // namespace

bool TAppendFile::Open(const std::string& AFileName, std::string& AReason) {
  Close();
  // Not readable by everyone: lines name clients, paths and libraries.
  const int handle = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (handle < 0) {
    AReason = SysErrorMessage(errno);
    return false;
  }
  struct stat info {};
  const bool isFile = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
  if (!isFile) {
    // A device or a pipe would be renamed away by the rotation.
    ::close(handle);
    AReason = "not a regular file";
    return false;
  }
  FHandle = handle;
  FSize = uint64_t(info.st_size);
  return true;
}

bool TAppendFile::Append(std::string_view ABytes) noexcept {
  if (FHandle == -1)
    return false;
  FSize += ABytes.size();
  return WriteAll(int(FHandle), ABytes);
}

bool TAppendFile::Sync() noexcept {
  return FHandle != -1 && ::fdatasync(int(FHandle)) == 0;
}

void TAppendFile::Close() noexcept {
  if (FHandle != -1)
    ::close(int(FHandle));
  FHandle = -1;
  FSize = 0;
}

bool RenameReplacing(const std::string& AFrom, const std::string& ATo) noexcept {
  return std::rename(AFrom.c_str(), ATo.c_str()) == 0;
}

void WriteStandardError(std::string_view ABytes) noexcept {
  WriteAll(STDERR_FILENO, ABytes);
}

}  // namespace fb
