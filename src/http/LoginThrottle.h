#pragma once

// Failed logins slow their sender down.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fb {

/// Failed logins per peer address and user name: after kFreeFailures refusals, each within a
/// minute of the one before, logins from that address as that user are refused for a time that
/// starts at a second and doubles with each further refusal, up to a minute. An accepted login
/// forgets them. (Guesses at the configured user's password are slowed whatever other names a
/// client tries as well.)
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kMaxWait{60};

  /// Whole seconds a login from AAddress as AUser must still wait; 0 when it may be tried now.
  int RetryAfter(std::string_view AAddress, std::string_view AUser,
                 TClock::time_point ANow = TClock::now());
  /// Counts a refusal; the seconds of the wait it starts, 0 when it starts none.
  int Failed(std::string_view AAddress, std::string_view AUser,
             TClock::time_point ANow = TClock::now());
  /// Forgets the refusals of AUser from AAddress.
  void Succeeded(std::string_view AAddress, std::string_view AUser);

 private:
  struct TRecord {
    int Failures = 0;
    TClock::time_point LastFailure;
    TClock::time_point BlockedUntil;
    std::chrono::seconds NextWait{1};
  };
  void Prune(TClock::time_point ANow);
  static std::string KeyOf(std::string_view AAddress, std::string_view AUser);

  std::mutex FLock;
  std::unordered_map<std::string, TRecord> FRecords;
};

}  // namespace fb
