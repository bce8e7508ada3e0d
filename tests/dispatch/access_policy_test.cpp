// The web module and the handler base with an access policy: the module asks it about each
// request's origin before any handler runs, and the handler base about the credentials of every
// request once the policy names a user, whatever SkipAuthorization says.

#include "dispatch/KRWSWebModule.h"
#include "dispatch/zbWebServiceHandlerUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fb {
namespace {

/// A handler that counts its calls.
class TCountingHandler : public TzbWebServiceHandler {
 public:
  // Static, read across every dispatch of a test and reset to zero in SetUp.
  static inline int Calls = 0;
  static std::string GetHandlerPath() { return "/policy/count"; }
  bool HandleRequest(const TWebRequest&, TWebResponse& AResponse) override {
    ++Calls;
    AResponse.SetContent("{}");
    return true;
  }
};

/// A policy held in memory, recording the questions it is asked.
class TMemoryPolicy : public TAccessPolicy {
 public:
  std::string User;  // empty: no user required
  std::string Password;
  std::set<std::string> Origins;
  // Mutable so the const overrides can log each question in order, for the tests to compare with
  // an expected list.
  mutable std::vector<std::string> Questions;

  bool UserRequired() const override { return !User.empty(); }
  // Logs the pair before comparing, so a refused pair is recorded too; both must equal the fields
  // exactly.
  bool CredentialsAccepted(std::string_view AUser, std::string_view APassword) const override {
    Questions.push_back("credentials " + std::string(AUser) + ":" + std::string(APassword));
    return AUser == User && APassword == Password;
  }
  // Matches whole origins from the set only; a request that never reaches this leaves no entry.
  bool OriginAllowed(std::string_view AOrigin) const override {
    Questions.push_back("origin " + std::string(AOrigin));
    return Origins.count(std::string(AOrigin)) > 0;
  }
};

class AccessPolicyTest : public testing::Test {
 protected:
  void SetUp() override {
    // SkipAuthorization lives outside the fixture and outlives a test, so it is lowered here and
    // again in TearDown to keep one test's latch from reaching the next.
    SkipAuthorization = false;
    TCountingHandler::Calls = 0;
    TzbWebServiceHandlerRegistry::RegisterHandler(
        TzbWebServiceHandlerClass::Of<TCountingHandler>());
  }
  void TearDown() override {
    TzbWebServiceHandlerRegistry::UnregisterHandler(
        TzbWebServiceHandlerClass::Of<TCountingHandler>());
    SkipAuthorization = false;
  }
  TWebResponse Dispatch(TWebRequest::THeaders AHeaders, std::string AMethod = "GET") const {
    // A fresh module for each request, all sharing FPolicy, so Questions accumulates across
    // dispatches while nothing else carries over.
    TWSWebModule module(FPolicy);
    TWebResponse response;
    module.DispatchRequest(
        TWebRequest(std::move(AMethod), "/policy/count", "", std::move(AHeaders), ""), response);
    return response;
  }

