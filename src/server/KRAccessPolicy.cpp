/*
 * Answers the HTTP layer's access questions from the settings that TKRWSUtils reads at each call:
 * a user is required only when one is configured, credentials pass only when both the user and the
 * password check succeed, and an origin passes when the allowed-origins list names it or holds
 * "*".
 */
#include "server/KRAccessPolicy.h"

#include "http/PasswordHash.h"
#include "platform/Text.h"
#include "server/KRWSUtils.h"

#include <string>

namespace fb {

// Walks the list entry by entry. With list " A ,B" and origin "b", "A" fails and "B" matches
// without regard to case. Empty entries never match, so an empty origin passes only against "*",
// and an empty list refuses every origin.
bool OriginInList(std::string_view AOrigin, std::string_view AList) {
  while (!AList.empty()) {
    const size_t comma = AList.find(',');
    const std::string_view entry = TrimControl(AList.substr(0, comma));
    if (entry == "*" || (!entry.empty() && SameTextAscii(entry, AOrigin)))
      return true;
    if (comma == std::string_view::npos)
      break;
    AList.remove_prefix(comma + 1);
  }
  return false;
}

bool TKRAccessPolicy::UserRequired() const {
  return !TKRWSUtils::GetUser().empty();
}

bool TKRAccessPolicy::CredentialsAccepted(std::string_view AUser,
                                          std::string_view APassword) const {
  const std::string user = TKRWSUtils::GetUser();
  // Both checks always run, so that the time taken does not tell which one failed.
  const bool userMatches = ConstantTimeEqual(AUser, user);
  const bool passwordMatches = PasswordMatches(APassword, TKRWSUtils::GetPasswordHash());
  // An unset user refuses every login, even an empty user name with a matching password.
  return !user.empty() && userMatches && passwordMatches;
}

bool TKRAccessPolicy::OriginAllowed(std::string_view AOrigin) const {
  return OriginInList(TrimControl(AOrigin), TKRWSUtils::GetAllowedOrigins());
}

}  // namespace fb
