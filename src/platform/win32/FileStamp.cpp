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

// The same fields from either look, so that stamps by name and by handle compare. A file put in the
// place of another gets a creation time of its own.
std::optional<TFileStamp> StampOf(DWORD AAttributes, const FILETIME& AWritten,
                                  const FILETIME& ACreated, DWORD ASizeHigh, DWORD ASizeLow) {
  if ((AAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  return TFileStamp{Nanoseconds(AWritten), Nanoseconds(ACreated),
                    (uint64_t(ASizeHigh) << 32) | ASizeLow, 0, 0};
}

}  // namespace

std::optional<TFileStamp> FileStampOf(const std::string& APath) {
  WIN32_FILE_ATTRIBUTE_DATA info = {};
  if (!GetFileAttributesExW(win32::Wide(APath).c_str(), GetFileExInfoStandard, &info))
    return std::nullopt;
  return StampOf(info.dwFileAttributes, info.ftLastWriteTime, info.ftCreationTime,
                 info.nFileSizeHigh, info.nFileSizeLow);
}

std::optional<TFileStamp> FileStampOfHandle(intptr_t AHandle) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(AHandle), &info))
    return std::nullopt;
  return StampOf(info.dwFileAttributes, info.ftLastWriteTime, info.ftCreationTime,
                 info.nFileSizeHigh, info.nFileSizeLow);
}

}  // namespace fb
