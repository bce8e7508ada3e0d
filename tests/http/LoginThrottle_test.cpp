// Failed logins slow a peer down: free tries, then waits that double up to a minute, forgotten
// after a quiet minute or an accepted login, counted per address and user name.

#include "http/AccessGate.h"
#include "http/PasswordHash.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

using std::chrono::seconds;
using TClock = TLoginThrottle::TClock;

TEST(LoginThrottle, WaitsStartAfterTheFreeTriesAndDoubleUpToAMinute) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  for (int i = 1; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), 0) << i;
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now), 0) << i;
  }
  const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (const int wait : expected) {
    EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), wait);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now), wait);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now + seconds(wait) - seconds(1)), 1);
    now += seconds(wait);
    EXPECT_EQ(throttle.RetryAfter("10.0.0.1", "anna", now), 0);
  }
  // Others are not slowed: another address, another name.
  EXPECT_EQ(throttle.Failed("10.0.0.2", "anna", now), 0);
  EXPECT_EQ(throttle.Failed("10.0.0.1", "bob", now), 0);

  // A quiet minute starts afresh.
  now += TLoginThrottle::kWindow;
  EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), 0);

  // So does an accepted login.
  for (int i = 1; i < TLoginThrottle::kFreeFailures; ++i)
    throttle.Failed("10.0.0.3", "anna", now);
  throttle.Succeeded("10.0.0.3", "anna");
  EXPECT_EQ(throttle.Failed("10.0.0.3", "anna", now), 0);
}

TEST(LoginThrottle, CredentialsAreRememberedOnlyWhenAccepted) {
  const std::string hash = MakePasswordHash("s3cret", 1000);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(CredentialsMatch("anna", "s3cret", "anna", hash));
    EXPECT_FALSE(CredentialsMatch("bob", "s3cret", "anna", hash));  // the right password alone
    EXPECT_FALSE(CredentialsMatch("anna", "s3cret2", "anna", hash));
    EXPECT_FALSE(CredentialsMatch("anna", "s3cret", "anna", "no hash"));
  }
}

}  // namespace
}  // namespace fb
