// "--browser-policies": the managed browser policies that let the pages of given origins reach
// this computer without the browser asking its user first (local network access).

#pragma once

#include "platform/BrowserPolicies.h"
#include "platform/Errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// An argument of "--browser-policies" that cannot be used.
FB_DECLARE_ERROR(EBrowserPolicyArgument, EError);

/// One list policy that names the allowed pages: a browser, the policy's member path and whether
/// its items are host names (Firefox) rather than origins.
struct TBrowserListPolicy {
  const TManagedBrowser* Browser;
  std::vector<std::string_view> Path;
  bool Hosts = false;
};

/// Every list policy the command writes: for Chromium, Google Chrome and Microsoft Edge
/// "LocalNetworkAccessAllowedForUrls" (local network and loopback, since release 139) and
/// "LoopbackNetworkAllowedForUrls" (loopback, since 146); for Firefox "LocalNetworkAccess" with
/// "SkipDomains" (since 150).
const std::vector<TBrowserListPolicy>& BrowserListPolicies();

/// What "--browser-policies" does.
struct TBrowserPolicyOptions {
  /// The origins as given, lower case; empty: those of the settings' AllowedOrigins.
  std::vector<std::string> Origins;
  /// Take the origins out of the policies instead of adding them.
  bool Remove = false;
  /// Goes before the policy files' paths (Linux); for tests and images of a system.
  std::string Root;
};

/// The options from the arguments after "--browser-policies": an optional list of origins
/// (scheme://host[:port], comma-separated), "--remove" and "--root DIR", each at most once.
/// Raises EBrowserPolicyArgument for anything else, "*" and what is no origin.
TBrowserPolicyOptions ParseBrowserPolicyArguments(const std::vector<std::string>& AArguments);

/// The origins of an AllowedOrigins value that a policy can name: "none", "*" and "null" left out.
std::vector<std::string> PolicyOriginsOf(std::string_view AAllowedOrigins);

/// The host of an origin as Firefox's SkipDomains takes it: without scheme, port and the brackets
/// of an IPv6 address.
std::string OriginHost(std::string_view AOrigin);

/// Adds AOrigins to every policy of BrowserListPolicies (or takes them out with ARemove) under
/// ARoot; the report, a line for each list changed and a note on each plain-HTTP origin. Raises
/// the first error of the platform, after the lists before it were written.
std::string ApplyBrowserPolicies(const std::vector<std::string>& AOrigins, bool ARemove,
                                 const std::string& ARoot);

}  // namespace fb
