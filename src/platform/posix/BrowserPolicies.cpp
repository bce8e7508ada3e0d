// Managed browser policies as JSON files: the browsers read every file in their policy folder
// (Chromium's family) or one policies.json (Firefox) when they start.

#include "platform/BrowserPolicies.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SysError.h"
#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace fb {

namespace {

// Member order kept as the administrator wrote it.
using TJson = nlohmann::ordered_json;

std::string FileOf(const TManagedBrowser& ABrowser, const std::string& ARoot) {
  return ARoot + std::string(ABrowser.PolicyFile);
}

std::string MemberPath(const TManagedBrowser& ABrowser, std::span<const std::string_view> APath) {
  std::string path = ABrowser.SharedFile ? "policies" : "";
  for (const std::string_view name : APath)
    path += (path.empty() ? "" : ".") + std::string(name);
  return path;
}

// The file's document; an empty object when there is no file.
TJson ReadDocument(const std::string& AFile) {
  if (!FileExists(AFile))
    return TJson::object();
  const std::string text = TExclusiveFile::OpenRead(AFile).ReadAll();
  TJson document = TJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    throw EBrowserPolicyError(
        Format("%s is no JSON object; it is left as it is: correct it or move it aside", AFile));
  }
  return document;
}

void WriteDocument(const std::string& AFile, const TJson& ADocument) {
  const std::string folder = ExtractFilePath(AFile);
  if (!ForceDirectories(folder))
    throw EFCreateError(Format("Cannot create folder %s. %s", folder, SysErrorMessage(errno)));
  TReplacingFile file = TReplacingFile::Create(AFile);
  file.WriteAll(ADocument.dump(2) + "\n");
  file.Commit();
  // Policies hold no secret, and every user's browser must read them whatever the umask.
  chmod(AFile.c_str(), 0644);
}

// The object that holds the list's own member, the members on the way created when AMake; nullptr
// when one is missing and not AMake.
TJson* ListHolder(TJson& ADocument, const TManagedBrowser& ABrowser,
                  std::span<const std::string_view> APath, const std::string& AFile, bool AMake) {
  TJson* holder = &ADocument;
  std::vector<std::string> names;
  if (ABrowser.SharedFile)
    names.emplace_back("policies");
  for (size_t i = 0; i + 1 < APath.size(); ++i)
    names.emplace_back(APath[i]);
  for (const std::string& name : names) {
    if (!holder->contains(name)) {
      if (!AMake)
        return nullptr;
      (*holder)[name] = TJson::object();
    }
    holder = &(*holder)[name];
    if (!holder->is_object()) {
      throw EBrowserPolicyError(
          Format("%s: the member %s is no object; the file is left as it is", AFile, name));
    }
  }
  const std::string list(APath.back());
  if (holder->contains(list) && !(*holder)[list].is_array()) {
    throw EBrowserPolicyError(Format("%s: the policy %s is no list; the file is left as it is",
                                     AFile, MemberPath(ABrowser, APath)));
  }
  return holder;
}

// Drops the objects on the way to the list that are left empty, from the innermost out.
void DropEmptyHolders(TJson& ADocument, const TManagedBrowser& ABrowser,
                      std::span<const std::string_view> APath) {
  std::vector<std::string> names;
  if (ABrowser.SharedFile)
    names.emplace_back("policies");
  for (size_t i = 0; i + 1 < APath.size(); ++i)
    names.emplace_back(APath[i]);
  while (!names.empty()) {
    TJson* holder = &ADocument;
    for (size_t i = 0; i + 1 < names.size(); ++i)
      holder = &(*holder)[names[i]];
    if (!(*holder)[names.back()].empty())
      return;
    holder->erase(names.back());
    names.pop_back();
  }
}

}  // namespace

std::string PolicyListPlace(const TManagedBrowser& ABrowser,
                            std::span<const std::string_view> APath, const std::string& ARoot) {
  return Format("%s (%s)", FileOf(ABrowser, ARoot), MemberPath(ABrowser, APath));
}

size_t AddPolicyListItems(const TManagedBrowser& ABrowser, std::span<const std::string_view> APath,
                          const std::vector<std::string>& AItems, const std::string& ARoot) {
  const std::string file = FileOf(ABrowser, ARoot);
  TJson document = ReadDocument(file);
  TJson& list = (*ListHolder(document, ABrowser, APath, file, true))[std::string(APath.back())];
  if (list.is_null())
    list = TJson::array();
  size_t added = 0;
  for (const std::string& item : AItems) {
    if (std::find(list.begin(), list.end(), TJson(item)) == list.end()) {
      list.push_back(item);
      ++added;
    }
  }
  // A file that already says it all is not written again.
  if (added != 0 || !FileExists(file))
    WriteDocument(file, document);
  return added;
}

size_t RemovePolicyListItems(const TManagedBrowser& ABrowser,
                             std::span<const std::string_view> APath,
                             const std::vector<std::string>& AItems, const std::string& ARoot) {
  const std::string file = FileOf(ABrowser, ARoot);
  if (!FileExists(file))
    return 0;
  TJson document = ReadDocument(file);
  TJson* holder = ListHolder(document, ABrowser, APath, file, false);
  const std::string name(APath.back());
  if (holder == nullptr || !holder->contains(name))
    return 0;
  TJson& list = (*holder)[name];
  const size_t before = list.size();
  TJson kept = TJson::array();
  for (const TJson& item : list) {
    if (!item.is_string() ||
        std::find(AItems.begin(), AItems.end(), item.get<std::string>()) == AItems.end())
      kept.push_back(item);
  }
  const size_t removed = before - kept.size();
  if (removed == 0)
    return 0;
  if (kept.empty())
    holder->erase(name);
  else
    list = std::move(kept);
  DropEmptyHolders(document, ABrowser, APath);
  // A file left with nothing (its frame "policies" included) is gone as it came.
  if (document.empty())
    RemoveFile(file);
  else
    WriteDocument(file, document);
  return removed;
}

}  // namespace fb
