// The request pipeline behind a real listener: requests beyond the limit of those answered at
// once, and the Authorization schemes that close a connection without an answer.

#include "dispatch/RequestHandler.h"
#include "dispatch/RequestPipeline.h"
#include "http/HttpListener.h"
#include "http/TestApplication.h"
#include "support/TestHttp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

/// Where the held requests wait; reset by each test.
std::shared_ptr<TGate> HoldGate;

/// "/pipeline/hold" waits at the gate, then answers {}; "/pipeline/echo" answers {} at once.
class THoldHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/pipeline/hold"; }
  void Answer(const TRequestContext&, TWebResponse& AResponse) override {
    HoldGate->Enter();
    SetJsonAnswer(AResponse, "{}");
  }
};

class TEchoHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/pipeline/echo"; }
  void Answer(const TRequestContext&, TWebResponse& AResponse) override {
    SetJsonAnswer(AResponse, "{}");
  }
};

class PipelineListenerTest : public testing::Test {
 protected:
  PipelineListenerTest() {
    HoldGate = std::make_shared<TGate>();
    THandlerRegistry::RegisterHandler(THandlerClass::Of<THoldHandler>());
    THandlerRegistry::RegisterHandler(THandlerClass::Of<TEchoHandler>());
    FListener.SetDefaultPort(FPort);
    FListener.Activate();
  }
  ~PipelineListenerTest() override {
    HoldGate->Open();
    FListener.Deactivate();
    THandlerRegistry::UnregisterHandler(THandlerClass::Of<THoldHandler>());
    THandlerRegistry::UnregisterHandler(THandlerClass::Of<TEchoHandler>());
  }

  // An open installation whose latch is lifted: no request needs credentials.
  std::shared_ptr<TAccessGate> FGate = std::make_shared<TAccessGate>();
  TRequestPipeline FPipeline{{.Gate = FGate}};
  THttpListener FListener{FPipeline};
  uint16_t FPort = FreePort();
};

const TWebRequest::THeaders kCredentials = {{"Authorization", "Basic dXNlcjpwdw=="}};

TEST_F(PipelineListenerTest, RequestBeyond32AtOnceGets500AndThePlacesAreFreedAgain) {
  constexpr int kBusy = TRequestPipeline::kMaxRequests;
  std::vector<TTestReply> held(kBusy);
  std::vector<std::thread> clients;
  for (int i = 0; i < kBusy; ++i) {
    clients.emplace_back(
        [&, i] { held[i] = Request(FPort, "GET", "/pipeline/hold", kCredentials); });
  }
  ASSERT_TRUE(HoldGate->WaitEntered(kBusy));

  const auto refused = Request(FPort, "GET", "/pipeline/echo", kCredentials);
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(refused.Body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_EQ(refused.Header("Content-Type"), "text/html; charset=ISO-8859-1");
  EXPECT_FALSE(refused.HasHeader("Access-Control-Allow-Origin"));

  HoldGate->Open();
  for (auto& client : clients)
    client.join();
  for (const auto& reply : held) {
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "{}");
  }
  // Every place is free again.
  for (int i = 0; i < kBusy + 1; ++i)
    EXPECT_EQ(Request(FPort, "GET", "/pipeline/echo", kCredentials).Status, 200);
}

TEST_F(PipelineListenerTest, NonBasicAuthorizationClosesWithoutAnswer) {
  struct TCase {
    const char* Value;
    bool Served;
  };
  const TCase cases[] = {
      {"Bearer abc", false},        {"Digest username=\"a\"", false}, {"NTLM", false},
      {"Basic dXNlcjpwdw==", true}, {"basic dXNlcjpwdw==", true},     {"BASIC dXNlcjpwdw==", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    const auto reply = Request(FPort, "GET", "/pipeline/echo", {{"Authorization", c.Value}});
    // Answered (400 for credentials that do not parse as "Basic "'s) or closed without a byte.
    EXPECT_EQ(reply.Status != 0, c.Served);
    if (!c.Served) {
      EXPECT_EQ(reply.Raw, "");
    }
    EXPECT_FALSE(reply.TimedOut);
  }
}

}  // namespace
}  // namespace fb::test
