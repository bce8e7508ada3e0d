#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fb {

/// What one look at a file's entry tells about its content: two equal stamps taken at different
/// times mean that the content was not changed in between, unless both changes fell within the
/// step of the file system's clock (see StampIsSettled).
struct TFileStamp {
  int64_t ModifiedNs = 0;  // last write, nanoseconds since 1970
  int64_t ChangedNs = 0;   // last change of the entry (POSIX); the creation on Windows
  uint64_t Size = 0;
  uint64_t Device = 0;  // 0 where the system gives none from the same look
  uint64_t Id = 0;      // the inode; 0 where the system gives none from the same look

  bool operator==(const TFileStamp&) const = default;
};

/// The stamp of the regular file APath, links followed; nothing when it is missing, a folder or
/// cannot be looked at.
std::optional<TFileStamp> FileStampOf(const std::string& APath);

/// The stamp of the regular file open as AHandle (a descriptor, or a Windows handle); nothing when
/// it is no regular file or cannot be looked at.
std::optional<TFileStamp> FileStampOfHandle(intptr_t AHandle);

/// True when a change made after the moment ANowNs (taken before the look that gave AStamp) is
/// bound to give the file another stamp: its times are older than the steps in which file times
/// advance.
bool StampIsSettled(const TFileStamp& AStamp, int64_t ANowNs);

}  // namespace fb
