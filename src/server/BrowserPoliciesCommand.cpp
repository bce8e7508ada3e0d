// "--browser-policies": the managed browser policies that let the pages of given origins reach
// this computer without the browser asking its user first (local network access).

#include "server/BrowserPoliciesCommand.h"

#include "platform/Text.h"

#include <algorithm>

namespace fb {

namespace {

// The program's own file in each Chromium-family policy folder; Firefox has one shared file.
constexpr TManagedBrowser kChromium{"Chromium", "SOFTWARE\\Policies\\Chromium",
                                    "/etc/chromium/policies/managed/fiscal-bridge.json"};
constexpr TManagedBrowser kChrome{"Google Chrome", "SOFTWARE\\Policies\\Google\\Chrome",
                                  "/etc/opt/chrome/policies/managed/fiscal-bridge.json"};
constexpr TManagedBrowser kEdge{"Microsoft Edge", "SOFTWARE\\Policies\\Microsoft\\Edge",
                                "/etc/opt/edge/policies/managed/fiscal-bridge.json"};
// Firefox and Debian's Firefox ESR both read /etc/firefox/policies.
constexpr TManagedBrowser kFirefox{"Firefox", "SOFTWARE\\Policies\\Mozilla\\Firefox",
                                   "/etc/firefox/policies/policies.json", true};

bool IsPolicyOrigin(std::string_view AItem) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (AItem.starts_with(scheme)) {
      const std::string_view host = AItem.substr(scheme.size());
      return !host.empty() && host.find_first_of("/?#@*\\ ") == std::string_view::npos &&
             host.front() != ':';
    }
  }
  return false;
}

// Comma-space list for the report: {"a", "b"} gives "a, b", and an empty list gives an empty text.
std::string JoinedItems(const std::vector<std::string>& AItems) {
  std::string joined;
  for (const std::string& item : AItems)
    joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

// Dot-joined member path: {"LocalNetworkAccess", "SkipDomains"} gives
// "LocalNetworkAccess.SkipDomains".
std::string PolicyName(const TBrowserListPolicy& APolicy) {
  std::string name;
  for (const std::string_view part : APolicy.Path)
    name += (name.empty() ? "" : ".") + std::string(part);
  return name;
}

bool IsLoopbackHost(std::string_view AHost) {
  return AHost == "localhost" || AHost.ends_with(".localhost") || AHost.starts_with("127.") ||
         AHost == "::1" || AHost == "0.0.0.0";
}

}  // namespace

const std::vector<TBrowserListPolicy>& BrowserListPolicies() {
  // Built on the first call, with thread-safe static initialisation, and kept for the process. It
  // holds two policies for each of kChromium, kChrome and kEdge, then the one host-name policy:
  // seven entries. ApplyBrowserPolicies writes and reports them in this order.
  static const std::vector<TBrowserListPolicy> policies = [] {
    std::vector<TBrowserListPolicy> list;
    for (const TManagedBrowser* browser : {&kChromium, &kChrome, &kEdge}) {
      list.push_back({browser, {"LocalNetworkAccessAllowedForUrls"}});
      list.push_back({browser, {"LoopbackNetworkAllowedForUrls"}});
    }
    list.push_back({&kFirefox, {"LocalNetworkAccess", "SkipDomains"}, true});
    return list;
  }();
  return policies;
}

