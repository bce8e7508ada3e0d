#include "platform/FileStamp.h"

#include <sys/stat.h>

namespace fb {

namespace {

int64_t Nanoseconds(const timespec& ATime) {
  return int64_t(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

// Any write or change of permissions also sets the change time, which no one can set back.
std::optional<TFileStamp> StampOf(const struct stat& AInfo) {
  if (!S_ISREG(AInfo.st_mode))
    return std::nullopt;
  return TFileStamp{Nanoseconds(AInfo.st_mtim), Nanoseconds(AInfo.st_ctim), uint64_t(AInfo.st_size),
                    uint64_t(AInfo.st_dev), uint64_t(AInfo.st_ino)};
}

}  // namespace

std::optional<TFileStamp> FileStampOf(const std::string& APath) {
  struct stat info {};
  if (stat(APath.c_str(), &info) != 0)
    return std::nullopt;
  return StampOf(info);
}

std::optional<TFileStamp> FileStampOfHandle(intptr_t AHandle) {
  struct stat info {};
  if (fstat(int(AHandle), &info) != 0)
    return std::nullopt;
  return StampOf(info);
}

}  // namespace fb
