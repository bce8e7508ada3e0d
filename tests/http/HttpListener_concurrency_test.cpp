#include "http/HttpListener.h"
#include "http/TestModule.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace fb::test {
namespace {

using THttpListenerConcurrencyTest = TListenerFixture;

/// A scheduler that counts the worker threads it starts.
class TCountingScheduler : public TSchedulerOfThread {
 public:
  explicit TCountingScheduler(std::atomic<int>& AStarted) : FStarted(AStarted) {}
  void InitComponent() override {
    TSchedulerOfThread::InitComponent();
    SetThreadClass([this] {
      ++FStarted;
      return std::make_unique<TThreadWithTask>();
    });
  }

 private:
  std::atomic<int>& FStarted;
};

TEST_F(THttpListenerConcurrencyTest, RequestBeyond32InFlightGets500AndPoolIsReused) {
  constexpr int kBusy = 32;
  Start();
  std::vector<TTestReply> held(kBusy);
  std::vector<std::thread> clients;
  for (int i = 0; i < kBusy; ++i) {
    clients.emplace_back([&, i] { held[i] = Request(FPort, "GET", "/hold"); });
  }
  ASSERT_TRUE(FState->Gate.WaitEntered(kBusy));

  const auto refused = Request(FPort, "GET", "/echo");
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(refused.Body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_EQ(refused.Header("Content-Type"), "text/html; charset=ISO-8859-1");
  EXPECT_FALSE(refused.HasHeader("Access-Control-Allow-Origin"));

  FState->Gate.Open();
  for (auto& client : clients)
    client.join();
  for (const auto& reply : held) {
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "held");
  }
  EXPECT_EQ(FDispatcher.InstanceCount(), static_cast<size_t>(kBusy));

  // The instances go back to the pool: later requests create none.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
  EXPECT_EQ(FDispatcher.InstanceCount(), static_cast<size_t>(kBusy));
}

TEST_F(THttpListenerConcurrencyTest, ParallelClientsAreAllAnswered) {
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 25;
  std::atomic<int> workersStarted{0};
  FListener.SetScheduler(std::make_unique<TCountingScheduler>(workersStarted));
  Start();
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRequestsEach; ++r) {
        const std::string body = std::to_string(c) + "-" + std::to_string(r);
        const auto reply = Request(FPort, "POST", "/echo", {}, body);
        if (reply.Status == 200 && reply.Body.find("body=" + body + "\n") != std::string::npos) {
          ++answered;
        }
      }
    });
  }
  for (auto& client : clients)
    client.join();
  EXPECT_EQ(answered.load(), kClients * kRequestsEach);
  // Idle workers are reused: far fewer threads than requests. (A worker may still be closing
  // its last connection when its client sends the next request, so more than kClients.)
  EXPECT_LT(workersStarted.load(), kClients * kRequestsEach / 4);
}

TEST_F(THttpListenerConcurrencyTest, DeactivateDuringTrafficEndsEveryWorker) {
  auto scheduler = std::make_unique<TSchedulerOfThread>();
  const TSchedulerOfThread& workers = *scheduler;  // owned by the listener from here on
  FListener.SetScheduler(std::move(scheduler));
  Start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      while (!stop.load())
        Request(FPort, "GET", "/echo");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  FListener.Deactivate();
  EXPECT_EQ(workers.ThreadCount(), 0u);
  stop = true;
  for (auto& client : clients)
    client.join();
  EXPECT_FALSE(FListener.Active());
}

// An open connection that has sent nothing.
class TIdleClient {
 public:
  explicit TIdleClient(uint16_t APort) : FSocket(FContext) {
    FSocket.connect({asio::ip::address_v4::loopback(), APort});
  }
  /// True when the server closed the connection, within ten seconds.
  bool ClosedByServer() {
    FSocket.non_blocking(false);
    const timeval patience{10, 0};
    ::setsockopt(FSocket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char byte;
    boost::system::error_code error;
    FSocket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

 private:
  asio::io_context FContext;
  asio::ip::tcp::socket FSocket;
};

TEST_F(THttpListenerConcurrencyTest, AGracefulStopLetsRequestsUnderWayFinish) {
  Start();
  TTestReply held;
  std::thread client([&] { held = Request(FPort, "GET", "/hold"); });
  ASSERT_TRUE(FState->Gate.WaitEntered(1));
  TIdleClient idle(FPort);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    FListener.Deactivate(std::chrono::seconds(60));
    stopped = true;
  });
  // The idle connection goes at once; the request under way keeps the stop waiting.
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_FALSE(stopped.load());
  FState->Gate.Open();
  client.join();
  stopper.join();
  EXPECT_EQ(held.Status, 200);
  EXPECT_EQ(held.Body, "held");
  EXPECT_FALSE(FListener.Active());
}

TEST_F(THttpListenerConcurrencyTest, AGracefulStopCutsWhatIsStillUnderWayWhenItEnds) {
  Start();
  TTestReply held;
  std::thread client([&] { held = Request(FPort, "GET", "/hold"); });
  ASSERT_TRUE(FState->Gate.WaitEntered(1));
  std::thread stopper([&] { FListener.Deactivate(std::chrono::milliseconds(200)); });
  // Cut once the grace has passed: the client gets no answer, though the module goes on.
  client.join();
  EXPECT_EQ(held.Status, 0);
  FState->Gate.Open();
  stopper.join();
  EXPECT_FALSE(FListener.Active());
}

}  // namespace
}  // namespace fb::test
