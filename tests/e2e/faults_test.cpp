// Faults against the real program: garbage, oversized and broken-off requests, silent connections,
// odd paths, stopping with requests in flight, a printer that hangs, competing writers of one file
// medium and names holding a zero character. Whatever arrives, the program goes on serving and
// keeps no thread or descriptor of a finished connection.

#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Asio.h"
#include "platform/Unicode.h"
#include "support/TestCerts.h"
#include "support/TestFiles.h"
#include "support/TestHttp.h"
#include "support/TestPrinter.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using asio::ip::tcp;

// Drives the real program with raw sockets, HTTP helpers and test printer libraries. After each
// fault the tests check that a plain version request still gets 200 and that the service exits
// with 0. TRawClient owns its own io_context and socket, so a test can send partial bytes, hang up
// or watch for the server closing. Its handlers capture locals, so each waiting method runs the
// context once more after hanging up. The printer_block library holds a printer call open: the
// tests wait for a "blocked" line in the printer record and write release-printer into the service
// folder to let the call end.
std::string PrintJob(const std::u16string& ADll, const std::u16string& AName,
                     const std::u16string& AContent) {
  return PrintRequest(ADll, {MediaItem(AName, AContent)});
}

// Builds a list of one item, e.g. list "mediaCleanup" with name x gives
// {"mediaCleanup":[{"mediaName":"x"}]}, with Quoted supplying the JSON string for the name.
std::string SingleNameList(std::string_view AList, const std::u16string& AName) {
  return "{\"" + std::string(AList) + R"(":[{"mediaName":)" + Quoted(AName) + "}]}";
}

// The tests take status 200 as the sign that the service still serves, and 0 as nobody listening.
TTestReply Version(uint16_t APort, const TTestTls* ATls = nullptr) {
  return Request(APort, "GET", "/VIRAD/api/version", {{"Authorization", "Basic YTpi"}}, {}, ATls);
}

std::u16string FiscErrors(const TTestReply& AReply) {
  return JsonReadText(JsonParse(AReply.Body), u"fiscErrors");
}

/// A raw connection that sends some bytes and then either stays silent or hangs up.
class TRawClient {
 public:
  explicit TRawClient(uint16_t APort) {
    // This overload of connect throws if the connection fails, which fails the test at once.
    FSocket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), APort));
  }
  // asio::write blocks until every byte is sent and throws on error.
  void Send(std::string_view ABytes) { asio::write(FSocket, asio::buffer(ABytes)); }
  void HangUp() {
    boost::system::error_code ignored;
    // The error_code overload keeps a second hang-up, or one on a reset socket, from throwing.
    FSocket.close(ignored);
  }
  /// True when the server closes the connection within AWait (reading whatever it still sends).
  bool ClosedWithin(std::chrono::milliseconds AWait) {
    bool closed = false;
    // Each completed read arms the next one, so whatever the server still sends is drained. Only
    // an error, such as end of file when the server closes or a reset, sets closed. Once that
    // happens no work is left, so run_for returns early.
    std::function<void()> readSome = [&] {
      FSocket.async_read_some(asio::buffer(FBuffer),
                              [&](const boost::system::error_code& AError, size_t) {
                                if (AError)
                                  closed = true;
                                else
                                  readSome();
                              });
    };
    readSome();
    // restart is needed because a previous run leaves the context stopped, and run_for would
    // otherwise return at once.
    FContext.restart();
    FContext.run_for(AWait);
    if (!closed) {
      // Closing the socket makes the pending read complete with an error. The extra run delivers
      // that completion while closed and readSome still exist.
      HangUp();
      FContext.restart();
      FContext.run_for(1s);  // lets the pending read end before the lambda goes
    }
    return closed;
  }
  /// Sends ABytes one at a time, one each AInterval, while reading; true when the server closes
  /// the connection within AWait.
  bool ClosedWhileTrickling(std::string_view ABytes, std::chrono::milliseconds AInterval,
                            std::chrono::milliseconds AWait) {
    bool closed = false;
    std::function<void()> readSome = [&] {
      FSocket.async_read_some(asio::buffer(FBuffer),
                              [&](const boost::system::error_code& AError, size_t) {
                                if (!AError)
                                  return readSome();
                                closed = true;
                                // Stopping here makes run_for return as soon as the close is seen,
                                // rather than at AWait.
                                FContext.stop();
                              });
    };
    asio::steady_timer timer(FContext);
    size_t sent = 0;
    // Each byte is written synchronously before the timer is armed for the next, e.g. 1000 bytes
    // at 200 ms would take 200 s, far past any AWait used here.
    std::function<void()> sendNext = [&] {
      if (sent == ABytes.size())
        return;
      boost::system::error_code ignored;  // a closed connection shows in the read
      asio::write(FSocket, asio::buffer(ABytes.substr(sent++, 1)), ignored);
      timer.expires_after(AInterval);
      timer.async_wait([&](const boost::system::error_code& AError) {
        if (!AError)
          sendNext();
      });
    };
    readSome();
    sendNext();
    FContext.restart();
    FContext.run_for(AWait);
    // Cancelling completes the wait with an error, so sendNext is not called again.
    timer.cancel();
    HangUp();
    FContext.restart();
    FContext.run_for(1s);  // lets the pending operations end before the lambdas go
    return closed;
  }

 private:
  asio::io_context FContext;
  // FSocket is declared after FContext, so it is built after the context and destroyed before it.
  tcp::socket FSocket{FContext};
  // The bytes read are never looked at; the buffer only gives reads somewhere to go.
  std::array<char, 4096> FBuffer{};
};

