// The information endpoints, the Authorization latch and the request pipeline's answers, through
// the real program over loopback.

#include "support/TestHttp.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fb::test {
namespace {

/// One running program per test, started with "-start" on a free port.
class InfoTest : public testing::Test {
 protected:
  // Only the port is set, so the program runs with every other setting at its default.
  void SetUp() override {
    FPort = FreePort();
    FProcess.WriteSettings(ServiceSettings({"Port=" + std::to_string(FPort)}));
    FProcess.Start({"-start"});
    // The banner naming the port and the "->" prompt mark the program as ready for requests.
    ASSERT_TRUE(FProcess.WaitForOutput("port " + std::to_string(FPort) + "\r\n->"));
  }
  void TearDown() override {
    // The program is stopped through its console, and a clean stop must give exit code 0.
    FProcess.Send("exit\n");
    EXPECT_EQ(FProcess.Wait(), 0);
  }

  using THeaders = std::vector<std::pair<std::string, std::string>>;
  const THeaders kAuth = {{"Authorization", "Basic YW5uYTpzZWNyZXQ="}};  // anna:secret

  // Sends a GET with no body, carrying only the headers given.
  TTestReply Get(std::string_view APath, const THeaders& AHeaders = {}) {
    return Request(FPort, "GET", APath, AHeaders);
  }
  uint16_t FPort = 0;
  TServerProcess FProcess;
};

TEST_F(InfoTest, VersionNeedsAuthorizationUntilAMachineNameRequest) {
  const TTestReply refused = Get("/VIRAD/api/version");
  // The refusal is a 400, not a 401: a JSON body under a text/html content type and with no
  // Content-Encoding, unlike the 200 answers.
  EXPECT_EQ(refused.Status, 400);
  EXPECT_EQ(refused.Body, R"({"errorMessage":"Bad request. Authorization Required"})");
  EXPECT_EQ(refused.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_FALSE(refused.HasHeader("Content-Encoding"));

  const TTestReply answered = Get("/VIRAD/api/version", kAuth);
  EXPECT_EQ(answered.Status, 200);
  EXPECT_EQ(answered.Body, R"({"version":"1.0"})");
  // A version request does not lift the check.
  EXPECT_EQ(Get("/VIRAD/api/version").Status, 400);

  // The machine name request itself is still checked; answering it lifts the check for good.
  EXPECT_EQ(Get("/VIRAD/api/getMachineName").Status, 400);
  // The buffer is zeroed and gethostname gets one byte less, so the name always ends in a
  // terminating zero even when truncated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const TTestReply name = Get("/VIRAD/api/getMachineName", kAuth);
  EXPECT_EQ(name.Status, 200);
  EXPECT_EQ(name.Body, std::string(R"({"machineName":")") + host + "\"}");

  // From here on this program answers without credentials; each test gets a fresh program from
  // SetUp, so the latch starts down again.
  EXPECT_EQ(Get("/VIRAD/api/version").Status, 200);
}

TEST_F(InfoTest, AnswerHeadersAreExact) {
  // Lifts the latch first, so the raw request without Authorization is answered.
  Get("/VIRAD/api/getMachineName", kAuth);
  // Path matching ignores case, and the query string is dropped.
  const TTestReply reply = SendRaw(FPort, "GET /virad/API/Version?x=1 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(reply.Status, 200);
  EXPECT_TRUE(reply.Raw.starts_with("HTTP/1.1 200 OK\r\n")) << reply.Raw;
  EXPECT_EQ(reply.Body, R"({"version":"1.0"})");
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  EXPECT_EQ(reply.Header("Content-Encoding"), "utf-8");
  // 17 is the byte length of {"version":"1.0"}.
  EXPECT_EQ(reply.Header("Content-Length"), "17");
  EXPECT_EQ(reply.Header("Connection"), "close");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(reply.Header("Date").ends_with(" GMT"));
  EXPECT_FALSE(reply.HasHeader("Server"));
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.Header("Content-Security-Policy"), "default-src 'none'; frame-ancestors 'none'");
}

TEST_F(InfoTest, UnknownRoutesAndWrongMethodsGetTheFallback) {
  // The latch is lifted so each case reaches route matching instead of the Authorization refusal.
  Get("/VIRAD/api/getMachineName", kAuth);
  struct TCase {
    std::string Method;
    std::string Path;
    std::string Named;
  };
  // Only the exact path with the right method matches: a trailing slash, a wrong method or a
  // partial name each falls to the fallback. The named resource is the decoded path, with slashes
  // escaped as \/.
  const TCase cases[] = {
      {"GET", "/VIRAD/api/version/", R"(\/VIRAD\/api\/version\/)"},
      {"POST", "/VIRAD/api/version", R"(\/VIRAD\/api\/version)"},
      {"GET", "/VIRAD/api/fiscPrinterRequest", R"(\/VIRAD\/api\/fiscPrinterRequest)"},
      {"GET", "/", R"(\/)"},
      {"OPTIONS", "/VIRAD/api/vers", R"(\/VIRAD\/api\/vers)"},
      // Markup in the address comes back as JSON escapes, never as markup.
      {"GET", "/%3Cimg%20src=x%20onerror=alert(1)%3E&",
       R"(\/\u003cimg src=x onerror=alert(1)\u003e\u0026)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.Path);
    const TTestReply reply = Request(FPort, c.Method, c.Path);
    EXPECT_EQ(reply.Status, 400);
    EXPECT_EQ(reply.Body,
              R"({"errorMessage":"Bad request. Resource ')" + c.Named + R"(' is unavailable"})");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.Header("Content-Security-Policy"),
              "default-src 'none'; frame-ancestors 'none'");
  }
}

TEST_F(InfoTest, PreflightNeedsNoAuthorization) {
  // No Authorization is sent and the latch is still down, yet the pre-flight is answered with 200.
  const TTestReply reply =
      Request(FPort, "OPTIONS", "/VIRAD/api/fiscPrinterRequest",
              {{"Origin", "http://shop.example"},
               {"Access-Control-Request-Method", "POST"},
               {"Access-Control-Request-Headers", "content-type, authorization"}});
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  // The requested headers are echoed back as they were asked.
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"), "content-type, authorization");
  EXPECT_EQ(reply.Header("Content-Length"), "0");
  // Kept by the browser for ten minutes: the page's next calls need no pre-flight.
  EXPECT_EQ(reply.Header("Access-Control-Max-Age"), "600");
  // Without the private-network request header, no private-network permission is given.
  EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Private-Network"));
}

TEST_F(InfoTest, PreflightOfAPublicPageMayReachThisComputer) {
  // Older releases of Chromium-based browsers ask with the private-network header, newer drafts
  // with the local-network one; each is answered in its own words.
  const struct {
    const char* Asked;
    const char* Allowed;
  } forms[] = {{"Access-Control-Request-Private-Network", "Access-Control-Allow-Private-Network"},
               {"Access-Control-Request-Local-Network", "Access-Control-Allow-Local-Network"}};
  for (const auto& form : forms) {
    const TTestReply reply = Request(FPort, "OPTIONS", "/VIRAD/api/version",
                                     {{"Origin", "https://shop.example"},
                                      {"Access-Control-Request-Method", "GET"},
                                      {form.Asked, "true"}});
    EXPECT_EQ(reply.Status, 200) << form.Asked;
    EXPECT_EQ(reply.Header(form.Allowed), "true") << form.Asked;
  }
  // Only "true" asks.
  const TTestReply other = Request(FPort, "OPTIONS", "/VIRAD/api/version",
                                   {{"Access-Control-Request-Method", "GET"},
                                    {"Access-Control-Request-Private-Network", "false"}});
  EXPECT_FALSE(other.HasHeader("Access-Control-Allow-Private-Network"));
}

TEST_F(InfoTest, HeadAnswersWithoutABody) {
  const TTestReply reply = SendRaw(FPort, "HEAD /VIRAD/api/version HTTP/1.1\r\nHost: h\r\n\r\n");
  // No Authorization is sent and the latch is down, so the answer is a 400; because the method is
  // HEAD, its body is empty.
  EXPECT_EQ(reply.Status, 400);
  EXPECT_EQ(reply.Body, "");
}

}  // namespace
}  // namespace fb::test
