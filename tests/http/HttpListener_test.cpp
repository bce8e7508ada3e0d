/*
 * Tests the plain HTTP side of THttpListener through TListenerFixture. Each test starts the
 * listener and sends requests through Request, built from method, path and headers, or SendRaw,
 * which sends bytes as given. It then checks the raw answer, the echoed request and the module
 * call count in FState. The /answer module shapes its reply from X- request headers, /echo reports
 * what it received, and /hold waits at FState->Gate until it is opened. Other tests cover size
 * limits, stall time-outs, malformed input, deactivation, hooks, ports and scheduler hooks.
 */
#include "http/HttpListener.h"
#include "http/TestApplication.h"
#include "platform/Asio.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

namespace fb::test {
namespace {

using namespace std::chrono_literals;
using THeaders = std::vector<std::pair<std::string, std::string>>;

/// Listens on a port the way another program would, to make it busy.
class TPortHolder {
 public:
  // Binds and listens with an acceptor of its own, so the port is taken by something the listener
  // does not own.
  TPortHolder(const asio::ip::tcp& AProtocol, uint16_t APort) : FAcceptor(FContext) {
    FAcceptor.open(AProtocol);
    // With v6_only set, the IPv6 holder takes the port for IPv6 alone, so each family can be made
    // busy separately.
    if (AProtocol == asio::ip::tcp::v6())
      FAcceptor.set_option(asio::ip::v6_only(true));
    FAcceptor.bind(asio::ip::tcp::endpoint(AProtocol, APort));
    FAcceptor.listen();
  }

