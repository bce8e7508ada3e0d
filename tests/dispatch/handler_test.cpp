#include "dispatch/KRWSWebModule.h"
#include "dispatch/zbWebServiceHandlerUtils.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

std::string Base64(std::string_view AText) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < AText.size(); i += 3) {
    const unsigned v =
        (uint8_t(AText[i]) << 16) | (uint8_t(AText[i + 1]) << 8) | uint8_t(AText[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == AText.size()) {
    const unsigned v = uint8_t(AText[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == AText.size()) {
    const unsigned v = (uint8_t(AText[i]) << 16) | (uint8_t(AText[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

TEST(ParseAuthorization, AcceptsBasicCredentialsThatHoldAColon) {
  struct TCase {
    std::string Header;
    bool Parses;
    std::string User;
    std::string Password;
  };
  const TCase cases[] = {
      {"Basic " + Base64("anna:secret"), true, "anna", "secret"},
      {"Basic " + Base64(":"), true, "", ""},
      {"Basic " + Base64("anna:pa:ss"), true, "anna", "pa:ss"},
      {"Basic " + Base64("annasecret"), false, "", ""},
      {"Basic ", false, "", ""},
      {"basic " + Base64("anna:secret"), false, "", ""},
      {"Basic  " + Base64("anna:secret"), true, "anna", "secret"},  // blanks are skipped
      {"Basic YW5uYTpzZWNyZXQ", true, "anna", "secret"},            // padding removed
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Header);
    TzbWebServiceHandler handler;
    std::string user = "untouched";
    std::string password = "untouched";
    EXPECT_EQ(handler.ParseAuthorization(c.Header, user, password), c.Parses);
    EXPECT_EQ(user, c.Parses ? c.User : "untouched");
    EXPECT_EQ(password, c.Parses ? c.Password : "untouched");
  }
}

TEST(SplitQuery, FollowsTheDelimitedTextRules) {
  using TItems = std::vector<std::string>;
  const std::pair<std::string, TItems> cases[] = {
      {"", {}},
      {"a=1&b=2", {"a=1", "b=2"}},
      {"a=1&", {"a=1", ""}},
      {"a&&b", {"a", "", "b"}},
      {"a b&c", {"a", "b", "c"}},
      {"  a  &  b  ", {"a", "b"}},
      {"\"x&y\"&z", {"x&y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  for (const auto& [query, items] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(SplitQuery(query), items);
  }
}

/// A handler that answers {"ok":"yes"} and records what the base prepared.
class TEchoHandler : public TzbWebServiceHandler {
 public:
  static inline int Calls = 0;
  static inline std::string LastUser;
  static std::string GetHandlerPath() { return "/test/echo"; }
  bool HandleRequest(const TWebRequest&, TWebResponse& AResponse) override {
    ++Calls;
    LastUser = FLoginName;
    AResponse.SetContent("{\"ok\":\"yes\"}");
    return true;
  }
};

/// A handler that lifts the latch, as the fiscal endpoints do.
class TLiftingHandler : public TzbWebServiceHandler {
 public:
  static std::string GetHandlerPath() { return "/test/lift"; }
  static bool SetsSkipAuthorization() { return true; }
  bool HandleRequest(const TWebRequest&, TWebResponse& AResponse) override {
    AResponse.SetContent("{}");
    return true;
  }
};

/// A handler whose path lacks the leading "/": its action's path gets one, and the action still
/// reaches it.
class TBarePathHandler : public TzbWebServiceHandler {
 public:
  static std::string GetHandlerPath() { return "test/bare"; }
  bool HandleRequest(const TWebRequest&, TWebResponse& AResponse) override {
    AResponse.SetContent("{\"bare\":true}");
    return true;
  }
};

/// A handler that declines every request.
class TDecliningHandler : public TzbWebServiceHandler {
 public:
  static std::string GetHandlerPath() { return "/test/decline"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Post; }
  bool HandleRequest(const TWebRequest&, TWebResponse& AResponse) override {
    AResponse.SetContent("not used");
    return false;
  }
};

/// A handler that fails.
class TFailingHandler : public TzbWebServiceHandler {
 public:
  static std::string GetHandlerPath() { return "/test/fail"; }
  bool HandleRequest(const TWebRequest&, TWebResponse&) override { throw EError("boom <script>"); }
};

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    TEchoHandler::Calls = 0;
    for (const auto& handlerClass : kClasses)
      TzbWebServiceHandlerRegistry::RegisterHandler(handlerClass);
  }
  void TearDown() override {
    for (const auto& handlerClass : kClasses)
      TzbWebServiceHandlerRegistry::UnregisterHandler(handlerClass);
  }

  /// Lifts the latch the way a client does: a request with credentials to a handler that lifts it.
  void LiftLatch() {
    ASSERT_EQ(Dispatch("GET", "/test/lift", Auth()).StatusCode(), 200);
    ASSERT_TRUE(FGate->SkipAuthorization());
  }

  TWebResponse Dispatch(std::string AMethod, std::string APath, TWebRequest::THeaders AHeaders = {},
                        std::string ABody = {}) const {
    TWSWebModule module(FGate);
    TWebResponse response;
    module.DispatchRequest(TWebRequest(std::move(AMethod), std::move(APath), "",
                                       std::move(AHeaders), std::move(ABody)),
                           response);
    return response;
  }

  static TWebRequest::THeaders Auth() { return {{"Authorization", "Basic " + Base64("u:p")}}; }

  inline static const TzbWebServiceHandlerClass kClasses[] = {
      TzbWebServiceHandlerClass::Of<TEchoHandler>(),
      TzbWebServiceHandlerClass::Of<TLiftingHandler>(),
      TzbWebServiceHandlerClass::Of<TBarePathHandler>(),
      TzbWebServiceHandlerClass::Of<TDecliningHandler>(),
      TzbWebServiceHandlerClass::Of<TFailingHandler>()};
  std::shared_ptr<TAccessGate> FGate = std::make_shared<TAccessGate>();
};

TEST_F(DispatchTest, RegistryFindsCreatesReplacesAndEnumerates) {
  using TRegistry = TzbWebServiceHandlerRegistry;
  EXPECT_FALSE(TRegistry::FindHandlerClass(""));
  EXPECT_FALSE(TRegistry::FindHandlerClass("/TEST/echo"));  // exact, case-sensitive
  EXPECT_EQ(TRegistry::FindHandlerClass("/test/echo"),
            TzbWebServiceHandlerClass::Of<TEchoHandler>());
  EXPECT_EQ(TRegistry::CreateHandler("/nothing"), nullptr);
  ASSERT_NE(TRegistry::CreateHandler("/test/echo"), nullptr);

  TRegistry::RegisterHandler({});  // the null class is ignored
  // A second class under the same path replaces the first.
  struct TOther : TEchoHandler {};
  TRegistry::RegisterHandler(TzbWebServiceHandlerClass::Of<TOther>());
  EXPECT_EQ(TRegistry::FindHandlerClass("/test/echo"), TzbWebServiceHandlerClass::Of<TOther>());

  int visits = 0;
  TRegistry::EnumHandlers([&](const TzbWebServiceHandlerClass&, bool& ACancel) {
    ++visits;
    ACancel = true;
  });
  EXPECT_EQ(visits, 1);
  visits = 0;
  TRegistry::EnumHandlers([&](const TzbWebServiceHandlerClass&, bool&) { ++visits; });
  EXPECT_EQ(visits, 5);
}

TEST_F(DispatchTest, AuthorizationIsRequiredUntilTheLatchIsSet) {
  TWebResponse refused = Dispatch("GET", "/test/echo");
  EXPECT_EQ(refused.StatusCode(), 400);
  EXPECT_EQ(refused.Content(), R"({"errorMessage":"Bad request. Authorization Required"})");
  EXPECT_EQ(refused.ContentType(), "");
  EXPECT_EQ(TEchoHandler::Calls, 0);

  TWebResponse answered = Dispatch("GET", "/test/echo", Auth());
  EXPECT_EQ(answered.StatusCode(), 200);
  EXPECT_EQ(answered.ContentType(), "application/json");
  EXPECT_EQ(answered.ContentEncoding(), "utf-8");
  EXPECT_EQ(TEchoHandler::LastUser, "u");
  // A handler that does not lift the latch leaves it down, however often it answers.
  EXPECT_FALSE(FGate->SkipAuthorization());
  EXPECT_EQ(Dispatch("GET", "/test/echo").StatusCode(), 400);
  // Nor does a request to a lifting handler that fails its checks.
  EXPECT_EQ(Dispatch("GET", "/test/lift").StatusCode(), 400);
  EXPECT_FALSE(FGate->SkipAuthorization());

  LiftLatch();
  EXPECT_EQ(Dispatch("GET", "/test/echo").StatusCode(), 200);
  EXPECT_EQ(TEchoHandler::LastUser, "");
}

TEST_F(DispatchTest, JsonBodiesAreCheckedOnlyForTheJsonContentType) {
  LiftLatch();
  struct TCase {
    std::string ContentType;
    std::string Body;
    int Status;
  };
  const TCase cases[] = {
      {"application/json; charset=utf-8", R"({"a":)", 400},
      {"application/json", "", 200},  // an empty text reads as the empty string
      {"application/json", R"({"a":1})", 200},
      {"text/plain", R"({"a":)", 200},
      {"", R"({"a":)", 200},
      {"Application/JSON", R"({"a":)", 200},
      {"application/json; x=1", R"({"a":)", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ContentType + " " + c.Body);
    TWebRequest::THeaders headers;
    if (!c.ContentType.empty())
      headers.emplace_back("Content-Type", c.ContentType);
    const TWebResponse response = Dispatch("POST", "/test/echo", headers, c.Body);
    EXPECT_EQ(response.StatusCode(), c.Status);
    if (c.Status == 400) {
      EXPECT_EQ(response.Content(), R"({"errorMessage":"Bad request. Content incorrect."})");
    }
  }
}

TEST_F(DispatchTest, RoutesByPathWithoutCaseAndByMethod) {
  LiftLatch();
  EXPECT_EQ(Dispatch("GET", "/TEST/Echo").StatusCode(), 200);
  const TWebResponse trailing = Dispatch("GET", "/test/echo/");
  EXPECT_EQ(trailing.StatusCode(), 400);
  EXPECT_EQ(trailing.Content(),
            R"({"errorMessage":"Bad request. Resource '\/test\/echo\/' is unavailable"})");
  EXPECT_EQ(Dispatch("GET", "/test/decline").StatusCode(), 400);   // POST only
  EXPECT_EQ(Dispatch("OPTIONS", "/test/echo").StatusCode(), 200);  // the echo answers any method
  const TWebResponse root = Dispatch("GET", "/");
  EXPECT_EQ(root.Content(), R"({"errorMessage":"Bad request. Resource '\/' is unavailable"})");
  EXPECT_EQ(root.CustomHeaders(), (TWebResponse::THeaders{{"Access-Control-Allow-Origin", "*"}}));
}

TEST_F(DispatchTest, AnActionReachesItsOwnClassWhateverItsPath) {
  LiftLatch();
  const TWebResponse response = Dispatch("GET", "/test/bare");
  EXPECT_EQ(response.StatusCode(), 200);
  EXPECT_EQ(response.Content(), R"({"bare":true})");
}

TEST_F(DispatchTest, DecliningHandlerGetsTheFallbackAnswer) {
  LiftLatch();
  const TWebResponse response = Dispatch("POST", "/test/decline");
  EXPECT_EQ(response.StatusCode(), 400);
  EXPECT_EQ(response.Content(),
            R"({"errorMessage":"Bad request. Resource '\/test\/decline' is unavailable"})");
}

TEST_F(DispatchTest, PreflightIsAnsweredWithoutAHandler) {
  const TWebResponse preflight =
      Dispatch("OPTIONS", "/anything",
               {{"Access-Control-Request-Method", "POST"},
                {"Access-Control-Request-Headers", "content-type, authorization"}});
  EXPECT_EQ(preflight.StatusCode(), 200);
  EXPECT_EQ(preflight.Content(), "");
  EXPECT_EQ(
      preflight.CustomHeaders(),
      (TWebResponse::THeaders{{"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Headers", "content-type, authorization"}}));

  // Only blanks in the method header: no pre-flight, so the fallback answers.
  EXPECT_EQ(
      Dispatch("OPTIONS", "/anything", {{"Access-Control-Request-Method", "  "}}).StatusCode(),
      400);
  // A handler's path with the header gets the empty pre-flight answer instead of the handler's.
  const TWebResponse instead =
      Dispatch("GET", "/test/echo", {{"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(instead.Content(), "");
  EXPECT_EQ(TEchoHandler::Calls, 0);
  EXPECT_EQ(instead.CustomHeaders().size(), 1u);
}

TEST_F(DispatchTest, AnErrorBecomesTheEscapedErrorPage) {
  LiftLatch();
  const TWebResponse response = Dispatch("GET", "/test/fail");
  EXPECT_EQ(response.StatusCode(), 500);
  EXPECT_EQ(response.Content(),
            "<html><body><h1>Internal Application Error</h1>\r\n<p>boom &lt;script&gt;\r\n"
            "<p><hr width=\"100%\"><i>/test/fail</i></body></html>");
  EXPECT_EQ(response.CustomHeaders().front().first, "Access-Control-Allow-Origin");
}

}  // namespace
}  // namespace fb
