#pragma once

#include "http/AccessPolicy.h"

#include <string_view>

namespace fb {

/// True when AOrigin is one of the comma-separated origins of AList (blanks around each dropped,
/// ASCII letters without regard to case), or when the list holds "*".
bool OriginInList(std::string_view AOrigin, std::string_view AList);

/// The access policy of the settings file: "User" and "PasswordHash", "AllowedOrigins" in
/// [Service], read anew at every question. With none of them set the service stays open.
class TKRAccessPolicy : public TAccessPolicy {
 public:
  bool UserRequired() const override;
  bool CredentialsAccepted(std::string_view AUser, std::string_view APassword) const override;
  bool OriginAllowed(std::string_view AOrigin) const override;
};

}  // namespace fb