 private:
  // Declared before FAcceptor so it is constructed first; the acceptor's constructor takes it.
  asio::io_context FContext;
  asio::ip::tcp::acceptor FAcceptor;
};

using THttpListenerTest = TListenerFixture;

// The X-Custom value is written into the head as a raw header line, so the exact bytes and header
// order can be compared.
TEST_F(THttpListenerTest, AnswerHasExactHeadersAndBytes) {
  Start();
  const auto reply = Request(FPort, "GET", "/answer",
                             {{"X-Status", "201"},
                              {"X-Type", "text/plain"},
                              {"X-Body", "hello"},
                              {"X-Custom", "X-Test: 1"}});
  // The date changes; its form is checked, then it is left out of the comparison.
  const std::string date = reply.Header("Date");
  // The HTTP date form is 29 characters: a three-letter day, ", " at positions 3 and 4, and " GMT"
  // as the last four.
  ASSERT_EQ(date.size(), 29u) << reply.Raw;
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_EQ(date.substr(25), " GMT");
  std::string raw = reply.Raw;
  // Replaced only when found, so a missing Date leaves raw unchanged and the comparison below
  // fails.
  if (const size_t at = raw.find(date); !date.empty() && at != std::string::npos) {
    raw.replace(at, date.size(), "*");
  }
  EXPECT_EQ(raw,
            "HTTP/1.1 201 Created\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 5\r\n"
            "Date: *\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
            "X-Test: 1\r\n"
            "\r\n"
            "hello");
}

TEST_F(THttpListenerTest, AnswerHeadersFollowStatusMethodAndContent) {
  struct TCase {
    const char* Name;
    const char* Method;
    THeaders Headers;
    int Status;
    const char* ContentType;  // nullptr: no such header
    const char* ContentEncoding;
    const char* ContentLength;
    const char* Body;
  };
  // Content without a type gets text/html with UTF-8; an empty answer gets no Content-Type but
  // Content-Length 0; HEAD keeps the length of the body it omits; 204 drops body and both headers;
  // 304 drops the body but keeps type and length.
  const TCase cases[] = {
      {"module content without type",
       "GET",
       {{"X-Body", "x"}},
       200,
       "text/html; charset=UTF-8",
       nullptr,
       "1",
       "x"},
      {"no content", "GET", {}, 200, nullptr, nullptr, "0", ""},
      {"type and encoding",
       "POST",
       {{"X-Body", "{}"}, {"X-Type", "application/json"}, {"X-Encoding", "utf-8"}},
       200,
       "application/json",
       "utf-8",
       "2",
       "{}"},
      {"HEAD has no body",
       "HEAD",
       {{"X-Body", "hello"}},
       200,
       "text/html; charset=UTF-8",
       nullptr,
       "5",
       ""},
      {"204 has no body",
       "GET",
       {{"X-Status", "204"}, {"X-Body", "x"}},
       204,
       nullptr,
       nullptr,
       nullptr,
       ""},
      {"304 has no body",
       "GET",
       {{"X-Status", "304"}, {"X-Body", "x"}},
       304,
       "text/html; charset=UTF-8",
       nullptr,
       "1",
       ""},
      {"error status keeps body",
       "GET",
       {{"X-Status", "400"}, {"X-Body", "bad"}},
       400,
       "text/html; charset=UTF-8",
       nullptr,
       "3",
       "bad"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto reply = Request(FPort, c.Method, "/answer", c.Headers);
    EXPECT_EQ(reply.Status, c.Status);
    // Every answer closes the connection, carries a Date and has no Server header.
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_TRUE(reply.HasHeader("Date"));
    EXPECT_FALSE(reply.HasHeader("Server"));
    // "-" stands for a header that must be missing.
    const auto header = [&](const char* AName) {
      return reply.HasHeader(AName) ? reply.Header(AName) : std::string("-");
    };
    EXPECT_EQ(header("Content-Type"), c.ContentType ? c.ContentType : "-");
    EXPECT_EQ(header("Content-Encoding"), c.ContentEncoding ? c.ContentEncoding : "-");
    EXPECT_EQ(header("Content-Length"), c.ContentLength ? c.ContentLength : "-");
    EXPECT_EQ(reply.Body, c.Body);
  }
}

TEST_F(THttpListenerTest, RequestReachesModuleAsSent) {
  struct TCase {
    std::string Bytes;
    std::string Echo;
  };
  // The method's case is kept; path escapes are decoded while a bad one such as %zz stays; the
  // query stays encoded; an absolute target is cut to its path; chunks are joined; HTTP/1.0 needs
  // no Host.
  const TCase cases[] = {
      {"PaTcH /a%20b/%zz/%C3%A9?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nX-One: a b\r\n"
       "Content-Length: 3\r\n\r\nabc",
       "method=PaTcH\npath=/a b/%zz/\xC3\xA9\nquery=x=1&y=%20\nbody=abc\nHost: h\nX-One: a b\n"
       "Content-Length: 3\n"},
      {"GET http://example.com/p%41th?q HTTP/1.1\r\nHost: example.com\r\n\r\n",
       "method=GET\npath=/pAth\nquery=q\nbody=\nHost: example.com\n"},
      {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "method=POST\npath=/c\nquery=\nbody=abcde\nTransfer-Encoding: chunked\n"},
      {"GET / HTTP/1.0\r\n\r\n", "method=GET\npath=/\nquery=\nbody=\n"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    const auto reply = SendRaw(FPort, c.Bytes);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, c.Echo);
  }
}

TEST_F(THttpListenerTest, ExpectContinueGetsInterimAnswer) {
  Start();
  const auto reply = SendRaw(FPort,
                             "POST /c HTTP/1.1\r\nExpect: 100-continue\r\n"
                             "Content-Length: 2\r\n\r\nok");
  // The interim 100 Continue must come first, directly followed by the final status line.
  EXPECT_EQ(reply.Raw.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u)
      << reply.Raw;
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find("body=ok\n"), std::string::npos);
}

TEST_F(THttpListenerTest, OneRequestPerConnection) {
  Start();
  const auto reply = SendRaw(FPort,
                             "GET /first HTTP/1.1\r\nHost: h\r\n\r\n"
                             "GET /second HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find("path=/first"), std::string::npos);
  // Searching from position 1 skips the first status line; a second one would mean the pipelined
  // request was answered.
  EXPECT_EQ(reply.Raw.find("HTTP/1.1", 1), std::string::npos) << reply.Raw;
  EXPECT_EQ(FState->Calls.load(), 1);
}

TEST_F(THttpListenerTest, HeadAndBodyLimits) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    int Status;
  };
  // Against the 1024-byte head limit: 2000 characters overflow it, while the 900-character line
  // gives a head of 16 + 910 + 2 = 928 bytes.
  const std::string longHeader = "X-Long: " + std::string(2000, 'a') + "\r\n";
  const std::string nearlyFullHeader = "X-Long: " + std::string(900, 'a') + "\r\n";
  // Body limit 100: 101 bytes sent or only declared gives 413, exactly 100 passes, and a chunked
  // body of 0x64 = 100 bytes plus a 1-byte chunk reaches 101.
  const TCase cases[] = {
      {"head over the limit", "GET / HTTP/1.1\r\n" + longHeader + "\r\n", 431},
      {"head within the limit", "GET / HTTP/1.1\r\n" + nearlyFullHeader + "\r\n", 200},
      {"body over the limit",
       "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'), 413},
      {"declared body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", 413},
      {"body at the limit",
       "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'), 200},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + std::string(100, 'c') +
           "\r\n1\r\nc\r\n0\r\n\r\n",
       413},
  };
  Start({.MaxHeadBytes = 1024, .MaxBodyBytes = 100});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto reply = SendRaw(FPort, c.Bytes);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Header("Connection"), "close");
    // Refusals carry an empty body with Content-Length 0.
    if (c.Status != 200) {
      EXPECT_EQ(reply.Header("Content-Length"), "0");
      EXPECT_EQ(reply.Body, "");
    }
  }
}

