#pragma once

// Failed logins slow their sender down, and password derivations are rationed for the whole
// service.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fb {

/// The address under which the throttle and the derivation limit count a peer's logins: the
/// address part of "address:port" or "[v6 address]:port", except that every loopback address
/// (127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6) is the one kLoopbackPeer, since a program
/// on this computer may send from any of them.
std::string ThrottleAddressOf(std::string_view APeer);

/// True when AAddress (without brackets or port) is a loopback IP address: 127.0.0.0/8, ::1, or
/// 127.0.0.0/8 mapped into IPv6.
bool IsLoopbackAddress(std::string_view AAddress);

/// What ThrottleAddressOf gives for every loopback peer.
inline constexpr std::string_view kLoopbackPeer = "this computer";

/// Failed logins per peer address (ThrottleAddressOf) and user name: after kFreeFailures
/// refusals, each within a minute of the one before, logins from that address as that user are
/// refused for a time that starts at a second and doubles with each further refusal, up to a
/// minute. Only a quiet minute forgets them: an accepted login does not, since another program
/// behind the same address (every program on this computer) would get its free tries back with
/// each login of the till. Logins under way count too: once the free tries are used up, one
/// login at a time is checked, so that parallel guesses cannot pass together when a wait ends.
/// (Guesses at the configured user's password are slowed whatever other names a client tries as
/// well.)
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kMaxWait{60};

  /// Whole seconds a login from AAddress as AUser must still wait; 0 when it may be tried now.
  /// For extension: no caller in this program; the gate asks Begin; the tests ask this.
  int RetryAfter(std::string_view AAddress, std::string_view AUser,
                 TClock::time_point ANow = TClock::now());
  /// Begins a login from AAddress as AUser: 0 when it may be checked now, and then it is under
  /// way until Failed or Ended; else the whole seconds to wait, with AOneAtATime true when the
  /// cause is another login of the same kind under way rather than a wait.
  int Begin(std::string_view AAddress, std::string_view AUser, bool& AOneAtATime,
            TClock::time_point ANow = TClock::now());
  /// Counts a refusal (and ends the login under way, if any); the seconds of the wait it starts,
  /// 0 when it starts none.
  int Failed(std::string_view AAddress, std::string_view AUser,
             TClock::time_point ANow = TClock::now());
  /// Ends a login under way without a refusal: accepted, or not checked.
  void Ended(std::string_view AAddress, std::string_view AUser);

 private:
  struct TRecord {
    int Failures = 0;
    int UnderWay = 0;
    TClock::time_point LastFailure;
    TClock::time_point BlockedUntil;
    std::chrono::seconds NextWait{1};
  };
  // True when the record's failures lie a quiet minute back.
  static bool Forgotten(const TRecord& ARecord, TClock::time_point ANow);
  void Prune(TClock::time_point ANow);
  static std::string KeyOf(std::string_view AAddress, std::string_view AUser);

  std::mutex FLock;
  std::unordered_map<std::string, TRecord> FRecords;
};

/// Password derivations for the whole service, whoever asks: one may start every kInterval (about
/// ten a second), in the order asked, so that no mix of peers gets more checked. A login waits
/// for its turn at most kMaxWait; one that would wait longer, or whose peer has kPerPeer logins
/// waiting or deriving already, is refused at once, so that one peer cannot crowd out the rest.
class TDerivationLimit {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr std::chrono::milliseconds kMaxWait{2000};
  static constexpr int kPerPeer = 4;

  /// Reserves a derivation for APeer (a ThrottleAddressOf address): the time at which it may
  /// start, no later than ANow + kMaxWait; nothing when it is refused, with ARetryAfter set to
  /// the whole seconds after which a login may find a turn. A reservation ends with Release.
  std::optional<TClock::time_point> Reserve(std::string_view APeer, int& ARetryAfter,
                                            TClock::time_point ANow = TClock::now());
  /// Ends a reservation of APeer, once its derivation is done.
  void Release(std::string_view APeer);

 private:
  std::mutex FLock;
  TClock::time_point FNextStart{};
  std::unordered_map<std::string, int> FPending;
};

}  // namespace fb
