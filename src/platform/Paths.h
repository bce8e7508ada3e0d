#pragma once

#include <string>
#include <string_view>

namespace fb {

/// The characters that separate the folders of a path on one platform.
struct TPathSeparators {
  std::string_view Chars;
  /// True when AChar is one of the separators.
  constexpr bool IsSeparator(char AChar) const {
    return Chars.find(AChar) != std::string_view::npos;
  }
};

inline constexpr TPathSeparators kPosixSeparators{"/"};
inline constexpr TPathSeparators kWindowsSeparators{"\\:"};

/// The separators of the platform the program runs on.
const TPathSeparators& NativeSeparators();

/// Replaces the extension (from the last "." after the last separator) by AExt, or appends AExt.
std::string ChangeFileExt(std::string_view APath, std::string_view AExt,
                          const TPathSeparators& ASeps = NativeSeparators());

/// The folder part of APath up to and including its last separator; empty when it has none.
std::string ExtractFilePath(std::string_view APath,
                            const TPathSeparators& ASeps = NativeSeparators());

/// True when APath contains a separator.
bool HasSeparator(std::string_view APath, const TPathSeparators& ASeps = NativeSeparators());

/// The absolute form of APath against the current folder, with "." and ".." resolved lexically.
std::string ExpandFileName(std::string_view APath);

/// The running program's own file, links resolved; looked up once per process.
std::string ExecutablePath();

/// The process's current folder.
std::string CurrentDirectory();

}  // namespace fb