TEST_F(THttpListenerTest, DefaultLimitsAre64KiBHeadAnd64MiBBody) {
  Start();
  // The 65536-byte value alone passes 64 KiB, so this head is refused.
  const std::string head64k =
      "GET / HTTP/1.1\r\nX-Long: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
  EXPECT_EQ(SendRaw(FPort, head64k).Status, 431);
  // 67108865 is 64 × 1024 × 1024 + 1; the declared length alone is refused, with no body sent.
  EXPECT_EQ(SendRaw(FPort, "POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n").Status, 413);
  // A 61440-byte value plus the rest of the head stays under 65536.
  const std::string head60k =
      "GET / HTTP/1.1\r\nX-Long: " + std::string(60 * 1024, 'a') + "\r\n\r\n";
  EXPECT_EQ(SendRaw(FPort, head60k).Status, 200);
}

TEST_F(THttpListenerTest, AnApplicationWithoutAnAnswerClosesTheConnection) {
  Start();
  const auto closed = Request(FPort, "GET", "/close");
  // No status and no bytes, and the close comes before the client's own time-out.
  EXPECT_EQ(closed.Status, 0);
  EXPECT_EQ(closed.Raw, "");
  EXPECT_FALSE(closed.TimedOut);
  // The listener goes on.
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
  EXPECT_EQ(FState->Calls.load(), 2);
}

TEST_F(THttpListenerTest, StalledClientIsClosed) {
  // Each stops at a different point: before any byte, inside the request line, after a header with
  // no blank line, and with 3 of 10 declared body bytes.
  const std::string cases[] = {"", "GET / HT", "GET / HTTP/1.1\r\nHost: h\r\n",
                               "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"};
  Start({.StallTimeout = 200ms});
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = SendRaw(FPort, bytes);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(reply.TimedOut);
    EXPECT_EQ(reply.Status, 0);
    EXPECT_EQ(reply.Raw, "");
    // The lower bound, slightly under the 200 ms timeout for timer slack, shows the close came
    // from the stall timeout.
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(elapsed, 5s);
  }
  EXPECT_EQ(FState->Calls.load(), 0);
}

