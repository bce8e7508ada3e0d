#include "access/AccessGate.h"

#include "access/PasswordHash.h"
#include "platform/Asio.h"
#include "platform/Base64.h"
#include "platform/Log.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <optional>
#include <thread>

namespace fb {

namespace {

constexpr std::string_view kBasicScheme = "Basic ";
// A header value shown in an answer or the log is cut to this many bytes.
constexpr size_t kMaxShownBytes = 200;

// The name or address of a "Host" value or list item: without its port and the brackets around
// an IPv6 address, and without a final "." (a fully qualified name).
std::string_view HostPart(std::string_view AHost) {
  if (!AHost.empty() && AHost.front() == '[') {
    const size_t close = AHost.find(']');
    return close == std::string_view::npos ? AHost : AHost.substr(1, close - 1);
  }
  const size_t colon = AHost.find(':');
  // More than one colon: an IPv6 address without brackets, taken whole.
  if (colon != std::string_view::npos && AHost.find(':', colon + 1) == std::string_view::npos)
    AHost = AHost.substr(0, colon);
  if (AHost.size() > 1 && AHost.back() == '.')
    AHost.remove_suffix(1);
  return AHost;
}

std::optional<asio::ip::address> AddressIn(std::string_view AText) {
  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(AText), error);
  if (error)
    return std::nullopt;
  return address;
}

// True when AName (with AAddress, its reading as an IP address) is an item of the
// comma-separated AList: addresses compared as addresses, names without regard to ASCII case;
// with AStarMatches, "*" matches everything.
bool HostInList(std::string_view AName, const std::optional<asio::ip::address>& AAddress,
                std::string_view AList, bool AStarMatches) {
  for (const std::string_view item : ListItems(AList, ',')) {
    if (item == "*" && AStarMatches)
      return true;
    const std::string_view itemName = HostPart(item);
    const std::optional<asio::ip::address> itemAddress =
        AAddress ? AddressIn(itemName) : std::nullopt;
    if (AAddress && itemAddress ? *AAddress == *itemAddress : SameTextAscii(itemName, AName))
      return true;
  }
  return false;
}

// The fields of a line about a login that was refused or not checked.
TLogRecord LoginRecord(std::string_view APeer) {
  TLogRecord record;
  record.Level = TLogLevel::Warning;
  record.Event = "login";
  record.Peer = APeer;
  return record;
}

}  // namespace

bool TAccessSettings::IsOpen() const {
  const std::string_view origins = TrimControl(AllowedOrigins);
  return User.empty() && (origins.empty() || origins == "*");
}

bool HostIsThisComputer(std::string_view AHost, std::string_view AComputerName,
                        std::string_view ABind, std::string_view AAllowedHosts) {
  const std::string_view name = HostPart(TrimControl(AHost));
  if (name.empty())
    return false;
  const std::optional<asio::ip::address> address = AddressIn(name);
  if (address && IsLoopbackAddress(name))
    return true;
  if (SameTextAscii(name, "localhost") ||
      (!AComputerName.empty() && SameTextAscii(name, AComputerName)))
    return true;
  // A listener on every address is bound to each of this computer's; an address (unlike a name)
  // cannot be pointed elsewhere by a page's author.
  if (address && TrimControl(ABind).empty())
    return true;
  return HostInList(name, address, ABind, false) || HostInList(name, address, AAllowedHosts, true);
}

std::string ShownHeaderValue(std::string_view AValue) {
  const std::string_view value = TrimControl(AValue);
  if (value.size() <= kMaxShownBytes)
    return std::string(value);
  return std::string(value.substr(0, kMaxShownBytes)) + "...";
}

bool OriginInList(std::string_view AOrigin, std::string_view AList) {
  for (const std::string_view entry : ListItems(AList, ',')) {
    if (entry == "*" || SameTextAscii(entry, AOrigin))
      return true;
  }
  return false;
}

