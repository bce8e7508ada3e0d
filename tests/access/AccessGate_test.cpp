// The access gate's own rules: the Authorization scheme, the origin list, the Host of a closed
// installation, failed logins that slow a peer down (free tries, then waits that double up to a
// minute, forgotten after a quiet minute, counted per address, every loopback address as one, and
// user name), and the service's limit of password derivations.

#include "access/AccessGate.h"
#include "access/LoginThrottle.h"
#include "access/PasswordHash.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

using std::chrono::seconds;
using TClock = TLoginThrottle::TClock;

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
  EXPECT_TRUE(TAccessGate::SchemeAccepted(TWebRequest("GET", "/", "", {}, "")));
}

TEST(AccessGate, OriginInListComparesEachEntryWhole) {
  struct TCase {
    const char* Origin;
    const char* List;
    bool Allowed;
  };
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

  // An accepted login does not: another program behind the address would get its free tries
  // back with each of the till's logins.
  bool oneAtATime = false;
  for (int i = 1; i < TLoginThrottle::kFreeFailures; ++i)
    throttle.Failed("10.0.0.3", "anna", now);
  ASSERT_EQ(throttle.Begin("10.0.0.3", "anna", oneAtATime, now), 0);
  throttle.Ended("10.0.0.3", "anna");
  EXPECT_EQ(throttle.Failed("10.0.0.3", "anna", now), 1);
}

TEST(LoginThrottle, OnceTheFreeTriesAreUsedOneLoginAtATimeIsChecked) {
  TLoginThrottle throttle;
  const TClock::time_point now{};
  bool oneAtATime = false;
  // Parallel logins may use the free tries, no more.
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now), 0) << i;
    EXPECT_FALSE(oneAtATime);
  }
  EXPECT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now), 1);
  EXPECT_TRUE(oneAtATime);
  // Other names and addresses are not held up.
  EXPECT_EQ(throttle.Begin("10.0.0.1", "bob", oneAtATime, now), 0);
  EXPECT_EQ(throttle.Begin("10.0.0.2", "anna", oneAtATime, now), 0);
  // Four refused, one accepted: the fifth refusal starts the first wait.
  for (int i = 1; i < TLoginThrottle::kFreeFailures; ++i)
    EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), 0);
  throttle.Ended("10.0.0.1", "anna");
  ASSERT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now), 0);
  EXPECT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now), 1);  // one is under way
  EXPECT_TRUE(oneAtATime);
  EXPECT_EQ(throttle.Failed("10.0.0.1", "anna", now), 1);
  EXPECT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now), 1);  // the wait
  EXPECT_FALSE(oneAtATime);
  EXPECT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now + seconds(1)), 0);
  EXPECT_EQ(throttle.Begin("10.0.0.1", "anna", oneAtATime, now + seconds(1)), 1);
  EXPECT_TRUE(oneAtATime);
}

TEST(LoginThrottle, EveryLoopbackPeerCountsAsOneAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.1:50312", kLoopbackPeer},
      {"127.45.6.7:1", kLoopbackPeer},
      {"127.255.255.254:65535", kLoopbackPeer},
      {"[::1]:8080", kLoopbackPeer},
      {"[::ffff:127.3.2.1]:8080", kLoopbackPeer},
      {"10.0.0.1:50312", "10.0.0.1"},
      {"128.0.0.1:5", "128.0.0.1"},
      {"[fe80::1]:5", "fe80::1"},
      {"[::ffff:10.0.0.1]:5", "::ffff:10.0.0.1"},
      {"", ""},
  };
  for (const auto& [peer, address] : cases)
    EXPECT_EQ(ThrottleAddressOf(peer), address) << peer;
}

TEST(DerivationLimit, TurnsComeInOrderTenASecondAndNoPeerHoldsMoreThanItsShare) {
  using std::chrono::milliseconds;
  TDerivationLimit limit;
  const TClock::time_point now{};
  int retryAfter = 0;
  // Peers one after another: turns 100 ms apart, up to the longest wait.
  const int turns = static_cast<int>(TDerivationLimit::kMaxWait / TDerivationLimit::kInterval) + 1;
  for (int i = 0; i < turns; ++i) {
    const auto start = limit.Reserve("10.0.0." + std::to_string(i), retryAfter, now);
    ASSERT_TRUE(start) << i;
    EXPECT_EQ(*start, now + i * TDerivationLimit::kInterval);
  }
  // The next would wait too long: refused at once, told when a turn is near enough again.
  EXPECT_FALSE(limit.Reserve("10.0.1.1", retryAfter, now));
  EXPECT_EQ(retryAfter, 1);
  EXPECT_FALSE(limit.Reserve("10.0.1.1", retryAfter, now + milliseconds(50)));
  const auto later = limit.Reserve("10.0.1.1", retryAfter, now + seconds(retryAfter));
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, now + turns * TDerivationLimit::kInterval);

  // One peer holds at most kPerPeer turns at once, whoever else waits; a release frees one.
  TDerivationLimit fresh;
  for (int i = 0; i < TDerivationLimit::kPerPeer; ++i)
    EXPECT_TRUE(fresh.Reserve(kLoopbackPeer, retryAfter, now)) << i;
  EXPECT_FALSE(fresh.Reserve(kLoopbackPeer, retryAfter, now));
  EXPECT_GE(retryAfter, 1);
  EXPECT_TRUE(fresh.Reserve("10.0.0.1", retryAfter, now));
  fresh.Release(kLoopbackPeer);
  EXPECT_TRUE(fresh.Reserve(kLoopbackPeer, retryAfter, now));
}

