#pragma once

#include <string_view>

namespace fb {

/// Who may use the service, as the installation's settings say; asked anew for each request, so
/// that an edit takes effect at once. Without a policy (or with one that allows everything) the
/// service is open: any origin, any Basic credentials.
class TAccessPolicy {
 public:
  virtual ~TAccessPolicy() = default;

  /// True when a user is configured: every request that reaches a handler must then carry that
  /// user's Basic credentials, whatever SkipAuthorization says.
  virtual bool UserRequired() const = 0;
  /// True when the user and password are the configured ones; compared in constant time.
  virtual bool CredentialsAccepted(std::string_view AUser, std::string_view APassword) const = 0;
  /// True when a request whose "Origin" header holds AOrigin (never empty) may be served.
  virtual bool OriginAllowed(std::string_view AOrigin) const = 0;
};

}  // namespace fb