bool ParseBasicAuthorization(std::string_view AAuthorization, std::string& AUser,
                             std::string& APassword) {
  if (!AAuthorization.starts_with(kBasicScheme))
    return false;
  const std::string_view encoded = AAuthorization.substr(kBasicScheme.size());
  if (encoded.empty())
    return false;
  // Credentials are UTF-8 text; invalid sequences are replaced rather than passed on.
  const std::string decoded = Utf16ToUtf8(Utf8ToUtf16(DecodeBase64(encoded)));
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

bool TRequestAccess::HostAllowed() const {
  if (FSettings.IsOpen())
    return true;
  const std::string host = FRequest->GetFieldByName("Host");
  // Every browser sends the name it asked for; a program that sends none is no rebound page.
  if (TrimControl(host).empty())
    return true;
  return HostIsThisComputer(host, ComputerName(), FSettings.Bind, FSettings.AllowedHosts);
}

bool TRequestAccess::CredentialsRequired() const {
  return !FSettings.User.empty() || !FGate->SkipAuthorization();
}

bool TRequestAccess::CredentialsAccepted(std::string_view AUser, std::string_view APassword) const {
  FLoginWait = 0;
  FLoginsBusy = false;
  if (FSettings.User.empty())
    return true;
  TLoginThrottle& throttle = FGate->FThrottle;
  const std::string address = ThrottleAddressOf(FRequest->RemoteAddr());
  FLoginWait = throttle.Begin(address, AUser, FLoginsBusy);
  if (FLoginWait > 0)
    return false;
  // Ends the login under way, unless a refusal was counted.
  struct TUnderWay {
    TLoginThrottle& Throttle;
    const std::string& Address;
    std::string_view User;
    bool Counted = false;
    ~TUnderWay() {
      if (!Counted)
        Throttle.Ended(Address, User);
    }
  } underWay{throttle, address, AUser};
  if (CredentialsRemembered(AUser, APassword, FSettings.User, FSettings.PasswordHash))
    return true;
  // A derivation takes its turn under the service's limit, or the login is not checked now.
  TDerivationLimit& limit = FGate->FDerivations;
  int retryAfter = 0;
  const auto start = limit.Reserve(address, retryAfter);
  if (!start) {
    FLoginWait = retryAfter;
    FLoginsBusy = true;
    if (LogEnabled()) {
      LogLine(LoginRecord(FRequest->RemoteAddr()),
              {FRequest->RemoteAddr(), " login as \"", AUser,
               "\" not checked: more logins to check than the service checks in ",
               std::to_string(TDerivationLimit::kMaxWait.count() / 1000), " s"});
    }
    return false;
  }
  struct TRelease {
    TDerivationLimit& Limit;
    const std::string& Address;
    ~TRelease() { Limit.Release(Address); }
  } release{limit, address};
  std::this_thread::sleep_until(*start);
  if (CredentialsMatch(AUser, APassword, FSettings.User, FSettings.PasswordHash))
    return true;
  underWay.Counted = true;
  const int wait = throttle.Failed(address, AUser);
  if (LogEnabled()) {
    std::string line =
        FRequest->RemoteAddr() + " credentials refused for user \"" + std::string(AUser) + "\"";
    if (wait > 0) {
      line += "; its logins from " + address;
      if (address == kLoopbackPeer)
        line += " (every loopback address)";
      line += " refused for " + std::to_string(wait) + " s";
    }
    LogLine(LoginRecord(FRequest->RemoteAddr()), {line});
  }
  return false;
}

TLoginOutcome TRequestAccess::Login(TCredentials& ACredentials) const {
  if (!CredentialsRequired())
    return TLoginOutcome::Accepted;
  TCredentials credentials;
  if (!ParseBasicAuthorization(FRequest->GetFieldByName("Authorization"), credentials.User,
                               credentials.Password))
    return TLoginOutcome::Refused;
  if (!CredentialsAccepted(credentials.User, credentials.Password))
    return FLoginWait > 0 ? TLoginOutcome::MustWait : TLoginOutcome::Refused;
  ACredentials = std::move(credentials);
  return TLoginOutcome::Accepted;
}

void TRequestAccess::HandlerAdmitted(bool ALiftsLatch) const {
  if (ALiftsLatch)
    FGate->FSkipAuthorization.store(true, std::memory_order_relaxed);
}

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
  return TRequestAccess(*this, ARequest, FReader ? FReader() : TAccessSettings());
}

}  // namespace fb