/// The start of a TLS 1.2 ClientHello record: enough for the server to begin its handshake.
const std::string kPartialClientHello("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11);

TEST(Faults, GarbageAndOversizedRequestsAreAnsweredOrClosed) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  struct TCase {
    const char* Name;
    std::string Bytes;
    int Status;  // 0: closed without an answer
  };
  // Each case ends either in a status or in a close: 431 for a head past 64 KiB, and 413 for a
  // Content-Length of 67108865, one byte over 64 MiB (67108864).
  const TCase cases[] = {
      {"binary garbage", std::string("\x00\xff\x13\x37garbage\r\n\r\n", 15), 0},
      {"a TLS hello on plain HTTP", kPartialClientHello + std::string(200, 'A'), 0},
      {"no request line", "\r\n\r\n\r\n", 0},
      {"a head over 64 KiB",
       "GET /VIRAD/api/version HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(70000, 'f') +
           "\r\n\r\n",
       431},
      {"a body over 64 MiB",
       "POST /VIRAD/api/fiscPrinterRequest HTTP/1.1\r\nHost: x\r\n"
       "Content-Length: 67108865\r\n\r\n{}",
       413},
      {"a bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0},
      {"a negative length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const TTestReply reply = SendRaw(service.Port(), test.Bytes);
    EXPECT_FALSE(reply.TimedOut);
    EXPECT_EQ(reply.Status, test.Status) << reply.Raw.substr(0, 200);
    // After each case a normal request must still be served.
    EXPECT_EQ(Version(service.Port()).Status, 200);
  }
  EXPECT_EQ(service.Exit(), 0);
}

TEST(Faults, ClientsThatHangUpMidRequestOrMidHandshake) {
  const TTestCerts certs;
  // Each mode gets a service of its own; the HTTPS one needs the test certificate and key files.
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "HTTPS" : "HTTP");
    std::vector<std::string> settings;
    if (https)
      settings = {"Https=true", "certificateFileName=" + certs.CertFile(),
                  "privateKeyFileName=" + certs.KeyFile()};
    TTestService service(settings);
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    const TTestTls tls;
    const TTestTls* useTls = https ? &tls : nullptr;
    ASSERT_EQ(Version(service.Port(), useTls).Status, 200);
    // The idle counts are taken after one request has been served, so anything that first request
    // set up is included.
    const TProcessCounts idle = service.WaitForCounts(service.Counts(), 0ms);

    const std::vector<std::string> starts =
        https
            ? std::vector<std::string>{kPartialClientHello, kPartialClientHello.substr(0, 3), ""}
            : std::vector<std::string>{"GET /VIRAD/api/vers",
                                       "POST /VIRAD/api/fiscPrinterRequest HTTP/1.1\r\nHost: x\r\n"
                                       "Content-Length: 100\r\n\r\n{\"dll\":",
                                       ""};
    // 20 rounds of 3 starts make 60 cut connections; an empty start connects and hangs up without
    // sending anything.
    for (int round = 0; round < 20; ++round) {
      for (const auto& start : starts) {
        TRawClient client(service.Port());
        if (!start.empty())
          client.Send(start);
        client.HangUp();
      }
    }
    EXPECT_EQ(Version(service.Port(), useTls).Status, 200);
    // Given up to 15 s for the counts to come down, the cut connections must leave no more threads
    // or descriptors than the idle service had.
    const TProcessCounts after = service.WaitForCounts(idle, 15s);
    EXPECT_LE(after.Threads, idle.Threads);
    EXPECT_LE(after.Descriptors, idle.Descriptors);
    EXPECT_EQ(service.Exit(), 0);
  }
}

