/*
 * Tests the request dispatch layer: the helpers that parse Basic credentials, match handler paths
 * and split query text, and then `TRequestPipeline` fed requests directly. The test handlers
 * register through `THandlerRegistry` in `SetUp` and unregister in `TearDown`. `Dispatch` builds a
 * new pipeline for each request, but every pipeline in one test shares the fixture's
 * `TAccessGate`. That gate holds the latch: until a lifting handler answers an authorized request,
 * each request needs credentials.
 */
#include "dispatch/RequestHandler.h"
#include "dispatch/RequestPipeline.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

// Encodes text as Base64 with the standard alphabet and "=" padding, so the tests can build
// Authorization headers from plain "user:password" text. Empty input skips the loop and both tail
// branches and yields "".
std::string Base64(std::string_view AText) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Handles only whole 3-byte groups; writing `i + 2 < size` instead of `i < size - 2` avoids an
  // unsigned underflow for inputs shorter than 2. For a 5-byte input, the loop runs once for bytes
  // 0..2 and leaves i at 3.
  for (; i + 2 < AText.size(); i += 3) {
    const unsigned v =
        (uint8_t(AText[i]) << 16) | (uint8_t(AText[i + 1]) << 8) | uint8_t(AText[i + 2]);
    // s takes the values 18, 12, 6 and 0, which cuts the 24-bit group into four 6-bit alphabet
    // indexes.
    for (int s = 18; s >= 0; s -= 6)
      out += kAlphabet[(v >> s) & 63];
  }
  // One byte is left over: its 8 bits fill two characters, and "==" pads the output to 4.
  if (i + 1 == AText.size()) {
    const unsigned v = uint8_t(AText[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == AText.size()) {
    // Two bytes are left over, as in the 5-byte case where i is 3: the 16 bits fill three
    // characters and one "=" pads.
    const unsigned v = (uint8_t(AText[i]) << 16) | (uint8_t(AText[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The table covers the rules shown: the scheme is case-sensitive here, the first colon splits user
// from password, extra blanks after the scheme are skipped, and missing padding is accepted.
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
    // Seeded so the test can check that a failed parse leaves both outputs as they were.
    std::string user = "untouched";
    std::string password = "untouched";
    EXPECT_EQ(ParseBasicAuthorization(c.Header, user, password), c.Parses);
    // On success the output must equal the expected user; on failure it must still be "untouched".
    EXPECT_EQ(user, c.Parses ? c.User : "untouched");
    EXPECT_EQ(password, c.Parses ? c.Password : "untouched");
  }
}

TEST(HandlerPaths, WholePathsAndFamiliesMatchWithoutRegardToCase) {
  const struct {
    const char* Request;
    const char* Handler;
    bool Matches;
  } cases[] = {
      {"/VIRAD/api/version", "/VIRAD/api/version", true},
      {"/virad/API/Version", "/VIRAD/api/version", true},
      {"/VIRAD/api/version/", "/VIRAD/api/version", false},
      {"/", "/", true},
      {"", "/", true},
      {"/VIRAD/api/jobs/sale-1", "/VIRAD/api/jobs/*", true},
      {"/virad/api/JOBS/Sale-1", "/VIRAD/api/jobs/*", true},
      {"/VIRAD/api/jobs/", "/VIRAD/api/jobs/*", true},
      {"/VIRAD/api/jobs/a/b", "/VIRAD/api/jobs/*", true},
      {"/VIRAD/api/jobs", "/VIRAD/api/jobs/*", false},
      {"/VIRAD/api/jobsx", "/VIRAD/api/jobs/*", false},
      {"/VIRAD/api/jobs/*", "/VIRAD/api/jobs/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathMatches(c.Request, c.Handler), c.Matches) << c.Request << " " << c.Handler;
}

// Items are separated by "&" and by unquoted blanks, and blanks around items are dropped. A
// double-quoted item keeps its "&", and a doubled quote inside it yields one quote. A trailing or
// doubled "&" produces an empty item; empty input produces none.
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

/// A handler that answers {"ok":"yes"} and records the user the pipeline logged in.
class TEchoHandler : public TRequestHandler {
 public:
  // Static, so the test can read it after the pipeline has made and dropped the handler instance.
  // `SetUp` resets it; `LastUser` is never reset.
  static inline int Calls = 0;
  static inline std::string LastUser;
  static std::string GetHandlerPath() { return "/test/echo"; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override {
    ++Calls;
    // Holds the user from the credentials, such as "u" from `Auth()`. Once the latch is lifted and
    // a request comes without credentials, it is empty.
    LastUser = AContext.LoginName;
    SetJsonAnswer(AResponse, "{\"ok\":\"yes\"}");
  }
};

/// A handler that lifts the latch, as the fiscal endpoints do.
class TLiftingHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/test/lift"; }
  // Returning true makes an authorized, successful request to this handler set the gate's
  // `SkipAuthorization`. `LiftLatch` depends on this.
  static bool SetsSkipAuthorization() { return true; }
  void Answer(const TRequestContext&, TWebResponse& AResponse) override {
    SetJsonAnswer(AResponse, "{}");
  }
};

/// A handler whose path lacks the leading "/": routes take it as if it had one.
class TBarePathHandler : public TRequestHandler {
 public:
  // Lacks the leading "/", yet `Route` still finds it under "/test/bare".
  static std::string GetHandlerPath() { return "test/bare"; }
  void Answer(const TRequestContext&, TWebResponse& AResponse) override {
    SetJsonAnswer(AResponse, "{\"bare\":true}");
  }
};

/// A handler for POST only.
class TPostOnlyHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/test/post"; }
  // Limits the handler to POST, so a GET to its path has no route and gets 400.
  static TMethodType GetHandlerMethodType() { return TMethodType::Post; }
  void Answer(const TRequestContext&, TWebResponse& AResponse) override {
    SetJsonAnswer(AResponse, "{\"posted\":true}");
  }
};

/// A family of resources: the rest of the path names one.
class TFamilyHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/test/jobs/*"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Get; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override {
    // `substr(11)` drops "/test/jobs/", which is 11 characters, and keeps the member's case.
    // "/TEST/JOBS/K-2" answers "K-2".
    SetJsonAnswer(AResponse, "\"" + AContext.Request.PathInfo().substr(11) + "\"");
  }
};

/// A handler that fails.
class TFailingHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/test/fail"; }
  // The message carries markup so the test can check that the 500 page escapes it.
  void Answer(const TRequestContext&, TWebResponse&) override { throw EError("boom <script>"); }
};

// The registry is reached only through static calls, so each test registers its classes at the
// start and removes them at the end; otherwise registrations would carry over into the next test.
class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // `TEchoHandler::Calls` is static, so it is reset before each test's registrations.
    TEchoHandler::Calls = 0;
    for (const auto& handlerClass : kClasses)
      THandlerRegistry::RegisterHandler(handlerClass);
  }
  void TearDown() override {
    for (const auto& handlerClass : kClasses)
      THandlerRegistry::UnregisterHandler(handlerClass);
  }

  /// Lifts the latch the way a client does: a request with credentials to a handler that lifts it.
  void LiftLatch() {
    // Uses credentials because the latch is still down; the second assertion shows that one
    // successful answer lifted it.
    ASSERT_EQ(Dispatch("GET", "/test/lift", Auth()).StatusCode(), 200);
    ASSERT_TRUE(FGate->SkipAuthorization());
  }

  // A new pipeline for each call, sharing `FGate`, so the latch stays lifted across calls in one
  // test but starts down in each new test.
  TWebResponse Dispatch(std::string AMethod, std::string APath, TWebRequest::THeaders AHeaders = {},
                        std::string ABody = {}) const {
    TRequestPipeline pipeline({.Gate = FGate});
    return pipeline
        .Answer(TWebRequest(std::move(AMethod), std::move(APath), "", std::move(AHeaders),
                            std::move(ABody)))
        .value();
  }

  // Credentials "u:p", which the echo handler records as the user "u".
  static TWebRequest::THeaders Auth() { return {{"Authorization", "Basic " + Base64("u:p")}}; }

  // The same array drives registration, unregistration and the registry-size check in
  // `RegistryFindsReplacesAndRoutes`.
  inline static const THandlerClass kClasses[] = {
      THandlerClass::Of<TEchoHandler>(),     THandlerClass::Of<TLiftingHandler>(),
      THandlerClass::Of<TBarePathHandler>(), THandlerClass::Of<TPostOnlyHandler>(),
      THandlerClass::Of<TFamilyHandler>(),   THandlerClass::Of<TFailingHandler>()};
  // A new gate for each fixture instance, so every test starts with the latch down.
  std::shared_ptr<TAccessGate> FGate = std::make_shared<TAccessGate>();
};

TEST_F(DispatchTest, RegistryFindsReplacesAndRoutes) {
  using TRegistry = THandlerRegistry;
  EXPECT_FALSE(TRegistry::FindHandlerClass(""));
  // `FindHandlerClass` compares the registered path exactly. `Route`, tested below, ignores case.
  EXPECT_FALSE(TRegistry::FindHandlerClass("/TEST/echo"));  // exact, case-sensitive
  EXPECT_EQ(TRegistry::FindHandlerClass("/test/echo"), THandlerClass::Of<TEchoHandler>());
  // After the null registration and the replacement below, the size is checked again and must be
  // unchanged.
  EXPECT_EQ(TRegistry::Classes().size(), std::size(kClasses));

  TRegistry::RegisterHandler({});  // the null class is ignored
  // A second class under the same path replaces the first.
  struct TOther : TEchoHandler {};
  // `TOther` inherits `TEchoHandler`'s path, so registering it replaces the echo handler instead
  // of adding an entry.
  TRegistry::RegisterHandler(THandlerClass::Of<TOther>());
  EXPECT_EQ(TRegistry::FindHandlerClass("/test/echo"), THandlerClass::Of<TOther>());
  EXPECT_EQ(TRegistry::Classes().size(), std::size(kClasses));

  const struct {
    const char* Method;
    const char* Path;
    THandlerClass Route;
  } routes[] = {
      {"GET", "/TEST/Echo", THandlerClass::Of<TOther>()},
      {"OPTIONS", "/test/echo", THandlerClass::Of<TOther>()},  // Any takes every method
      {"GET", "/test/echo/", {}},
      {"GET", "/test/post", {}},
      {"POST", "/test/post", THandlerClass::Of<TPostOnlyHandler>()},
      {"get", "/test/jobs/k", {}},  // method names are compared with case
      {"GET", "/test/jobs/k", THandlerClass::Of<TFamilyHandler>()},
      {"GET", "/test/bare", THandlerClass::Of<TBarePathHandler>()},
      {"GET", "/", {}},
      {"GET", "", {}},
  };
  // `Route` returns the null class when no handler matches the method and path.
  for (const auto& r : routes)
    EXPECT_EQ(TRegistry::Route(r.Method, r.Path), r.Route) << r.Method << " " << r.Path;
}

TEST_F(DispatchTest, AuthorizationIsRequiredUntilTheLatchIsSet) {
  TWebResponse refused = Dispatch("GET", "/test/echo");
  // Refused before any handler runs: no content type is set, and `Calls` stays 0.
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
  // Echo answered with credentials, but it does not lift the latch, so a request without
  // credentials is still refused.
  EXPECT_EQ(Dispatch("GET", "/test/echo").StatusCode(), 400);
  // Nor does a request to a lifting handler that fails its checks.
  EXPECT_EQ(Dispatch("GET", "/test/lift").StatusCode(), 400);
  EXPECT_FALSE(FGate->SkipAuthorization());

  LiftLatch();
  EXPECT_EQ(Dispatch("GET", "/test/echo").StatusCode(), 200);
  // Lifted: the request passes without credentials, and the recorded user is empty.
  EXPECT_EQ(TEchoHandler::LastUser, "");
}

// The body is parsed as JSON only when the type is exactly "application/json" or that type with ";
// charset=utf-8". Other spellings, other parameters, other types and a missing type skip the
// check. An empty body under the JSON type passes.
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
    // A case with an empty type sends no Content-Type header at all.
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
  // Path matching ignores case but not a trailing "/". The error text escapes each "/" as "\/".
  const TWebResponse trailing = Dispatch("GET", "/test/echo/");
  EXPECT_EQ(trailing.StatusCode(), 400);
  EXPECT_EQ(trailing.Content(),
            R"({"errorMessage":"Bad request. Resource '\/test\/echo\/' is unavailable"})");
  EXPECT_EQ(Dispatch("GET", "/test/post").StatusCode(), 400);      // POST only
  EXPECT_EQ(Dispatch("OPTIONS", "/test/echo").StatusCode(), 200);  // the echo answers any method
  const TWebResponse root = Dispatch("GET", "/");
  EXPECT_EQ(root.Content(), R"({"errorMessage":"Bad request. Resource '\/' is unavailable"})");
  // An unmatched path still gets the CORS origin header and nothing else.
  EXPECT_EQ(root.CustomHeaders(), (TWebResponse::THeaders{{"Access-Control-Allow-Origin", "*"}}));
}

TEST_F(DispatchTest, AFamilyHandlerTakesEveryMember) {
  LiftLatch();
  EXPECT_EQ(Dispatch("GET", "/test/jobs/k-1").Content(), R"("k-1")");
  EXPECT_EQ(Dispatch("GET", "/TEST/JOBS/K-2").Content(), R"("K-2")");
  // The family handler is GET only.
  EXPECT_EQ(Dispatch("POST", "/test/jobs/k-1").StatusCode(), 400);
}

// Runs with the latch down and without credentials. A non-blank Access-Control-Request-Method
// marks a pre-flight, which is answered before authorization and routing. The requested headers
// are echoed back with a max age of 600.
TEST_F(DispatchTest, PreflightIsAnsweredWithoutAHandler) {
  const TWebResponse preflight =
      Dispatch("OPTIONS", "/anything",
               {{"Access-Control-Request-Method", "POST"},
                {"Access-Control-Request-Headers", "content-type, authorization"}});
  EXPECT_EQ(preflight.StatusCode(), 200);
  EXPECT_EQ(preflight.Content(), "");
  EXPECT_EQ(preflight.CustomHeaders(),
            (TWebResponse::THeaders{{"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Allow-Headers", "content-type, authorization"},
                                    {"Access-Control-Max-Age", "600"}}));

  // Only blanks in the method header: no pre-flight, so the fallback answers.
  EXPECT_EQ(
      Dispatch("OPTIONS", "/anything", {{"Access-Control-Request-Method", "  "}}).StatusCode(),
      400);
  // A handler's path with the header gets the empty pre-flight answer instead of the handler's.
  const TWebResponse instead =
      Dispatch("GET", "/test/echo", {{"Access-Control-Request-Method", "GET"}});
  // The pre-flight answer replaces the handler's: content is empty and the handler never ran.
  EXPECT_EQ(instead.Content(), "");
  EXPECT_EQ(TEchoHandler::Calls, 0);
  // No Access-Control-Request-Headers was sent, so no Allow-Headers header is added.
  EXPECT_EQ(instead.CustomHeaders().size(), 2u);  // the origin and the time to keep it
}

TEST_F(DispatchTest, AnErrorBecomesTheEscapedErrorPage) {
  LiftLatch();
  const TWebResponse response = Dispatch("GET", "/test/fail");
  // The exception becomes a 500 HTML page. The message's "<" and ">" are escaped, and the request
  // path appears in italics.
  EXPECT_EQ(response.StatusCode(), 500);
  EXPECT_EQ(response.Content(),
            "<html><body><h1>Internal Application Error</h1>\r\n<p>boom &lt;script&gt;\r\n"
            "<p><hr width=\"100%\"><i>/test/fail</i></body></html>");
  // Even the error page carries the CORS origin header, placed first.
  EXPECT_EQ(response.CustomHeaders().front().first, "Access-Control-Allow-Origin");
}

}  // namespace
}  // namespace fb