// Walks the arguments once. Only one origin list may appear, and any later plain word is refused
// just like an unknown "--" flag. With no list, Origins stays empty.
TBrowserPolicyOptions ParseBrowserPolicyArguments(const std::vector<std::string>& AArguments) {
  TBrowserPolicyOptions options;
  bool rootGiven = false;
  bool originsGiven = false;
  for (size_t i = 0; i < AArguments.size(); ++i) {
    const std::string& argument = AArguments[i];
    if (argument == "--remove") {
      if (options.Remove)
        throw EBrowserPolicyArgument("--remove given twice");
      options.Remove = true;
    } else if (argument == "--root") {
      if (rootGiven)
        throw EBrowserPolicyArgument("--root given twice");
      // The folder must be the next argument and nonempty, so "--root" given last raises.
      if (i + 1 >= AArguments.size() || AArguments[i + 1].empty())
        throw EBrowserPolicyArgument("--root needs a folder");
      rootGiven = true;
      options.Root = AArguments[++i];
      // Trailing slashes are dropped but a lone "/" is kept: "/tmp/img//" becomes "/tmp/img".
      while (options.Root.size() > 1 && options.Root.back() == '/')
        options.Root.pop_back();
    } else if (argument.starts_with("--") || originsGiven) {
      throw EBrowserPolicyArgument(
          Format("Unknown argument \"%s\" for --browser-policies", argument));
    } else {
      originsGiven = true;
      for (const std::string_view item : ListItems(argument, ',')) {
        const std::string origin = LowerAscii(item);
        if (origin == "*") {
          throw EBrowserPolicyArgument(
              "\"*\" would let every web page reach this computer: name the business "
              "application's origins");
        }
        if (!IsPolicyOrigin(origin)) {
          throw EBrowserPolicyArgument(
              Format("\"%s\" is no origin: write scheme://host[:port] as the browser sends it in "
                     "\"Origin\", without a path (https://pos.example.com)",
                     item));
        }
        if (std::find(options.Origins.begin(), options.Origins.end(), origin) ==
            options.Origins.end())
          options.Origins.push_back(origin);
      }
      // Checked after the list: a list that yields no origin leaves Origins empty and is refused.
      if (options.Origins.empty())
        throw EBrowserPolicyArgument("--browser-policies needs at least one origin");
    }
  }
  return options;
}

// Same lowercasing, checks and deduplication as the command line, but items that are no origin are
// skipped silently rather than raised, which drops "*", "none" and "null".
std::vector<std::string> PolicyOriginsOf(std::string_view AAllowedOrigins) {
  std::vector<std::string> origins;
  for (const std::string_view item : ListItems(AAllowedOrigins, ',')) {
    const std::string origin = LowerAscii(item);
    if (IsPolicyOrigin(origin) &&
        std::find(origins.begin(), origins.end(), origin) == origins.end())
      origins.push_back(origin);
  }
  return origins;
}

std::string OriginHost(std::string_view AOrigin) {
  std::string_view host = AOrigin.substr(AOrigin.find("://") + 3);
  if (host.starts_with('[')) {
    const size_t end = host.find(']');
    return std::string(host.substr(1, end == std::string_view::npos ? host.npos : end - 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

std::string ApplyBrowserPolicies(const std::vector<std::string>& AOrigins, bool ARemove,
                                 const std::string& ARoot) {
  std::vector<std::string> hosts;
  std::string report;
  // Builds the list for the host-name policy. Loopback hosts are dropped, and noted only when
  // adding. A host shared by several origins, such as the http and https forms or two ports of one
  // name, appears once.
  for (const std::string& origin : AOrigins) {
    const std::string host = OriginHost(origin);
    // Firefox reads a listed name as the target of calls too: a loopback name would let every
    // site reach this computer.
    if (IsLoopbackHost(host)) {
      if (!ARemove) {
        report += Format(
            "- Firefox: %s is left out of SkipDomains, which would let every site "
            "reach this computer through it.\n",
            origin);
      }
      continue;
    }
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(host);
  }
  for (const TBrowserListPolicy& policy : BrowserListPolicies()) {
    // Host-name policies get the host list and the others get the origins as given. A policy whose
    // list is empty, for example because every origin was loopback, is skipped and gets no report
    // line.
    const std::vector<std::string>& items = policy.Hosts ? hosts : AOrigins;
    if (items.empty())
      continue;
    const size_t changed = ARemove
                               ? RemovePolicyListItems(*policy.Browser, policy.Path, items, ARoot)
                               : AddPolicyListItems(*policy.Browser, policy.Path, items, ARoot);
    report += Format("- %s, %s: %s %d of %s, in %s\n", policy.Browser->Name, PolicyName(policy),
                     ARemove ? "took out" : "added", static_cast<int>(changed), JoinedItems(items),
                     PolicyListPlace(*policy.Browser, policy.Path, ARoot));
  }
  // Plain-HTTP notes are written only when adding.
  if (!ARemove) {
    for (const std::string& origin : AOrigins) {
      if (origin.starts_with("http://")) {
        report += Format(
            "- %s is plain HTTP: Chromium, Chrome and Edge never let such a page reach this "
            "computer, policy or not; serve the application over HTTPS.\n",
            origin);
      }
    }
  }
  // The restart reminder ends every report, removals included.
  report += "Browsers read these policies when they start: restart them.\n";
  return report;
}

}  // namespace fb