TEST(Faults, SilentConnectionsAreClosedAfterTheStallTimeout) {
  const TTestCerts certs;
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "HTTPS" : "HTTP");
    std::vector<std::string> settings = {"StallTimeoutMs=300"};
    if (https) {
      settings.push_back("Https=true");
      settings.push_back("certificateFileName=" + certs.CertFile());
      settings.push_back("privateKeyFileName=" + certs.KeyFile());
    }
    TTestService service(settings);
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    // Each start leaves the server waiting for more: no bytes, a head cut short, a body shorter
    // than its length, or an unfinished TLS hello.
    const std::vector<std::string> starts =
        https ? std::vector<std::string>{"", kPartialClientHello}
              : std::vector<std::string>{"", "GET /VIRAD/api/version HTTP/1.1\r\nHo",
                                         "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a"};
    for (const auto& start : starts) {
      SCOPED_TRACE(start.size());
      TRawClient client(service.Port());
      if (!start.empty())
        client.Send(start);
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_TRUE(client.ClosedWithin(10s));
      // The lower bound shows the close came from the 300 ms stall timer and not at once, with 50
      // ms of slack.
      EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
    }
    const TTestTls tls;
    EXPECT_EQ(Version(service.Port(), https ? &tls : nullptr).Status, 200);
    EXPECT_EQ(service.Exit(), 0);
  }
}

TEST(Faults, RequestsTrickledPastRequestTimeoutSecondsAreCutAndLogged) {
  // Each byte comes well within the stall time, so only the time the whole request has ends it.
  TTestService service({"RequestTimeoutSeconds=2", "LogFile=fiscal-bridge.log"});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string head =
      "POST /VIRAD/api/fiscPrinterRequest HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
  TRawClient client(service.Port());
  client.Send(head);
  const auto begin = std::chrono::steady_clock::now();
  // Bytes every 200 ms stay under the stall time, so only the 2 s request limit can close the
  // connection. The body would need 200 s to arrive in full.
  EXPECT_TRUE(client.ClosedWhileTrickling(std::string(1000, 'a'), 200ms, 10s));
  // 1900 ms gives 100 ms of slack below the 2 s limit.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 1900ms);
  EXPECT_EQ(Version(service.Port()).Status, 200);
  EXPECT_EQ(service.Exit(), 0);
  EXPECT_NE(ReadTextFile(service.Folder() + "/fiscal-bridge.log")
                .find(" request not whole within 2000 ms, closed"),
            std::string::npos);
}

TEST(Faults, PathsWithDotsOrAZeroReachNoHandler) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  struct TCase {
    const char* Target;
    std::u16string Path;  // as the answer names it
  };
  // %2e%2e and %00 are decoded before the check, so the answer names ".." and a zero character.
  // The counted constructors (19 and 23) keep that zero, which the plain literal constructor would
  // stop at.
  const TCase cases[] = {
      {"/VIRAD/api/../api/version", u"/VIRAD/api/../api/version"},
      {"/VIRAD/%2e%2e/VIRAD/api/version", u"/VIRAD/../VIRAD/api/version"},
      {"/VIRAD/api/version%00", std::u16string(u"/VIRAD/api/version\0", 19)},
      {"/VIRAD/api/version%00.txt", std::u16string(u"/VIRAD/api/version\0.txt", 23)},
      {"/../../etc/passwd", u"/../../etc/passwd"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Target);
    const TTestReply reply =
        Request(service.Port(), "GET", test.Target, {{"Authorization", "Basic YTpi"}});
    // Every such path gets 400 with a JSON body, whether or not the target exists.
    ASSERT_EQ(reply.Status, 400) << reply.Raw;
    const TJson doc = JsonParse(reply.Body);
    ASSERT_TRUE(doc) << reply.Body;
    EXPECT_EQ(JsonReadText(doc, u"errorMessage"),
              u"Bad request. Resource '" + test.Path + u"' is unavailable");
  }
  EXPECT_EQ(service.Exit(), 0);
}