  std::shared_ptr<TMemoryPolicy> FPolicy = std::make_shared<TMemoryPolicy>();
};

// "Basic " and the Base64 form of the text.
std::string Basic(std::string_view AText) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  // Each group of up to three bytes is packed into 24 bits, missing bytes as zero, and gives
  // count+1 characters, then '=' padding; for "a", 0x61 becomes 0x610000, whose top six-bit fields
  // are 24 and 16, "YQ", then "==".
  for (size_t i = 0; i < AText.size(); i += 3) {
    uint32_t group = 0;
    const size_t count = std::min<size_t>(3, AText.size() - i);
    for (size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < count ? static_cast<unsigned char>(AText[i + j]) : 0u);
    for (size_t j = 0; j < 4; ++j)
      out += j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return out;
}

TEST_F(AccessPolicyTest, OriginsOutsideThePolicyGetA403BeforeAnyHandler) {
  FPolicy->Origins = {"https://shop.example"};
  // With the latch up and no user named, requests need no Authorization, so the status shows only
  // the origin rule.
  SkipAuthorization = true;
  struct TCase {
    TWebRequest::THeaders Headers;
    std::string Method;
    int Status;
    bool Cors;
  };
  const TCase cases[] = {
      {{}, "GET", 200, true},  // no Origin header: not asked
      {{{"Origin", ""}}, "GET", 200, true},
      {{{"Origin", "https://shop.example"}}, "GET", 200, true},
      {{{"Origin", "https://evil.example"}}, "GET", 403, false},
      {{{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}},
       "OPTIONS",
       403,
       false},
      {{{"Origin", "https://shop.example"}, {"Access-Control-Request-Method", "GET"}},
       "OPTIONS",
       200,
       true},
  };
  int calls = 0;
  for (const auto& test : cases) {
    const TWebResponse response = Dispatch(test.Headers, test.Method);
    EXPECT_EQ(response.StatusCode(), test.Status);
    // Only the first custom header is checked; a refused request must carry none.
    const bool cors = !response.CustomHeaders().empty() &&
                      response.CustomHeaders().front().first == "Access-Control-Allow-Origin";
    EXPECT_EQ(cors, test.Cors);
    if (test.Status == 403) {
      EXPECT_EQ(response.Content(), R"({"errorMessage":"Origin not allowed"})");
      EXPECT_TRUE(response.CustomHeaders().empty());
    } else if (test.Method == "GET") {
      ++calls;
    }
    // The handler runs only for allowed GETs; the allowed preflight gets 200 without reaching it.
    EXPECT_EQ(TCountingHandler::Calls, calls);
  }
  // Neither the missing nor the empty Origin reaches the policy, while both preflights are asked
  // like plain requests.
  const std::vector<std::string> asked = {
      "origin https://shop.example", "origin https://evil.example", "origin https://evil.example",
      "origin https://shop.example"};
  EXPECT_EQ(FPolicy->Questions, asked);
}

TEST_F(AccessPolicyTest, ARequiredUserIsCheckedEvenAfterTheLatch) {
  FPolicy->User = "anna";
  FPolicy->Password = "s3cret";
  // Both latch states must give the same answers once a user is named.
  for (const bool latch : {false, true}) {
    SCOPED_TRACE(latch);
    SkipAuthorization = latch;
    FPolicy->Questions.clear();
    // No header, and a text without a colon, fail before the policy is asked, as the list below
    // shows.
    EXPECT_EQ(Dispatch({}).StatusCode(), 400);
    EXPECT_EQ(Dispatch({{"Authorization", Basic("anna")}}).StatusCode(), 400);  // no colon
    EXPECT_EQ(Dispatch({{"Authorization", Basic("anna:wrong")}}).StatusCode(), 400);
    const TWebResponse refused = Dispatch({{"Authorization", Basic("bob:s3cret")}});
    EXPECT_EQ(refused.StatusCode(), 400);
    EXPECT_EQ(refused.Content(), R"({"errorMessage":"Bad request. Authorization Required"})");
    EXPECT_EQ(Dispatch({{"Authorization", Basic("anna:s3cret")}}).StatusCode(), 200);
    // Only credentials that parse are handed to the policy.
    const std::vector<std::string> asked = {"credentials anna:wrong", "credentials bob:s3cret",
                                            "credentials anna:s3cret"};
    EXPECT_EQ(FPolicy->Questions, asked);
  }
  // One successful request for each latch state.
  EXPECT_EQ(TCountingHandler::Calls, 2);
}

TEST_F(AccessPolicyTest, APolicyWithoutAUserKeepsTheOpenRules) {
  EXPECT_EQ(Dispatch({}).StatusCode(), 400);
  EXPECT_EQ(Dispatch({{"Authorization", Basic("any:thing")}}).StatusCode(), 200);
  SkipAuthorization = true;
  EXPECT_EQ(Dispatch({}).StatusCode(), 200);
  // With no Origin and no user named, the policy is never asked.
  EXPECT_TRUE(FPolicy->Questions.empty());
}

}  // namespace
}  // namespace fb
