#pragma once

// Who may use the service: the one place that decides, for each request, the Authorization
// scheme, the origin rule, the credentials and the latch that lifts the open credential check.

#include "access/LoginThrottle.h"
#include "http/WebRequest.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace fb {

/// The installation's access settings. All empty (the default) leaves the service open: any
/// origin, any Basic credentials.
struct TAccessSettings {
  /// The user every request that reaches a handler must name; empty: no user is checked.
  std::string User;
  /// That user's password hash (http/PasswordHash.h).
  std::string PasswordHash;
  /// The origins whose pages may call the service, comma-separated; empty or "*": every origin.
  std::string AllowedOrigins;
  /// More names (or addresses) by which browsers may reach this computer, comma-separated; "*":
  /// any. Looked at only in a closed installation.
  std::string AllowedHosts;
  /// The addresses and names the listener is bound to, comma-separated; empty: every address.
  std::string Bind;

  /// True when neither a user nor an origin list other than "*" closes the installation.
  bool IsOpen() const;
};

/// True when AHost, the value of a "Host" header ("name", "name:port", "[v6]:port"), names this
/// computer: a loopback address, "localhost", AComputerName, an address or name of ABind (any IP
/// address when ABind is empty, as the listener is then bound to all of them), or an item of
/// AAllowedHosts. Names are compared without regard to ASCII case, a final "." dropped.
bool HostIsThisComputer(std::string_view AHost, std::string_view AComputerName,
                        std::string_view ABind, std::string_view AAllowedHosts);

/// True when AOrigin is one of the comma-separated origins of AList (blanks around each dropped,
/// ASCII letters without regard to case), or when the list holds "*".
bool OriginInList(std::string_view AOrigin, std::string_view AList);

/// Splits a "Basic" Authorization value into user and password; false, leaving both untouched,
/// when it does not parse.
bool ParseBasicAuthorization(std::string_view AAuthorization, std::string& AUser,
                             std::string& APassword);

/// A header value from outside as an answer or the log may show it: blanks and control
/// characters at its ends dropped, cut to 200 bytes ("..." then marks the cut). The JSON and log
/// writers escape what is left.
std::string ShownHeaderValue(std::string_view AValue);

class TAccessGate;

/// The credentials a request logged in with.
struct TCredentials {
  std::string User;
  std::string Password;
};

/// How a request's login went.
enum class TLoginOutcome {
  Accepted,
  /// Credentials were missing, did not parse or did not pass.
  Refused,
  /// Not looked at: the peer must wait LoginWait seconds first.
  MustWait,
};

/// The gate's decisions about one request, made from one reading of the settings.
class TRequestAccess {
 public:
  /// False when the request's "Origin" header names an origin the settings do not allow.
  bool OriginAllowed() const;
  /// False in a closed installation when the request's "Host" header names another computer: a
  /// page whose name an attacker pointed at this computer (DNS rebinding). Always true when open.
  bool HostAllowed() const;
  /// True when a handler may run only with credentials: a user is configured, or the latch
  /// (SkipAuthorization) is still down.
  bool CredentialsRequired() const;
  /// True when parsed credentials pass: any pair without a configured user, else that user with
  /// a matching password (compared in constant time). A refusal is logged with user and address;
  /// while the peer must wait after too many of them (LoginWait), nothing is checked. A password
  /// that must be derived waits for its turn under the service's derivation limit, and is not
  /// checked when none comes soon enough (LoginWait, LoginsBusy).
  bool CredentialsAccepted(std::string_view AUser, std::string_view APassword) const;
  /// After CredentialsAccepted refused them: the whole seconds the peer must wait before it may
  /// log in as that user again; 0 when the refusal was no wait.
  int LoginWait() const { return FLoginWait; }
  /// After a refusal with a LoginWait: true when the wait is the derivation limit's (too many
  /// logins to check at once), false when it is the peer's own failures.
  bool LoginsBusy() const { return FLoginsBusy; }
  /// Logs the request in as a handler requires: when CredentialsRequired, its "Basic"
  /// Authorization must parse and pass CredentialsAccepted. ACredentials gets what an accepted
  /// request named (nothing when none were required).
  TLoginOutcome Login(TCredentials& ACredentials) const;
  /// Called when a handler has passed the checks, with whether its class lifts the latch.
  void HandlerAdmitted(bool ALiftsLatch) const;

 private:
  friend class TAccessGate;
  TRequestAccess(TAccessGate& AGate, const TWebRequest& ARequest, TAccessSettings ASettings)
      : FGate(&AGate), FRequest(&ARequest), FSettings(std::move(ASettings)) {}

  TAccessGate* FGate;
  const TWebRequest* FRequest;
  TAccessSettings FSettings;
  mutable int FLoginWait = 0;
  mutable bool FLoginsBusy = false;
};

/// Decides every question of access. One gate serves the whole process: it holds the latch.
class TAccessGate {
 public:
  using TAccessSettingsReader = std::function<TAccessSettings()>;

  /// A gate that reads the settings anew for every request through AReader; without one the
  /// service is open.
  explicit TAccessGate(TAccessSettingsReader AReader = {}) : FReader(std::move(AReader)) {}
  TAccessGate(const TAccessGate&) = delete;
  TAccessGate& operator=(const TAccessGate&) = delete;

  /// False when an "Authorization" header names a scheme other than "Basic" (any case): such a
  /// request is closed without an answer.
  static bool SchemeAccepted(const TWebRequest& ARequest);

  /// The decisions about ARequest, which must outlive the result.
  TRequestAccess Check(const TWebRequest& ARequest);

  /// True once a request has reached a handler that lifts the latch: from then on, in an
  /// installation without a user, no request needs an Authorization header.
  bool SkipAuthorization() const { return FSkipAuthorization.load(std::memory_order_relaxed); }

 private:
  friend class TRequestAccess;
  TAccessSettingsReader FReader;
  TLoginThrottle FThrottle;
  TDerivationLimit FDerivations;
  // Goes from false to true once and never back; a request at the same moment may still be
  // checked, which is harmless.
  std::atomic<bool> FSkipAuthorization{false};
};

}  // namespace fb
