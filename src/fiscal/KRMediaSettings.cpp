// What an installation lets the media endpoints touch and answer: the folders of file media, the
// printer libraries, and the size of a print response's answer.

#include "fiscal/KRMediaSettings.h"

#include "fiscal/KRMedia.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <optional>
#include <utility>

namespace fb {

namespace {

// Set once before the listener starts, then only read.
TMediaSettingsReader& SettingsReader() {
  static TMediaSettingsReader reader;
  return reader;
}

bool IsBlank(std::string_view AText) {
  return TrimControl(AText).empty();
}

// The real path, or nothing when it cannot be resolved: such a name matches no entry, and an entry
// that cannot be resolved matches no name.
std::optional<std::string> TryRealPath(const std::string& APath) {
  try {
    return RealPath(APath);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void SetMediaSettingsReader(TMediaSettingsReader AReader) {
  SettingsReader() = std::move(AReader);
}

TMediaSettings ReadMediaSettings() {
  const TMediaSettingsReader& reader = SettingsReader();
  return reader ? reader() : TMediaSettings();
}

std::vector<std::string> SettingList(std::string_view AList) {
  std::vector<std::string> entries;
  while (!AList.empty()) {
    const size_t end = AList.find(';');
    const std::string_view entry = TrimControl(AList.substr(0, end));
    if (!entry.empty())
      entries.emplace_back(entry);
    if (end == std::string_view::npos)
      break;
    AList.remove_prefix(end + 1);
  }
  return entries;
}

bool InMediaFolders(const std::string& APath, std::string_view AList) {
  if (IsBlank(AList))
    return true;
  const std::optional<std::string> path = TryRealPath(APath);
  if (!path)
    return false;
  for (const std::string& entry : SettingList(AList)) {
    const std::optional<std::string> folder = TryRealPath(entry);
    if (folder && PathWithin(*path, *folder))
      return true;
  }
  return false;
}

TPrinterLibraryCheck CheckPrinterLibrary(std::u16string_view ADll,
                                         std::string_view APrinterLibraries) {
  if (IsBlank(APrinterLibraries))
    return {true, std::u16string(ADll)};
  const std::string library = MediaFilePath(ADll);
  const std::vector<std::string> entries = SettingList(APrinterLibraries);
  if (!HasSeparator(library)) {
    // Bare names are compared as names, by the file system's rule of case.
    for (const std::string& entry : entries) {
      if (!HasSeparator(entry) && SamePath(library, entry))
        return {true, std::u16string(ADll)};
    }
    return {};
  }
  const std::optional<std::string> real = TryRealPath(library);
  if (!real)
    return {};
  for (const std::string& entry : entries) {
    if (!HasSeparator(entry))
      continue;
    const std::optional<std::string> listed = TryRealPath(entry);
    if (listed && SamePath(*real, *listed))
      return {true, Utf8ToUtf16(*real)};
  }
  return {};
}

}  // namespace fb
