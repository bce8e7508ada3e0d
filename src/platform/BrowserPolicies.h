#pragma once

// The managed policies of the computer's browsers: JSON files in the browsers' policy folders on
// Linux, values under HKEY_LOCAL_MACHINE on Windows. Only list policies are
// written, and only items are added to or taken from them, so that an administrator's own items
// and other policies stay as they are.

#include "platform/Errors.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// A policy file or key that the program cannot change without losing what is in it.
FB_DECLARE_ERROR(EBrowserPolicyError, EError);

/// A browser whose managed policies the program writes.
struct TManagedBrowser {
  /// The browser's name, for messages ("Google Chrome").
  std::string_view Name;
  /// Windows: the key of its policies under HKEY_LOCAL_MACHINE ("SOFTWARE\Policies\Google\Chrome").
  std::string_view RegistryKey;
  /// Elsewhere: the JSON file that holds them ("/etc/opt/chrome/policies/managed/...").
  std::string_view PolicyFile;
  /// The file is the browser's one policies.json, shared with the administrator's policies, which
  /// sit in its member "policies"; otherwise the file is the program's own, its policies at the
  /// top.
  bool SharedFile = false;
};

/// Where the list policy APath of ABrowser is kept: the registry key, or the file and the member
/// path inside it. ARoot goes before the file's path (a test's folder; empty: the system's).
std::string PolicyListPlace(const TManagedBrowser& ABrowser,
                            std::span<const std::string_view> APath, const std::string& ARoot);

/// Adds to the list policy at APath (member names from the policies' top, such as
/// {"LocalNetworkAccess", "SkipDomains"}) of ABrowser those of AItems that it does not hold yet,
/// creating the file or key, its folders and the members on the way; the items there stay. The
/// number of items added. Raises EOSError or a file error; an existing file that is no JSON object,
/// or whose members on the way are no objects and list, is refused with EBrowserPolicyError and
/// left as it is.
size_t AddPolicyListItems(const TManagedBrowser& ABrowser, std::span<const std::string_view> APath,
                          const std::vector<std::string>& AItems, const std::string& ARoot);

/// Takes AItems out of that list policy; a list left empty goes, and so do the members, keys and
/// the program's own file left empty by that. The number of items taken out; 0, touching nothing,
/// when the list or its file does not exist.
size_t RemovePolicyListItems(const TManagedBrowser& ABrowser,
                             std::span<const std::string_view> APath,
                             const std::vector<std::string>& AItems, const std::string& ARoot);

}  // namespace fb
