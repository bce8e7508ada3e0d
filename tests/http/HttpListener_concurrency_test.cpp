#include "http/BindAddresses.h"
#include "http/HttpListener.h"
#include "http/TestApplication.h"
#include "platform/Log.h"
#include "support/TestFiles.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fb::test {
namespace {

using namespace std::chrono_literals;
using THttpListenerConcurrencyTest = TListenerFixture;

// Waits until ACondition holds; false after ten seconds.
template <class TCondition>
bool Eventually(TCondition ACondition) {
  for (int i = 0; i < 1000; ++i) {
    if (ACondition())
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return ACondition();
}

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

/// Installs a scheduler of this class with AIdleTime; the listener owns it.
template <class TScheduler = TSchedulerOfThread>
TScheduler& UseScheduler(THttpListener& AListener, std::chrono::milliseconds AIdleTime) {
  auto scheduler = std::make_unique<TScheduler>();
  scheduler->SetIdleTime(AIdleTime);
  TScheduler& workers = *scheduler;
  AListener.SetScheduler(std::move(scheduler));
  return workers;
}

TEST_F(THttpListenerConcurrencyTest, ClientsAtOnceAreServedEachBetweenItsWorkersHooks) {
  constexpr int kHeld = 24;
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 10;
  auto& workers = UseScheduler<TRecordingScheduler>(FListener, 5s);
  Start();
  std::vector<TTestReply> held(kHeld);
  std::vector<std::thread> clients;
  for (int i = 0; i < kHeld; ++i)
    clients.emplace_back([&, i] { held[i] = Request(FPort, "GET", "/hold"); });
  // All inside the module at once, each on a worker of its own, and still one waits to accept.
  ASSERT_TRUE(FState->Gate.WaitEntered(kHeld));
  EXPECT_GE(workers.ThreadCount(), static_cast<size_t>(kHeld + 1));
  EXPECT_GE(workers.IdleCount(), 1u);
  FState->Gate.Open();
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int r = 0; r < kRequestsEach; ++r)
        answered += Request(FPort, "GET", "/echo").Status == 200;
    });
  }
  for (auto& client : clients)
    client.join();
  for (const auto& reply : held)
    EXPECT_EQ(reply.Body, "held");
  EXPECT_EQ(answered.load(), kClients * kRequestsEach);
  FListener.Deactivate();
  size_t connections = 0;
  for (const auto& [thread, events] : workers.PerThread()) {
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_EQ(events.size() % 2, 0u) << events;
    for (size_t i = 0; i < events.size(); i += 2)
      EXPECT_EQ(events.substr(i, 2), "BA");
    connections += events.size() / 2;
  }
  EXPECT_EQ(connections, static_cast<size_t>(kHeld + kClients * kRequestsEach));
}

