// The access gate in the request pipeline: the origin rule before any handler
// runs, the credentials of every request once a user is configured
// (whatever the latch says), the latch itself, and one reading of the settings per request.

#include "access/AccessGate.h"
#include "access/PasswordHash.h"
#include "dispatch/RequestHandler.h"
#include "dispatch/RequestPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fb {
namespace {

/// A handler that counts its calls and lifts the latch, as the fiscal endpoints do.
class TCountingHandler : public TRequestHandler {
 public:
  static inline int Calls = 0;
  static std::string GetHandlerPath() { return "/gate/count"; }
  static bool SetsSkipAuthorization() { return true; }
  void Answer(const TRequestContext&, TWebResponse& AResponse) override {
    ++Calls;
    SetJsonAnswer(AResponse, "{}");
  }
};

class AccessGateTest : public testing::Test {
 protected:
  void SetUp() override {
    TCountingHandler::Calls = 0;
    THandlerRegistry::RegisterHandler(THandlerClass::Of<TCountingHandler>());
  }
  void TearDown() override {
    THandlerRegistry::UnregisterHandler(THandlerClass::Of<TCountingHandler>());
  }

  TWebResponse Dispatch(TWebRequest::THeaders AHeaders, std::string AMethod = "GET") const {
    TRequestPipeline pipeline({.Gate = FGate});
    return pipeline
        .Answer(TWebRequest(std::move(AMethod), "/gate/count", "", std::move(AHeaders), ""))
        .value();
  }

  TAccessSettings FSettings;
  int FReads = 0;
  std::shared_ptr<TAccessGate> FGate = std::make_shared<TAccessGate>([this] {
    ++FReads;
    return FSettings;
  });
};

// "Basic " and the Base64 form of the text.
std::string Basic(std::string_view AText) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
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

TEST_F(AccessGateTest, OriginsOutsideTheSettingsGetA403BeforeAnyHandler) {
  FSettings.AllowedOrigins = "https://shop.example";
  struct TCase {
    TWebRequest::THeaders Headers;
    std::string Method;
    int Status;
    bool Cors;
  };
  const std::string auth = Basic("u:p");
  const TCase cases[] = {
      {{{"Authorization", auth}}, "GET", 200, true},  // no Origin header: allowed
      {{{"Origin", ""}, {"Authorization", auth}}, "GET", 200, true},
      {{{"Origin", "https://shop.example"}, {"Authorization", auth}}, "GET", 200, true},
      {{{"Origin", "https://evil.example"}, {"Authorization", auth}}, "GET", 403, false},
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
    const bool cors = !response.CustomHeaders().empty() &&
                      response.CustomHeaders().front().first == "Access-Control-Allow-Origin";
    EXPECT_EQ(cors, test.Cors);
    if (test.Status == 403) {
      // The refused origin is named, so that it can be copied into the settings.
      EXPECT_EQ(response.Content(),
                R"({"errorMessage":"Origin not allowed: https:\/\/evil.example"})");
      EXPECT_TRUE(response.CustomHeaders().empty());
    } else if (test.Method == "GET") {
      ++calls;
    }
    EXPECT_EQ(TCountingHandler::Calls, calls);
  }
  // Each request, whatever its answer, read the settings once.
  EXPECT_EQ(FReads, static_cast<int>(std::size(cases)));
}

TEST_F(AccessGateTest, AClosedInstallationAnswersOnlyToItsOwnHostNames) {
  const std::string auth = Basic("u:p");
  struct TCase {
    const char* Host;  // empty: no "Host" header
    bool Closed;
    int Status;
  };
  const TCase cases[] = {
      {"localhost:8080", true, 200},
      {"127.0.0.1:8080", true, 200},
      {"", true, 200},  // a program, not a page
      {"attacker.example:8080", true, 403},
      {"attacker.example:8080", false, 200},  // an open installation stays as it was
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Host);
    FSettings.AllowedOrigins = test.Closed ? "https://shop.example" : "";
    TWebRequest::THeaders headers = {{"Authorization", auth}};
    if (*test.Host)
      headers.emplace_back("Host", test.Host);
    const TWebResponse response = Dispatch(headers);
    EXPECT_EQ(response.StatusCode(), test.Status);
    if (test.Status == 403) {
      EXPECT_EQ(response.Content(),
                R"({"errorMessage":"Host attacker.example:8080 is not this computer's"})");
      EXPECT_TRUE(response.CustomHeaders().empty());
    }
  }
  // A Host from outside is cut and escaped before it is shown.
  FSettings.AllowedOrigins = "https://shop.example";
  const TWebResponse crafted =
      Dispatch({{"Host", "\"evil\"" + std::string(300, 'x')}, {"Authorization", auth}});
  EXPECT_EQ(crafted.StatusCode(), 403);
  EXPECT_EQ(crafted.Content(), R"({"errorMessage":"Host \"evil\")" + std::string(194, 'x') +
                                   R"(... is not this computer's"})");
}

TEST_F(AccessGateTest, AConfiguredUserIsCheckedEvenAfterTheLatch) {
  FSettings.User = "anna";
  FSettings.PasswordHash = MakePasswordHash("s3cret", 1000);
  for (const bool latchLifted : {false, true}) {
    SCOPED_TRACE(latchLifted);
    EXPECT_EQ(FGate->SkipAuthorization(), latchLifted);
    EXPECT_EQ(Dispatch({}).StatusCode(), 400);
    EXPECT_EQ(Dispatch({{"Authorization", Basic("anna")}}).StatusCode(), 400);  // no colon
    EXPECT_EQ(Dispatch({{"Authorization", Basic("anna:wrong")}}).StatusCode(), 400);
    const TWebResponse refused = Dispatch({{"Authorization", Basic("bob:s3cret")}});
    EXPECT_EQ(refused.StatusCode(), 400);
    EXPECT_EQ(refused.Content(), R"({"errorMessage":"Bad request. Authorization Required"})");
    EXPECT_EQ(Dispatch({{"Authorization", Basic("anna:s3cret")}}).StatusCode(), 200);
  }
  EXPECT_EQ(TCountingHandler::Calls, 2);
}

TEST_F(AccessGateTest, WithoutAUserAnyCredentialsPassUntilTheLatchLifts) {
  EXPECT_EQ(Dispatch({}).StatusCode(), 400);
  EXPECT_FALSE(FGate->SkipAuthorization());
  EXPECT_EQ(Dispatch({{"Authorization", Basic("any:thing")}}).StatusCode(), 200);
  EXPECT_TRUE(FGate->SkipAuthorization());
  EXPECT_EQ(Dispatch({}).StatusCode(), 200);
  // A second gate has a latch of its own.
  const TAccessGate other;
  EXPECT_FALSE(other.SkipAuthorization());
}

}  // namespace
}  // namespace fb
