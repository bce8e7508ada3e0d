// What an installation lets the media endpoints touch and answer: the folders of file media, the
// printer libraries, and the size of a print response's answer.

#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The bound of a print response's answer when the settings give none: 256 MiB.
inline constexpr uint64_t kDefaultMaxAnswerBytes = 256ull * 1024 * 1024;

/// The settings of the media endpoints. The defaults leave them open: any file, any library.
struct TMediaSettings {
  /// The folders that every file medium, response and cleanup name must lie in, separated by ";"
  /// (SettingList); blank: no such rule.
  std::string MediaFolders;
  /// The printer libraries that "dll" may name, separated by ";"; blank: any library.
  std::string PrinterLibraries;
  /// The most bytes that a print response's answer may take.
  uint64_t MaxAnswerBytes = kDefaultMaxAnswerBytes;
};

using TMediaSettingsReader = std::function<TMediaSettings()>;

/// Sets how the media endpoints read their settings, anew for each request; called once at
/// start-up, before any request can arrive. Without a reader they use the defaults.
void SetMediaSettingsReader(TMediaSettingsReader AReader);

/// The settings for the request under way.
TMediaSettings ReadMediaSettings();

/// The entries of a list setting: split at ";", blanks around each dropped, empty ones left out.
std::vector<std::string> SettingList(std::string_view AList);

/// True when AList is blank or the file APath lies in one of its folders: compared as real paths
/// (RealPath), so links and ".." count where they lead. A relative folder is taken from the current
/// folder, as a relative media name is; a path that cannot be resolved lies in none.
bool InMediaFolders(const std::string& APath, std::string_view AList);

/// The files that the media endpoints touch. Without media folders, names are used as the
/// operating system reads them; with them, each name is reached through the listed folder that it
/// lies in (TConfinedFolder), so that a link swapped meanwhile cannot lead outside, and a file with
/// more than one hard link is refused (EHardLinkedFile).
class TMediaFiles {
 public:
  /// AList: the MediaFolders setting; its folders that can be opened are opened now.
  explicit TMediaFiles(std::string_view AList);

  /// True when APath may be touched: no media folders are set, or it lies in one of them.
  bool Allows(const std::string& APath) const;
  /// True when APath names a regular file (links followed).
  bool FileExists(const std::string& APath) const;
  /// True when APath names something that is no regular file (links followed).
  bool NonRegularFileExists(const std::string& APath) const;
  /// Creates every missing folder of APath; true when it exists at the end.
  bool ForceDirectories(const std::string& APath) const;
  /// Deletes the file APath; false when that fails or it is read-only.
  bool RemoveFile(const std::string& APath) const;
  /// Opens APath for reading without sharing; raises EFOpenError.
  TExclusiveFile OpenRead(const std::string& APath) const;
  /// Begins to replace APath whole; raises EFCreateError.
  TReplacingFile Replace(const std::string& APath) const;

 private:
  // The listed folder that APath lies in, or nothing.
  const TConfinedFolder* FolderOf(const std::string& APath) const;
  // As FolderOf, but raises EMediaError with the outside message when there is none.
  const TConfinedFolder& RequireFolderOf(const std::string& APath) const;

  bool FConfined;
  std::vector<TConfinedFolder> FFolders;
};

/// Whether "dll" names one of the listed printer libraries, and what to load then.
struct TPrinterLibraryCheck {
  bool Listed = false;
  /// The name to load when listed.
  std::u16string LoadName;
};

/// Checks a "dll" value against the list APrinterLibraries. A blank list lets every name through
/// as it is. A bare name (without a separator: the loader looks it up in its own search order)
/// matches only the same bare name in the list (on Windows without regard to case). Any other name
/// matches a listed name with a separator that leads to the same real file (RealPath; relative
/// names from the current folder), and is then loaded by that real path, so that what is loaded is
/// what was checked. Raises EMediaError for a name holding a character with code 0.
TPrinterLibraryCheck CheckPrinterLibrary(std::u16string_view ADll,
                                         std::string_view APrinterLibraries);

}  // namespace fb