TEST_F(THttpListenerTest, AnErrorThatEscapesTheApplicationIsAnsweredWithThe500Page) {
  Start();
  const auto reply = Request(FPort, "GET", "/raise");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(reply.Body.find("boom"), std::string::npos);
}

TEST_F(THttpListenerTest, MalformedInputClosesAndListenerGoesOn) {
  // A length too long for a 64-bit integer, control bytes in the target and non-HTTP bytes are
  // among the inputs; none may yield a 200 or hang.
  const std::string cases[] = {
      std::string("\x16\x03\x01\x00\x05hello", 10),
      std::string(64, '\0'),
      "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
      "\r\n\r\n\r\n",
      "GET /\xff\x01 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
  };
  // The stall timeout bounds cases where the parser waits for more bytes.
  Start({.StallTimeout = 500ms});
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    const auto reply = SendRaw(FPort, bytes);
    EXPECT_FALSE(reply.TimedOut);
    EXPECT_NE(reply.Status, 200);
  }
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
}

TEST_F(THttpListenerTest, DeactivateCutsRequestInFlightAndActivateListensAgain) {
  Start();
  TTestReply held;
  std::thread client([&] { held = Request(FPort, "GET", "/hold"); });
  // The module is inside /hold, so the request is in flight when the stop begins.
  ASSERT_TRUE(FState->Gate.WaitEntered(1));
  std::thread stopper([&] { FListener.Deactivate(); });
  // The acceptors close first, then the connections are cut; only then let the module finish.
  for (int i = 0; i < 200 && !PortIsFree(FPort); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  FState->Gate.Open();
  stopper.join();
  client.join();
  EXPECT_FALSE(FListener.Active());
  EXPECT_EQ(held.Status, 0);
  EXPECT_FALSE(held.TimedOut);

  // Activating again must listen on the same port and serve a fresh /hold.
  FListener.Activate();
  EXPECT_TRUE(FListener.Active());
  EXPECT_EQ(Request(FPort, "GET", "/hold").Body, "held");
}

TEST_F(THttpListenerTest, TheStopHookEndsWorkThatACutConnectionWouldWaitFor) {
  int starts = 0;
  int stops = 0;
  FApplication.OnStart = [&] { ++starts; };
  // OnStop opens the gate so the held module can return during Deactivate.
  FApplication.OnStop = [&] {
    ++stops;
    FState->Gate.Open();
  };
  Start();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 0);
  TTestReply held;
  std::thread client([&] { held = Request(FPort, "GET", "/hold"); });
  ASSERT_TRUE(FState->Gate.WaitEntered(1));
  // The request is held until the stop hook runs: a hook run after the wait for the workers would
  // never come.
  FListener.Deactivate();
  client.join();
  // OnStop ran once, yet the client's connection was still cut.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(held.Status, 0);
  FListener.Activate();
  EXPECT_EQ(starts, 2);
  // Stopped here, while the counters the hooks write to still exist.
  FListener.Deactivate();
  EXPECT_EQ(stops, 2);
}

TEST_F(THttpListenerTest, StartStopCyclesLeakNoThreadOrDescriptor) {
  auto scheduler = std::make_unique<TSchedulerOfThread>();
  const TSchedulerOfThread& workers = *scheduler;  // owned by the listener from here on
  FListener.SetScheduler(std::move(scheduler));
  const auto cycle = [&] {
    FListener.Activate();
    // One answered request, and one stalled connection that deactivation has to cut.
    std::thread stalled([&] { SendRaw(FPort, "GET / HTTP/1.1\r\n"); });
    EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
    std::this_thread::sleep_for(20ms);
    FListener.Deactivate();
    stalled.join();
  };
  cycle();  // the first run may set up lasting library state
  const size_t threads = CountEntries("/proc/self/task");
  const size_t descriptors = CountEntries("/proc/self/fd");
  for (int i = 0; i < 5; ++i)
    cycle();
  // Five more cycles must leave thread and descriptor counts where the first left them.
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  EXPECT_EQ(workers.ThreadCount(), 0u);
}