// Sends a GET of /echo to AAddress and gives the status of the answer; 0 without one.
int EchoStatus(const asio::ip::address& AAddress, uint16_t APort) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({AAddress, APort});
  asio::write(socket, asio::buffer(std::string_view("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string answer;
  boost::system::error_code error;
  asio::read(socket, asio::dynamic_buffer(answer), error);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST_F(THttpListenerConcurrencyTest, WorkersTakeConnectionsFromEveryAddress) {
  if (!SystemHasIpv6Loopback())
    GTEST_SKIP() << "no IPv6 loopback here";
  auto& workers = UseScheduler(FListener, 5s);
  FListener.SetBindAddress("127.0.0.1,::1");
  Start();
  // One worker waits at each address.
  EXPECT_TRUE(Eventually([&] { return workers.IdleCount() == 2; }));
  EXPECT_EQ(workers.ThreadCount(), 2u);
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (const char* address : {"127.0.0.1", "::1", "127.0.0.1", "::1"}) {
    clients.emplace_back([&, address] {
      for (int i = 0; i < 20; ++i)
        answered += EchoStatus(asio::ip::make_address(address), FPort) == 200;
    });
  }
  for (auto& client : clients)
    client.join();
  EXPECT_EQ(answered.load(), 80);
}

TEST_F(THttpListenerConcurrencyTest, StopWakesWaitingWorkersAtOnceWithConnectionsOpenAndIdle) {
  constexpr int kHeld = 8;
  constexpr int kIdle = 4;
  // Nothing but the stop may end a wait here: not the idle time, not a connection's time-out.
  auto& workers = UseScheduler(FListener, 60s);
  FApplication.OnStop = [this] { FState->Gate.Open(); };
  Start({.StallTimeout = 60s, .RequestTimeout = 120s});
  std::vector<TTestReply> held(kHeld);
  std::vector<std::thread> clients;
  for (int i = 0; i < kHeld; ++i)
    clients.emplace_back([&, i] { held[i] = Request(FPort, "GET", "/hold"); });
  ASSERT_TRUE(FState->Gate.WaitEntered(kHeld));
  std::vector<std::unique_ptr<TIdleClient>> idle;
  for (int i = 0; i < kIdle; ++i)
    idle.push_back(std::make_unique<TIdleClient>(FPort));
  // Each idle connection taken by a worker of its own, and more workers waiting.
  ASSERT_TRUE(Eventually([&] {
    return workers.ThreadCount() - workers.IdleCount() == static_cast<size_t>(kHeld + kIdle);
  }));
  ASSERT_GE(workers.IdleCount(), 1u);
  const auto start = std::chrono::steady_clock::now();
  FListener.Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(workers.ThreadCount(), 0u);
  for (auto& client : idle)
    EXPECT_TRUE(client->ClosedByServer());
  for (auto& client : clients)
    client.join();
  for (const auto& reply : held)
    EXPECT_EQ(reply.Status, 0);
}

TEST_F(THttpListenerConcurrencyTest, SpareWorkersEndAfterTheIdleTimeAndOneKeepsWaiting) {
  constexpr int kHeld = 16;
  auto& workers = UseScheduler(FListener, 100ms);
  FListener.SetBindAddress("127.0.0.1");
  const size_t threadsBefore = CountEntries("/proc/self/task");
  Start();
  std::vector<std::thread> clients;
  for (int i = 0; i < kHeld; ++i)
    clients.emplace_back([&] { Request(FPort, "GET", "/hold"); });
  ASSERT_TRUE(FState->Gate.WaitEntered(kHeld));
  EXPECT_EQ(workers.ThreadCount(), static_cast<size_t>(kHeld + 1));
  FState->Gate.Open();
  for (auto& client : clients)
    client.join();
  EXPECT_TRUE(Eventually([&] { return workers.ThreadCount() == 1; }));
  EXPECT_EQ(workers.IdleCount(), 1u);
  EXPECT_TRUE(Eventually([&] { return CountEntries("/proc/self/task") == threadsBefore + 1; }));
  // Many idle times later the one worker still waits in accept, and serves.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(workers.ThreadCount(), 1u);
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
}

TEST_F(THttpListenerConcurrencyTest, SteadyTrafficAfterABurstEndsTheWorkersItLeftSpare) {
  constexpr int kHeld = 16;
  // Connections keep coming much faster than the idle time: each waiting worker takes one now
  // and then, so none waits the whole idle time; yet most were never needed.
  auto& workers = UseScheduler(FListener, 300ms);
  FListener.SetBindAddress("127.0.0.1");
  Start();
  std::vector<std::thread> clients;
  for (int i = 0; i < kHeld; ++i)
    clients.emplace_back([&] { Request(FPort, "GET", "/hold"); });
  ASSERT_TRUE(FState->Gate.WaitEntered(kHeld));
  FState->Gate.Open();
  for (auto& client : clients)
    client.join();
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(Request(FPort, "GET", "/echo").Status, 200);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LE(workers.ThreadCount(), 3u);
}

// The process's descriptors used up to its limit, so that accept fails with EMFILE; the limit
// and the descriptors come back when it goes.
class TDescriptorsUsedUp {
 public:
  TDescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &FLimit);
    rlimit lower = FLimit;
    lower.rlim_cur = CountEntries("/proc/self/fd") + 16;
    ::setrlimit(RLIMIT_NOFILE, &lower);
    for (int copy; (copy = ::dup(0)) >= 0;)
      FCopies.push_back(copy);
  }
  ~TDescriptorsUsedUp() {
    for (const int copy : FCopies)
      ::close(copy);
    ::setrlimit(RLIMIT_NOFILE, &FLimit);
  }

 private:
  rlimit FLimit{};
  std::vector<int> FCopies;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(THttpListenerConcurrencyTest, AFailingAcceptIsLoggedOnceBacksOffAndRecovers) {
  constexpr int kClients = 3;
  TTempDir dir;
  const std::string log = dir / "service.log";
  ConfigureLog({.FileName = log});
  auto& workers = UseScheduler(FListener, 5s);
  FListener.SetBindAddress("127.0.0.1");
  Start();
  ASSERT_TRUE(Eventually([&] { return workers.IdleCount() == 1; }));
  // The clients' sockets are opened first: they need descriptors too.
  asio::io_context context;
  std::vector<asio::ip::tcp::socket> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(context);
    clients.back().open(asio::ip::tcp::v4());
  }
  {
    const TDescriptorsUsedUp usedUp;
    for (auto& client : clients) {
      client.connect({asio::ip::address_v4::loopback(), FPort});
      asio::write(client, asio::buffer(std::string_view("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n")));
    }
    // Failing for a while (the log tells below; reading it here would need a descriptor):
    // waits between the tries, no spinning.
    const double cpuBefore = CpuSeconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(CpuSeconds() - cpuBefore, 0.5);
  }
  // Descriptors again: every waiting connection is served.
  for (auto& client : clients) {
    std::string answer;
    boost::system::error_code error;
    asio::read(client, asio::dynamic_buffer(answer), error);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  }
  FListener.Deactivate();
  ConfigureLog({});
  const auto failures = LinesContaining(ReadLogLines(log), "Accepting a connection failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Accepting a connection failed: Too many open files");
}

}  // namespace
}  // namespace fb::test
