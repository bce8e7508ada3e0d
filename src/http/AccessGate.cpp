/*
 * Decides whether a request may reach a handler: whether its Origin is in the configured list,
 * whether it uses only the Basic scheme, and whether its Basic credentials are right.
 * TAccessGate::Check reads the settings anew for each request and returns a TRequestAccess bound
 * to the gate and the request. That object consults the gate's login throttle and, through
 * HandlerAdmitted, may set the gate's skip-authorization latch.
 */
#include "http/AccessGate.h"

#include "http/PasswordHash.h"
#include "platform/Base64.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

constexpr std::string_view kBasicScheme = "Basic ";

// The address part of "address:port" or "[v6 address]:port".
std::string AddressOf(std::string_view APeer) {
  // The last colon splits off the port, so "[::1]:8080" gives "[::1]", which becomes "::1" once
  // the brackets are stripped; a peer without a colon is kept whole.
  const size_t colon = APeer.rfind(':');
  std::string_view host = colon == std::string_view::npos ? APeer : APeer.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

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

bool ParseBasicAuthorization(std::string_view AAuthorization, std::string& AUser,
                             std::string& APassword) {
  // The prefix is matched case-sensitively, with exactly one space after "Basic".
  if (!AAuthorization.starts_with(kBasicScheme))
    return false;
  const std::string_view encoded = AAuthorization.substr(kBasicScheme.size());
  if (encoded.empty())
    return false;
  // Credentials are UTF-8 text; invalid sequences are replaced rather than passed on.
  const std::string decoded = Utf16ToUtf8(Utf8ToUtf16(DecodeBase64(encoded)));
  // The split is at the first colon, so "ann:a:b" gives user "ann" and password "a:b".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos)
    return false;
  AUser = decoded.substr(0, colon);
  APassword = decoded.substr(colon + 1);
  return true;
}

bool TRequestAccess::OriginAllowed() const {
  const std::string origin = FRequest->GetFieldByName("Origin");
  if (origin.empty() || FSettings.AllowedOrigins.empty())
    return true;
  return OriginInList(TrimControl(origin), FSettings.AllowedOrigins);
}

bool TRequestAccess::CredentialsRequired() const {
  return !FSettings.User.empty() || !FGate->SkipAuthorization();
}

bool TRequestAccess::CredentialsAccepted(std::string_view AUser, std::string_view APassword) const {
  // Reset first, so a caller reads only the wait set by this call; it stays 0 when no user is
  // configured.
  FLoginWait = 0;
  if (FSettings.User.empty())
    return true;
  TLoginThrottle& throttle = FGate->FThrottle;
  const std::string address = AddressOf(FRequest->RemoteAddr());
  // The throttle is asked before the password is compared, so a pair that is throttled is refused
  // without being checked.
  FLoginWait = throttle.RetryAfter(address, AUser);
  if (FLoginWait > 0)
    return false;
  if (CredentialsMatch(AUser, APassword, FSettings.User, FSettings.PasswordHash)) {
    throttle.Succeeded(address, AUser);
    return true;
  }
  // Failed returns the seconds that further logins must wait; the log line names that wait only
  // when it is positive.
  const int wait = throttle.Failed(address, AUser);
  if (LogEnabled()) {
    std::string line =
        FRequest->RemoteAddr() + " credentials refused for user \"" + std::string(AUser) + "\"";
    if (wait > 0)
      line += "; its logins from " + address + " refused for " + std::to_string(wait) + " s";
    LogLine(line);
  }
  return false;
}

void TRequestAccess::HandlerAdmitted(bool ALiftsLatch) const {
  if (ALiftsLatch)
    FGate->FSkipAuthorization.store(true, std::memory_order_relaxed);
}

// Any non-empty Authorization header whose first word is not "Basic" (in any case) rejects the
// request; a request with no such header passes.
bool TAccessGate::SchemeAccepted(const TWebRequest& ARequest) {
  for (const auto& [name, value] : ARequest.Headers()) {
    if (!SameTextAscii(name, "Authorization"))
      continue;
    const std::string_view text = TrimControl(value);
    if (text.empty())
      continue;
    if (!SameTextAscii(text.substr(0, text.find(' ')), "Basic"))
      return false;
  }
  return true;
}

TRequestAccess TAccessGate::Check(const TWebRequest& ARequest) {
  // Without a reader, the default settings apply.
  return TRequestAccess(*this, ARequest, FReader ? FReader() : TAccessSettings());
}

}  // namespace fb
