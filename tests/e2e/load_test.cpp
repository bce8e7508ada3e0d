// A burst against the real program: 10,000 connections, 512 at a time, to every endpoint, to an
// unknown route, as pre-flights and as garbage. Every request gets an answer or a clean close,
// the program answers afterwards, and its threads and descriptors return to their idle counts.
// The figures are printed; nothing here asserts a speed.

#include "platform/Asio.h"
#include "support/TestHttp.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fb::test {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using boost::system::error_code;

constexpr int kConnections = 10000;
constexpr int kAtOnce = 512;
// A connection that gets neither an answer nor a close in this time counts as lost.
constexpr auto kConnectionPatience = 60s;
const std::vector<std::pair<std::string, std::string>> kAuth = {{"Authorization", "Basic YTpi"}};

std::string Post(std::string_view APath, std::string_view ABody) {
  return "POST " + std::string(APath) +
         " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YTpi\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(ABody.size()) + "\r\n\r\n" + std::string(ABody);
}

struct TKind {
  const char* Name;
  std::string Bytes;
  int Status;  // the answer expected; 0: closed without one
};

const std::vector<TKind>& Kinds() {
  static const std::vector<TKind> kinds = {
      {"version", "GET /VIRAD/api/version HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YTpi\r\n\r\n",
       200},
      {"machine name", "GET /VIRAD/api/getMachineName HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"response",
       Post("/VIRAD/api/fiscPrinterResponse",
            R"({"mediaResponses":[{"mediaName":"none/missing.txt"}]})"),
       200},
      {"cleanup",
       Post("/VIRAD/api/fiscPrinterCleanup",
            R"({"mediaCleanup":[{"mediaName":"none/missing.txt"}]})"),
       200},
      {"unknown route", "GET /VIRAD/api/nothing HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"pre-flight",
       "OPTIONS /VIRAD/api/version HTTP/1.1\r\nHost: x\r\n"
       "Access-Control-Request-Method: GET\r\n\r\n",
       200},
      {"garbage", std::string("\x01\x02 not HTTP\r\n\r\n"), 0},
  };
  return kinds;
}

/// What became of the connections.
struct TTally {
  std::map<std::string, int> Outcomes;  // "<kind> <status>", "<kind> closed", "<kind> error ..."
  int Lost = 0;
};

/// One connection of the burst on the shared event loop.
class TBurstConnection : public std::enable_shared_from_this<TBurstConnection> {
 public:
  TBurstConnection(asio::io_context& AContext, const tcp::endpoint& AEndpoint, const TKind& AKind,
                   TTally& ATally, std::function<void()> ADone)
      : FSocket(AContext),
        FTimer(AContext),
        FEndpoint(AEndpoint),
        FKind(AKind),
        FTally(ATally),
        FDone(std::move(ADone)) {}

  void Start() {
    auto self = shared_from_this();
    FTimer.expires_after(kConnectionPatience);
    FTimer.async_wait([self](const error_code& AError) {
      if (!AError) {
        self->FTimedOut = true;
        error_code ignored;
        self->FSocket.close(ignored);
      }
    });
    FSocket.async_connect(FEndpoint, [self](const error_code& AError) {
      if (AError)
        return self->Finish(AError);
      asio::async_write(self->FSocket, asio::buffer(self->FKind.Bytes),
                        [self](const error_code&, size_t) {});
      self->ReadSome();
    });
  }

 private:
  void ReadSome() {
    auto self = shared_from_this();
    FSocket.async_read_some(asio::buffer(FBuffer), [self](const error_code& AError, size_t ARead) {
      self->FRaw.append(self->FBuffer.data(), ARead);
      if (AError)
        return self->Finish(AError);
      self->ReadSome();
    });
  }

  void Finish(const error_code& AError) {
    FTimer.cancel();
    std::string outcome = std::string(FKind.Name) + " ";
    if (FTimedOut) {
      ++FTally.Lost;
      outcome += "lost";
    } else if (AError == asio::error::eof || FRaw.size() > 0) {
      // An answer, or a clean close without one.
      const int status = FRaw.starts_with("HTTP/1.1 ") ? std::atoi(FRaw.c_str() + 9) : 0;
      outcome += status ? std::to_string(status) : "closed";
    } else {
      outcome += "error " + AError.message();
    }
    ++FTally.Outcomes[outcome];
    FDone();
  }

  tcp::socket FSocket;
  asio::steady_timer FTimer;
  tcp::endpoint FEndpoint;
  const TKind& FKind;
  TTally& FTally;
  std::function<void()> FDone;
  std::array<char, 4096> FBuffer{};
  std::string FRaw;
  bool FTimedOut = false;
};

TEST(Load, BurstOfTenThousandConnectionsFiveHundredTwelveAtATime) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  ASSERT_EQ(Request(service.Port(), "GET", "/VIRAD/api/getMachineName", kAuth).Status, 200);
  const TProcessCounts idle = service.WaitForCounts({1, 0}, 10s);  // workers past their idle time

  asio::io_context context;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), service.Port());
  TTally tally;
  int started = 0;
  int finished = 0;
  TProcessCounts peak;
  std::function<void()> startNext = [&] {
    if (started == kConnections)
      return;
    const TKind& kind = Kinds()[started % Kinds().size()];
    ++started;
    std::make_shared<TBurstConnection>(context, endpoint, kind, tally, [&] {
      ++finished;
      if (finished % 1000 == 0) {
        const TProcessCounts now = service.Counts();
        peak.Threads = std::max(peak.Threads, now.Threads);
        peak.Descriptors = std::max(peak.Descriptors, now.Descriptors);
      }
      startNext();
    })->Start();
  };
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kAtOnce; ++i)
    startNext();
  context.run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  EXPECT_EQ(finished, kConnections);
  EXPECT_EQ(tally.Lost, 0);
  std::cout << "[ figures  ] " << kConnections << " connections, " << kAtOnce
            << " at a time: " << seconds << " s, " << static_cast<int>(kConnections / seconds)
            << " per second; peak " << peak.Threads << " threads, " << peak.Descriptors
            << " descriptors (idle " << idle.Threads << ", " << idle.Descriptors << ")\n";
  for (const auto& [outcome, count] : tally.Outcomes)
    std::cout << "[ figures  ]   " << outcome << ": " << count << "\n";
  // Each kind got its own answer, or the listener's 500 while every place for a request was taken.
  for (const auto& [outcome, count] : tally.Outcomes) {
    bool expected = false;
    for (const auto& kind : Kinds()) {
      const std::string name = std::string(kind.Name) + " ";
      if (!outcome.starts_with(name))
        continue;
      const std::string rest = outcome.substr(name.size());
      expected = rest == (kind.Status ? std::to_string(kind.Status) : "closed") ||
                 (kind.Status != 0 && rest == "500");
    }
    EXPECT_TRUE(expected) << outcome << ": " << count;
  }

  // Still serving, and back to the idle counts once the workers' idle time has passed.
  EXPECT_EQ(Request(service.Port(), "GET", "/VIRAD/api/getMachineName", kAuth).Status, 200);
  const TProcessCounts after = service.WaitForCounts(idle, 30s);
  EXPECT_LE(after.Threads, idle.Threads);
  EXPECT_LE(after.Descriptors, idle.Descriptors);
  EXPECT_EQ(service.Exit(), 0);
}

}  // namespace
}  // namespace fb::test