// A print job to the hanging printer, sent on a thread of its own.
std::future<TTestReply> BlockedJob(uint16_t APort) {
  // The body is built before the thread starts and copied into the lambda together with the port,
  // so the future does not depend on the caller's frame.
  const std::string body =
      PrintJob(Utf8ToUtf16(TestPrinterLibrary("printer_block")), u"COM1", u"Sline");
  return std::async(std::launch::async, [APort, body] {
    return Request(APort, "POST", kRequestPath, kJsonPost, body);
  });
}

// Polls the printer record every 20 ms for an exact match of the line; gives up after 10 s and
// returns false.
bool WaitForRecord(const std::string& AFolder, std::string_view ALine) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto lines = ReadPrinterRecord(AFolder);
    if (std::find(lines.begin(), lines.end(), ALine) != lines.end())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(Faults, AHangingPrinterHoldsUpNoOtherRequest) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  auto blocked = BlockedJob(service.Port());
  // Waiting for "blocked" makes sure the printer call is under way before the other requests
  // start.
  ASSERT_TRUE(WaitForRecord(service.Folder(), "blocked"));

  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Version(service.Port()).Status, 200);
    const std::string name = "out/job" + std::to_string(i) + ".txt";
    // An empty library name makes the item a file medium written below the service folder, its
    // out/ subfolder included.
    const TTestReply written = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                                       PrintJob(u"", Utf8ToUtf16(name), u"text"));
    EXPECT_EQ(written.Status, 200);
    EXPECT_EQ(FiscErrors(written), u"");
    EXPECT_TRUE(fs::exists(service.Folder() + "/" + name));
  }
  // After 40 more answered requests the blocked job must still be open, so it held up none of
  // them.
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);

  WriteTextFile(service.Folder() + "/release-printer", "");
  const TTestReply answer = blocked.get();
  EXPECT_EQ(answer.Status, 200) << answer.Raw;
  EXPECT_EQ(FiscErrors(answer), u"");
  EXPECT_EQ(service.Exit(), 0);
}

TEST(Faults, StopAndSigtermWithRequestsInFlight) {
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "stop");
    TTestService service;
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    auto blocked = BlockedJob(service.Port());
    ASSERT_TRUE(WaitForRecord(service.Folder(), "blocked"));
    // Each head lacks its closing blank line, so these connections sit in the middle of a request
    // when the stop comes.
    std::vector<std::unique_ptr<TRawClient>> halfSent;
    for (int i = 0; i < 10; ++i) {
      halfSent.push_back(std::make_unique<TRawClient>(service.Port()));
      halfSent.back()->Send(
          "POST /VIRAD/api/fiscPrinterCleanup HTTP/1.1\r\nContent-Length: 50\r\n");
    }
    // Only output after this mark is searched, so an earlier "Server Stopped" cannot match.
    const size_t mark = service.Process().Output().size();
    if (signal)
      service.Process().Signal(SIGTERM);
    else
      service.Process().Send("stop\n");
    // Stopping waits for the printer call that is under way; release it a little later.
    std::this_thread::sleep_for(300ms);
    WriteTextFile(service.Folder() + "/release-printer", "");
    EXPECT_TRUE(service.Process().WaitForOutput("- Server Stopped\r\n->", mark));
    for (auto& client : halfSent)
      EXPECT_TRUE(client->ClosedWithin(5s));
    const TTestReply cut = blocked.get();
    // The blocked job's connection must end, with an answer or a close, before the client's own
    // timeout.
    EXPECT_FALSE(cut.TimedOut);
    // The job itself was not lost: the printer took the line, its port was closed and the
    // library unloaded.
    const auto record = ReadPrinterRecord(service.Folder());
    ASSERT_GE(record.size(), 3u);
    // The record's last three lines show the order: the command written, then the port closed,
    // then the library unloaded.
    EXPECT_TRUE(record[record.size() - 3].starts_with("WriteCommand "))
        << record[record.size() - 3];
    EXPECT_TRUE(record[record.size() - 2].starts_with("CloseComm ")) << record[record.size() - 2];
    EXPECT_EQ(record.back(), "Unload");
    if (signal) {
      EXPECT_EQ(service.Process().Wait(), 0);
    } else {
      // The listener starts again on the same port.
      const size_t restart = service.Process().Output().size();
      service.Process().Send("start\n");
      ASSERT_TRUE(service.Process().WaitForOutput("->", restart + 1));
      EXPECT_EQ(Version(service.Port()).Status, 200);
      EXPECT_EQ(service.Exit(), 0);
    }
  }
}

