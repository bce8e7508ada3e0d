#include "platform/FileStamp.h"

#include <sys/stat.h>

namespace fb {

namespace {

int64_t Nanoseconds(const timespec& ATime) {
  return int64_t(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

}  // namespace

std::optional<TFileStamp> FileStampOf(const std::string& APath) {
  struct stat info {};
  if (stat(APath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  // Any write or change of permissions also sets the change time, which no one can set back.
  return TFileStamp{Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim), uint64_t(info.st_size),
                    uint64_t(info.st_dev), uint64_t(info.st_ino)};
}

}  // namespace fb
