// Managed browser policies as registry values under HKEY_LOCAL_MACHINE: a list policy is a key of
// its own whose values "1", "2", ... hold the items, which the browsers read in that order until
// a number is missing.

#include "platform/BrowserPolicies.h"

#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <algorithm>

namespace fb {

namespace {

using win32::Narrow;
using win32::Wide;

std::string KeyOf(const TManagedBrowser& ABrowser, std::span<const std::string_view> APath) {
  std::string key(ABrowser.RegistryKey);
  for (const std::string_view name : APath)
    key += "\\" + std::string(name);
  return key;
}

[[noreturn]] void Fail(std::string_view AWhat, const std::string& AKey, LSTATUS AStatus) {
  throw EOSError(Format("%s HKEY_LOCAL_MACHINE\\%s. %s", AWhat, AKey,
                        SysErrorMessage(static_cast<int>(AStatus))));
}

// An open registry key, closed when it goes; the 64-bit view, which the browsers read.
class TRegistryKey {
 public:
  // Opens AKey, creating it and the keys on the way when ACreate; empty when it does not exist
  // and not ACreate.
  TRegistryKey(const std::string& AKey, bool ACreate) : FName(AKey) {
    const std::wstring name = Wide(AKey);
    const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY;
    const LSTATUS status =
        ACreate ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, access, nullptr,
                                  &FHandle, nullptr)
                : RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, access, &FHandle);
    if (status == ERROR_FILE_NOT_FOUND && !ACreate) {
      FHandle = nullptr;
      return;
    }
    if (status != ERROR_SUCCESS)
      Fail(ACreate ? "Cannot create the registry key" : "Cannot open the registry key", AKey,
           status);
  }
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;
  ~TRegistryKey() {
    if (FHandle)
      RegCloseKey(FHandle);
  }
  explicit operator bool() const { return FHandle != nullptr; }

  // The list's items in order: the string values "1", "2", ... up to the first missing one.
  std::vector<std::string> ReadList() const {
    std::vector<std::string> items;
    for (int number = 1;; ++number) {
      const std::wstring name = std::to_wstring(number);
      DWORD type = 0;
      DWORD size = 0;
      if (RegQueryValueExW(FHandle, name.c_str(), nullptr, &type, nullptr, &size) !=
              ERROR_SUCCESS ||
          type != REG_SZ)
        return items;
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      const LSTATUS status = RegQueryValueExW(FHandle, name.c_str(), nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(text.data()), &size);
      if (status != ERROR_SUCCESS)
        Fail("Cannot read the registry key", FName, status);
      text.resize(wcsnlen(text.c_str(), text.size()));
      items.push_back(Narrow(text));
    }
  }

  // Writes AItems as the values "1" to "n" and deletes the numbers after them that AOldCount had.
  void WriteList(const std::vector<std::string>& AItems, size_t AOldCount) const {
    for (size_t i = 0; i < AItems.size(); ++i) {
      const std::wstring name = std::to_wstring(i + 1);
      const std::wstring text = Wide(AItems[i]);
      const LSTATUS status = RegSetValueExW(
          FHandle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      if (status != ERROR_SUCCESS)
        Fail("Cannot write the registry key", FName, status);
    }
    for (size_t number = AItems.size() + 1; number <= AOldCount; ++number) {
      const LSTATUS status = RegDeleteValueW(FHandle, std::to_wstring(number).c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        Fail("Cannot write the registry key", FName, status);
    }
  }

  // True when the key holds neither values nor sub-keys.
  bool Empty() const {
    DWORD keys = 0;
    DWORD values = 0;
    return RegQueryInfoKeyW(FHandle, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           keys == 0 && values == 0;
  }

 private:
  std::string FName;
  HKEY FHandle = nullptr;
};

}  // namespace

std::string PolicyListPlace(const TManagedBrowser& ABrowser,
                            std::span<const std::string_view> APath, const std::string& /*ARoot*/) {
  return "HKEY_LOCAL_MACHINE\\" + KeyOf(ABrowser, APath);
}

size_t AddPolicyListItems(const TManagedBrowser& ABrowser, std::span<const std::string_view> APath,
                          const std::vector<std::string>& AItems, const std::string& ARoot) {
  if (!ARoot.empty())
    throw EBrowserPolicyError("A root folder applies to policy files only, not to the registry");
  const TRegistryKey key(KeyOf(ABrowser, APath), true);
  std::vector<std::string> items = key.ReadList();
  const size_t before = items.size();
  for (const std::string& item : AItems) {
    if (std::find(items.begin(), items.end(), item) == items.end())
      items.push_back(item);
  }
  if (items.size() != before)
    key.WriteList(items, before);
  return items.size() - before;
}

size_t RemovePolicyListItems(const TManagedBrowser& ABrowser,
                             std::span<const std::string_view> APath,
                             const std::vector<std::string>& AItems, const std::string& ARoot) {
  if (!ARoot.empty())
    throw EBrowserPolicyError("A root folder applies to policy files only, not to the registry");
  const std::string name = KeyOf(ABrowser, APath);
  size_t removed = 0;
  {
    const TRegistryKey key(name, false);
    if (!key)
      return 0;
    const std::vector<std::string> items = key.ReadList();
    std::vector<std::string> kept;
    for (const std::string& item : items) {
      if (std::find(AItems.begin(), AItems.end(), item) == AItems.end())
        kept.push_back(item);
    }
    removed = items.size() - kept.size();
    if (removed == 0)
      return 0;
    // Renumbered without gaps: a browser stops reading at the first missing number.
    key.WriteList(kept, items.size());
    if (!key.Empty())
      return removed;
  }
  // The list's own key, left empty, goes; the browser's key and those above it stay.
  const LSTATUS status =
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Wide(name).c_str(), KEY_WOW64_64KEY, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    Fail("Cannot delete the registry key", name, status);
  return removed;
}

}  // namespace fb