TEST(Faults, StartStopCyclesLeaveNoThreadOrDescriptor) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  ASSERT_EQ(Version(service.Port()).Status, 200);
  // Waits up to 10 s for the counts to settle before they become the baseline.
  const TProcessCounts idle = service.WaitForCounts({1, 0}, 10s);  // the workers' idle time
  for (int cycle = 0; cycle < 15; ++cycle) {
    SCOPED_TRACE(cycle);
    size_t mark = service.Process().Output().size();
    service.Process().Send("stop\n");
    ASSERT_TRUE(service.Process().WaitForOutput("- Server Stopped\r\n->", mark));
    // Once the stop message appears, nothing listens on the port.
    EXPECT_EQ(Version(service.Port()).Status, 0);
    mark = service.Process().Output().size();
    service.Process().Send("start\n");
    // The prompt after the Starting line shows the listener is up again.
    ASSERT_TRUE(service.Process().WaitForOutput("\r\n->", mark));
    EXPECT_EQ(Version(service.Port()).Status, 200);
  }
  service.Process().Send("stop\n");
  // Measured after the last stop, so the counts cover the stopped listener.
  const TProcessCounts stopped = service.WaitForCounts(idle, 10s);
  // Stopped, the acceptors' threads and sockets are gone too.
  EXPECT_LE(stopped.Threads, idle.Threads);
  EXPECT_LE(stopped.Descriptors, idle.Descriptors);
  EXPECT_EQ(service.Exit(), 0);
}

// The messages of a message list ("fiscErrors"), split at CR LF. Empty lines are no messages: each
// file written leaves one, and normalising thins a run of them out only by half, so that a
// refused write followed by written ones leaves an empty line behind its message.
std::vector<std::u16string> Lines(const std::u16string& AText) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < AText.size()) {
    // Text without a final CR LF still gives its last line, e.g. "a\r\n\r\nb" gives {"a", "b"};
    // the loop ends once start runs past the text.
    size_t end = AText.find(u"\r\n", start);
    if (end == std::u16string::npos)
      end = AText.size();
    if (end > start)
      lines.push_back(AText.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Tells a whole write of one letter from a torn mix. Checking the size first means front() is only
// reached when ASize is above zero, or never on an empty text.
bool Uniform(const std::u16string& AText, size_t ASize) {
  return AText.size() == ASize &&
         std::all_of(AText.begin(), AText.end(), [&](char16_t c) { return c == AText.front(); });
}

TEST(Faults, CompetingWritersAndReadersOfOneFileMedium) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::u16string name = u"shared/medium.txt";
  const std::string path = service.Folder() + "/shared/medium.txt";
  // Each request writes (or reads) the same file many times over, so that the requests overlap.
  constexpr int kRepeats = 8;
  // Three writers each write 8 times 512 Ki of one letter while one reader reads the file 8 times,
  // and all of this repeats for 4 rounds.
  constexpr size_t kSize = 512 * 1024;
  const auto repeated = [&](std::string_view AList, const std::string& AItem) {
    std::string body = "{\"" + std::string(AList) + "\":[";
    for (int i = 0; i < kRepeats; ++i)
      body += (i ? "," : "") + AItem;
    return body + "]}";
  };
  std::vector<std::string> jobs;
  for (const char16_t letter : {u'a', u'b', u'c'}) {
    jobs.push_back(repeated("mediaRequests", R"({"mediaName":)" + Quoted(name) +
                                                 R"(,"mediaContent":)" +
                                                 Quoted(std::u16string(kSize, letter)) + "}"));
  }
  const std::string reads = repeated("mediaResponses", R"({"mediaName":)" + Quoted(name) + "}");
  int written = 0;
  int refused = 0;
  int read = 0;
  int unread = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::future<TTestReply>> writers;
    for (const auto& job : jobs) {
      writers.push_back(std::async(std::launch::async, [&service, &job] {
        return Request(service.Port(), "POST", kRequestPath, kJsonPost, job);
      }));
    }
    auto reader = std::async(std::launch::async, [&service, &reads] {
      return Request(service.Port(), "POST", kResponsePath, kJsonPost, reads);
    });
    for (auto& writer : writers) {
      const TTestReply reply = writer.get();
      ASSERT_EQ(reply.Status, 200) << reply.Raw.substr(0, 300);
      // Each write either took the whole file or is reported in the answer.
      const auto failures = Lines(FiscErrors(reply));
      // Each failure line stands for one refused write out of the request's kRepeats.
      refused += static_cast<int>(failures.size());
      written += kRepeats - static_cast<int>(failures.size());
      for (const auto& failure : failures) {
        EXPECT_TRUE(failure.starts_with(u"Error creating response: ")) << Utf16ToUtf8(failure);
      }
    }
    const TTestReply response = reader.get();
    ASSERT_EQ(response.Status, 200);
    const TJson doc = JsonParse(response.Body);
    const TJson items = JsonReadArray(doc, u"mediaResponses");
    ASSERT_TRUE(items);
    // Every read that did not give the whole file is reported in "fiscErrors".
    const int failures = static_cast<int>(Lines(JsonReadText(doc, u"fiscErrors")).size());
    int whole = 0;
    for (const auto& item : items->Elements()) {
      const std::u16string text = JsonReadText(item, u"mediaContent");
      if (JsonReadText(item, u"errorDescription") == u"OK") {
        ++whole;
        EXPECT_TRUE(Uniform(text, kSize)) << "torn read of " << text.size() << " characters";
      }
    }
    // Every read is either whole, with status OK, or listed among the errors.
    EXPECT_EQ(whole + failures, kRepeats);
    read += whole;
    unread += failures;
    const std::string onDisk = ReadTextFile(path);
    // Each byte is widened into one character, so the file must hold exactly kSize bytes of a
    // single letter.
    EXPECT_TRUE(Uniform(std::u16string(onDisk.begin(), onDisk.end()), kSize))
        << "torn file of " << onDisk.size() << " bytes";
  }
  // Refusals are allowed, but at least one write over all the rounds must succeed.
  EXPECT_GT(written, 0);
  std::cout << "[ figures  ] competing writes: " << written << " whole, " << refused
            << " refused with a message; reads: " << read << " whole, " << unread
            << " refused with a message\n";
  EXPECT_EQ(service.Exit(), 0);
}

