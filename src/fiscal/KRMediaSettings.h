// What an installation lets the media endpoints touch and answer: the folders of file media, the
// printer libraries, and the size of a print response's answer.

#pragma once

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
