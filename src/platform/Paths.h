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

/// The real path of APath: absolute, every link followed and each "." and ".." taken where it
/// stands. A part that does not exist (yet) is taken as written, below the real path of the deepest
/// folder that does, as a file created there would lie. Raises EOSError when a part cannot be
/// examined (no permission, a loop of links).
std::string RealPath(std::string_view APath);

/// True when APath is AFolder or lies below it, both real paths (RealPath); on Windows letters are
/// compared without regard to case, as its file systems do.
bool PathWithin(std::string_view APath, std::string_view AFolder);

/// True when two real paths (RealPath) name the same file, compared as PathWithin compares.
bool SamePath(std::string_view APath, std::string_view AOther);

/// The running program's own file, links resolved; looked up once per process.
std::string ExecutablePath();

/// The process's current folder.
std::string CurrentDirectory();

}  // namespace fb