TEST(Faults, NamesHoldingAZeroCharacterAreRefused) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string folder = service.Folder();
  WriteTextFile(folder + "/keep.txt", "kept");
  // The count 13 keeps the zero inside the name; the refusal shows it as #0#.
  const std::u16string zeroName(u"keep.txt\0.bak", 13);
  const std::u16string shown = u"keep.txt#0#.bak";
  const std::u16string refusal = u"Error creating response: Name \"./" + shown +
                                 u"\" holds a character with code 0 and is refused";

  // A file medium: nothing is written, neither keep.txt nor anything else.
  TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                             PrintJob(u"", u"./" + zeroName, u"overwritten"));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(FiscErrors(reply), refusal);
  EXPECT_EQ(ReadTextFile(folder + "/keep.txt"), "kept");

  // Reading back and cleaning up: keep.txt is neither read nor deleted.
  reply = Request(service.Port(), "POST", kResponsePath, kJsonPost,
                  SingleNameList("mediaResponses", u"./" + zeroName));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(FiscErrors(reply), refusal);
  EXPECT_EQ(reply.Body.find("kept"), std::string::npos);
  reply = Request(service.Port(), "POST", kCleanupPath, kJsonPost,
                  SingleNameList("mediaCleanup", u"./" + zeroName));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(FiscErrors(reply), refusal);
  EXPECT_TRUE(fs::exists(folder + "/keep.txt"));

  // A library name: the library before the zero is not loaded.
  const std::u16string library = Utf8ToUtf16(TestPrinterLibrary("printer_record"));
  reply = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                  PrintJob(library + std::u16string(u"\0.evil", 6), u"COM1", u"Sline"));
  EXPECT_EQ(reply.Status, 200);
  const std::u16string errors = FiscErrors(reply);
  EXPECT_NE(errors.find(u"#0#.evil\" holds a character with code 0 and is refused"),
            std::u16string::npos)
      << Utf16ToUtf8(errors);
  // An empty record shows the library before the zero was never loaded.
  EXPECT_TRUE(ReadPrinterRecord(folder).empty());
  EXPECT_EQ(service.Exit(), 0);
}

}  // namespace
}  // namespace fb::test
