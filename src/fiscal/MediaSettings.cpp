// What an installation lets the media endpoints touch and answer: the folders of file media, the
// printer libraries, and the size of a print response's answer.

#include "fiscal/MediaSettings.h"

#include "fiscal/Media.h"
#include "fiscal/MessageTexts.h"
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
  const std::vector<std::string_view> items = ListItems(AList, ';');
  return std::vector<std::string>(items.begin(), items.end());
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

TMediaFiles::TMediaFiles(std::string_view AList) : FConfined(!IsBlank(AList)) {
  if (!FConfined)
    return;
  for (const std::string& entry : SettingList(AList)) {
    try {
      FFolders.push_back(TConfinedFolder::Open(entry));
    } catch (const std::exception&) {
      // A folder that is not there holds no name, as InMediaFolders has it.
    }
  }
}

const TConfinedFolder* TMediaFiles::FolderOf(const std::string& APath) const {
  for (const TConfinedFolder& folder : FFolders) {
    if (folder.Holds(APath))
      return &folder;
  }
  return nullptr;
}

const TConfinedFolder& TMediaFiles::RequireFolderOf(const std::string& APath) const {
  const TConfinedFolder* const folder = FolderOf(APath);
  if (folder == nullptr)
    throw EMediaError(Format(kOutsideMediaFolders, APath));
  return *folder;
}

bool TMediaFiles::Allows(const std::string& APath) const {
  return !FConfined || FolderOf(APath) != nullptr;
}

bool TMediaFiles::FileExists(const std::string& APath) const {
  if (!FConfined)
    return fb::FileExists(APath);
  const TConfinedFolder* const folder = FolderOf(APath);
  return folder != nullptr && folder->Kind(APath) == TEntryKind::File;
}

bool TMediaFiles::NonRegularFileExists(const std::string& APath) const {
  if (!FConfined)
    return fb::NonRegularFileExists(APath);
  const TConfinedFolder* const folder = FolderOf(APath);
  return folder != nullptr && folder->Kind(APath) == TEntryKind::Other;
}

bool TMediaFiles::ForceDirectories(const std::string& APath) const {
  if (!FConfined)
    return fb::ForceDirectories(APath);
  const TConfinedFolder* const folder = FolderOf(APath);
  return folder != nullptr && folder->ForceDirectories(APath);
}

bool TMediaFiles::RemoveFile(const std::string& APath) const {
  if (!FConfined)
    return fb::RemoveFile(APath);
  const TConfinedFolder* const folder = FolderOf(APath);
  return folder != nullptr && folder->RemoveFile(APath);
}

TExclusiveFile TMediaFiles::OpenRead(const std::string& APath) const {
  return FConfined ? RequireFolderOf(APath).OpenRead(APath) : TExclusiveFile::OpenRead(APath);
}

TReplacingFile TMediaFiles::Replace(const std::string& APath) const {
  return FConfined ? RequireFolderOf(APath).Replace(APath) : TReplacingFile::Create(APath);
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