TEST(AccessGate, HostMustNameThisComputer) {
  struct TCase {
    const char* Host;
    const char* Bind;
    const char* AllowedHosts;
    bool Allowed;
  };
  const TCase cases[] = {
      {"127.0.0.1:8080", "", "", true},
      {"127.9.9.9", "127.0.0.1", "", true},
      {"[::1]:8080", "127.0.0.1", "", true},
      {"[::ffff:127.0.0.1]:8080", "127.0.0.1", "", true},
      {"localhost:8080", "127.0.0.1", "", true},
      {"LocalHost.", "127.0.0.1", "", true},
      {"Till-1:8080", "127.0.0.1", "", true},
      {"till-1.", "127.0.0.1", "", true},
      {"attacker.example:8080", "", "", false},
      {"attacker.example", "127.0.0.1", "", false},
      {"localhost.attacker.example", "", "", false},
      {"till-1.attacker.example", "", "", false},
      {"192.168.1.5:8080", "", "", true},            // every address is bound
      {"192.168.1.5:8080", "127.0.0.1", "", false},  // not bound there
      {"192.168.1.5:8080", "127.0.0.1, 192.168.1.5", "", true},
      {"[fe80::2]:80", "[fe80::2]", "", true},
      {"pos.shop.lan:8080", "pos.shop.lan", "", true},
      {"POS.shop.lan", "127.0.0.1", " a.example , pos.shop.lan ", true},
      {"pos.shop.lan", "127.0.0.1", "pos.shop.lan:9000", true},
      {"other.shop.lan", "127.0.0.1", "pos.shop.lan", false},
      {"anything.example", "127.0.0.1", "*", true},
      {"", "", "", false},
      {":8080", "", "", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(HostIsThisComputer(test.Host, "till-1", test.Bind, test.AllowedHosts), test.Allowed)
        << test.Host << " with Bind=" << test.Bind << " AllowedHosts=" << test.AllowedHosts;
  }
}

TEST(AccessGate, ShownHeaderValuesAreTrimmedAndCut) {
  EXPECT_EQ(ShownHeaderValue(" https://shop.example\t"), "https://shop.example");
  const std::string longValue(500, 'x');
  EXPECT_EQ(ShownHeaderValue(longValue), std::string(200, 'x') + "...");
}

TEST(PasswordHash, RandomPasswordsAreLongGroupedAndNeverTheSame) {
  const std::string first = MakeRandomPassword();
  const std::string second = MakeRandomPassword();
  EXPECT_NE(first, second);
  for (const std::string& password : {first, second}) {
    ASSERT_EQ(password.size(), 39u) << password;  // 32 characters of 5 bits: 160 bits
    for (size_t i = 0; i < password.size(); ++i) {
      const char c = password[i];
      if (i % 5 == 4)
        EXPECT_EQ(c, '-') << password;
      else
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << password;
    }
  }
}

TEST(LoginThrottle, CredentialsAreRememberedOnlyWhenAccepted) {
  const std::string hash = MakePasswordHash("s3cret", 1000);
  EXPECT_FALSE(CredentialsRemembered("anna", "s3cret", "anna", hash));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(CredentialsMatch("anna", "s3cret", "anna", hash));
    EXPECT_TRUE(CredentialsRemembered("anna", "s3cret", "anna", hash));
    EXPECT_FALSE(CredentialsRemembered("anna", "s3cret2", "anna", hash));
    EXPECT_FALSE(CredentialsMatch("bob", "s3cret", "anna", hash));  // the right password alone
    EXPECT_FALSE(CredentialsMatch("anna", "s3cret2", "anna", hash));
    EXPECT_FALSE(CredentialsMatch("anna", "s3cret", "anna", "no hash"));
  }
}

}  // namespace
}  // namespace fb
