#include "platform/FileStamp.h"

#include "platform/win32/WideText.h"

namespace fb {

namespace {

// FILETIME counts 100 ns steps from 1601; the stamps count from 1970.
constexpr int64_t kFileTimeAt1970 = 116444736000000000;

int64_t Nanoseconds(const FILETIME& ATime) {
  const int64_t ticks = int64_t((uint64_t(ATime.dwHighDateTime) << 32) | ATime.dwLowDateTime);
  return (ticks - kFileTimeAt1970) * 100;
}

}  // namespace

std::optional<TFileStamp> FileStampOf(const std::string& APath) {
  WIN32_FILE_ATTRIBUTE_DATA info = {};
  if (!GetFileAttributesExW(win32::Wide(APath).c_str(), GetFileExInfoStandard, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // A file put in the place of another gets a creation time of its own.
  return TFileStamp{Nanoseconds(info.ftLastWriteTime), Nanoseconds(info.ftCreationTime),
                    (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow, 0, 0};
}

}  // namespace fb