TEST_F(THttpListenerTest, PortIsFreeSeesEveryHolder) {
  EXPECT_TRUE(PortIsFree(FPort));
  // Port 0 counts as free.
  EXPECT_TRUE(PortIsFree(0));
  {
    TPortHolder v4(asio::ip::tcp::v4(), FPort);
    EXPECT_FALSE(PortIsFree(FPort));
    EXPECT_FALSE(PortIsFree(FPort + 65536));  // only the low 16 bits count
  }
  {
    TPortHolder v6(asio::ip::tcp::v6(), FPort);
    EXPECT_FALSE(PortIsFree(FPort));
  }
  EXPECT_TRUE(PortIsFree(FPort));
  Start();
  EXPECT_FALSE(PortIsFree(FPort));
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);  // leaves a TIME_WAIT connection
  FListener.Deactivate();
  // The TIME_WAIT connection does not make the port count as busy.
  EXPECT_TRUE(PortIsFree(FPort));
  FListener.Activate();
  EXPECT_TRUE(FListener.Active());
}

TEST_F(THttpListenerTest, ActivateOnBusyPortRaisesAndClosesEverything) {
  // Activation must fail whichever family holds the port.
  for (const auto& protocol : {asio::ip::tcp::v4(), asio::ip::tcp::v6()}) {
    SCOPED_TRACE(protocol == asio::ip::tcp::v4() ? "IPv4" : "IPv6");
    {
      TPortHolder holder(protocol, FPort);
      EXPECT_THROW(FListener.Activate(), ESocketError);
      EXPECT_FALSE(FListener.Active());
    }
    EXPECT_TRUE(PortIsFree(FPort));  // nothing was left open
  }
  FListener.Activate();
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
}

TEST_F(THttpListenerTest, PortZeroListensOnOneChosenPort) {
  // Port 0 leaves the choice to the system; only successful activation is checked.
  FListener.SetDefaultPort(0);
  FListener.Activate();
  EXPECT_TRUE(FListener.Active());
}

TEST(THttpListener, LibraryVersionIsBeasts) {
  EXPECT_EQ(THttpListener::LibraryVersion().rfind("Boost.Beast/", 0), 0u);
}

TEST(THttpListener, PropertiesKeepTheirValues) {
  TTestApplication application(std::make_shared<TTestState>());
  // Setters on an inactive listener only store values and do not activate it.
  THttpListener listener(application);
  listener.SetDefaultPort(4464);
  listener.SetSessionCookieName("Cookie");
  EXPECT_EQ(listener.DefaultPort(), 4464);
  EXPECT_EQ(listener.SessionCookieName(), "Cookie");
  EXPECT_FALSE(listener.Active());
}

TEST_F(THttpListenerTest, SchedulerIsInitialisedAndHooksRunAroundEachConnection) {
  auto scheduler = std::make_unique<TRecordingScheduler>();
  TRecordingScheduler& workers = *scheduler;
  FListener.SetScheduler(std::move(scheduler));
  Start();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
  FListener.Deactivate();
  // A worker's end hook may run after the client has its answer and the next connection has
  // begun on another worker, so the order is checked per worker thread: begin, end, begin, ...
  const auto perThread = workers.PerThread();
  // No hook ran on the test thread, only on workers.
  EXPECT_EQ(perThread.count(std::this_thread::get_id()), 0u);
  size_t connections = 0;
  for (const auto& [thread, events] : perThread) {
    ASSERT_EQ(events.size() % 2, 0u) << events;
    for (size_t i = 0; i < events.size(); i += 2)
      EXPECT_EQ(events.substr(i, 2), "BA");
    connections += events.size() / 2;
  }
  // Three requests give three begin/end pairs over all workers.
  EXPECT_EQ(connections, 3u);
}

}  // namespace
}  // namespace fb::test
