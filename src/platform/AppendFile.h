#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

/// A file that is only appended to, each piece with one system call, so that nothing waits in a
/// buffer of the process when it ends; shared with readers. The log writes through it.
class TAppendFile {
 public:
  TAppendFile() = default;
  ~TAppendFile() { Close(); }
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  /// Opens AFileName for appending, created when missing as one of the program's own files
  /// (TFileAccess::Private, mode 0640 on POSIX); false with the system's reason in AReason when it
  /// cannot be opened.
  bool Open(const std::string& AFileName, std::string& AReason);
  /// True while a file is open.
  bool IsOpen() const noexcept { return FHandle != -1; }
  /// Appends ABytes; false when the system did not take them all.
  bool Append(std::string_view ABytes) noexcept;
  /// Waits until what was appended is on the disk itself, not only in the system's cache; false
  /// when the system reports that it could not be written.
  bool Sync() noexcept;
  /// The file's size when opened plus what was appended since.
  std::uint64_t Size() const noexcept { return FSize; }
  /// Closes the file, if open.
  void Close() noexcept;

 private:
  // A descriptor, or a Windows handle; -1 (INVALID_HANDLE_VALUE there too) when closed.
  intptr_t FHandle = -1;
  std::uint64_t FSize = 0;
};

/// Gives the file AFrom the name ATo, replacing a file of that name; false when that failed
/// (AFrom missing, for instance). On Windows the file must not be open.
bool RenameReplacing(const std::string& AFrom, const std::string& ATo) noexcept;

/// Writes ABytes to standard error at once, unbuffered; a failure is ignored.
void WriteStandardError(std::string_view ABytes) noexcept;

}  // namespace fb
