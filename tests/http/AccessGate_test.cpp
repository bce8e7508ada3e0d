// The access gate's own rules: the Authorization scheme, the origin list, and failed logins that
// slow a peer down (free tries, then waits that double up to a minute, forgotten after a quiet
// minute or an accepted login, counted per address and user name).

#include "http/AccessGate.h"
#include "http/LoginThrottle.h"
#include "http/PasswordHash.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

using std::chrono::seconds;
using TClock = TLoginThrottle::TClock;

// The scheme word is matched in any case and only whole, followed by a space or the end, so
// "Basicx y" fails; an empty value passes, and only a named other scheme is refused.
TEST(AccessGate, OnlyTheBasicSchemeIsAccepted) {
  const std::pair<std::string_view, bool> cases[] = {{"Basic dXNlcjpwdw==", true},
                                                     {"basic x", true},
                                                     {"BASIC", true},
                                                     {"", true},
                                                     {"Bearer x", false},
                                                     {"Digest username=a", false},
                                                     {"Basicx y", false},
                                                     {"NTLM", false}};
  for (const auto& [value, accepted] : cases) {
    const TWebRequest request("GET", "/", "", {{"authorization", std::string(value)}}, "");
    EXPECT_EQ(TAccessGate::SchemeAccepted(request), accepted) << value;
  }
  // A request with no authorization header at all passes, like the empty value.
  EXPECT_TRUE(TAccessGate::SchemeAccepted(TWebRequest("GET", "/", "", {}, "")));
}

TEST(AccessGate, OriginInListComparesEachEntryWhole) {
  struct TCase {
    const char* Origin;
    const char* List;
    bool Allowed;
  };
  // Entries are split at commas and trimmed, "*" admits any origin, and case is ignored; otherwise
  // the origin must equal a whole entry, so a port, a longer host or another scheme is no match.
  // "null" passes only when listed, and the empty entries from ",," or a trailing comma match
  // nothing, not even an empty origin.
  const TCase cases[] = {
      {"https://shop.example", "*", true},
      {"https://shop.example", "https://shop.example", true},
      {"https://shop.example", " http://a.example , https://shop.example ", true},
      {"https://SHOP.example", "https://shop.example", true},
      {"https://shop.example", "https://shop.example:8443", false},
      {"https://shop.example.evil", "https://shop.example", false},
      {"http://shop.example", "https://shop.example", false},
      {"null", "https://shop.example", false},
      {"null", "null", true},
      {"https://shop.example", ",,", false},
      {"", "https://shop.example,", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(OriginInList(test.Origin, test.List), test.Allowed)
        << test.Origin << " in " << test.List;
  }
}

TEST(LoginThrottle, WaitsStartAfterTheFreeTriesAndDoubleUpToAMinute) {
  TLoginThrottle throttle;
  // The throttle is handed the time on each call, so a clock that starts at its zero point steps
  // through the waits without sleeping.
  TClock::time_point now{};
  for (int i = 1; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), 0) << i;
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now), 0) << i;
  }
  // The failure after the free ones waits 1 s and each further one doubles the wait; after 32 the
  // doubling to 64 is capped at 60, and it stays there.
  const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (const int wait : expected) {
    EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), wait);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now), wait);
    // One second short of the end the throttle still asks for a whole second; at the end it asks
    // for none.
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now + seconds(wait) - seconds(1)), 1);
    now += seconds(wait);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now), 0);
  }
  // Others are not slowed: another address, another name.
  EXPECT_EQ(throttle.Failed("10.0.0.2", "anna", now), 0);
  // The count belongs to the pair of address and name, so changing either one alone starts with no
  // count.
  EXPECT_EQ(throttle.Failed("10.0.0.1", "bob", now), 0);

  // A quiet minute starts afresh.
  now += TLoginThrottle::kWindow;
  EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), 0);

  // So does an accepted login.
  for (int i = 1; i < TLoginThrottle::kFreeFailures; ++i)
    throttle.Failed("10.0.0.3", "anna", now);
  // Succeeded takes no time. After kFreeFailures - 1 failures it clears the pair, so the next
  // failure is free instead of bringing the first wait.
  throttle.Succeeded("10.0.0.3", "anna");
  EXPECT_EQ(throttle.Failed("10.0.0.3", "anna", now), 0);
}

TEST(LoginThrottle, CredentialsAreRememberedOnlyWhenAccepted) {
  const std::string hash = MakePasswordHash("s3cret", 1000);
  // Each check runs twice, so a repeated call must give the same answers.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(CredentialsMatch("anna", "s3cret", "anna", hash));
    EXPECT_FALSE(CredentialsMatch("bob", "s3cret", "anna", hash));  // the right password alone
    EXPECT_FALSE(CredentialsMatch("anna", "s3cret2", "anna", hash));
    // A stored value that is no hash from MakePasswordHash matches no password.
    EXPECT_FALSE(CredentialsMatch("anna", "s3cret", "anna", "no hash"));
  }
}

}  // namespace
}  // namespace fb
