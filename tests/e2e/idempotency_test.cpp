// Requests with an Idempotency-Key against the real program: carried out once, answered again
// byte for byte, refused while running or when the key was used for another request, unknown
// after a crash, looked up by key, and all of it across restarts.

#include "access/PasswordHash.h"
#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestLog.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

/// The real program in a folder of its own, started with "-start", killed or restarted at will;
/// the folder (and so the journal in it) stays.
class IdempotencyTest : public testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    if (FServer.Running()) {
      FServer.Send("exit\n");
      EXPECT_EQ(FServer.Wait(), 0);
    }
  }

  void Start(const std::vector<std::string>& ASettings = {}) {
    FSettings = ASettings;
    std::vector<std::string> lines = {"Port=" + std::to_string(FPort), "LogFile=service.log"};
    lines.insert(lines.end(), ASettings.begin(), ASettings.end());
    FServer.WriteSettings(ServiceSettings(lines));
    FServer.CloseInput();
    const size_t from = FServer.Output().size();
    FServer.Start({"-start"});
    ASSERT_TRUE(FServer.WaitForOutput("port " + std::to_string(FPort) + "\r\n->", from))
        << FServer.Output();
  }
  /// Ends the program the hard way, as a power cut or the kernel would.
  void Kill() {
    FServer.Signal(SIGKILL);
    FServer.Wait();
  }
  void Stop() {
    FServer.Send("exit\n");
    ASSERT_EQ(FServer.Wait(), 0);
  }
  void Restart() {
    Stop();
    Start(FSettings);
  }

  TTestReply Post(const std::string& APath, const std::string& ABody, const THeaders& AExtra) {
    THeaders headers = {{"Authorization", "Basic YTpi"}, {"Content-Type", "application/json"}};
    headers.insert(headers.end(), AExtra.begin(), AExtra.end());
    return Request(FPort, "POST", APath, headers, ABody);
  }
  TTestReply PostKeyed(const std::string& APath, const std::string& ABody,
                       const std::string& AKey) {
    return Post(APath, ABody, {{"Idempotency-Key", AKey}});
  }
  TTestReply Lookup(const std::string& AKey,
                    const THeaders& AHeaders = {{"Authorization", "Basic YTpi"}}) {
    return Request(FPort, "GET", kJobsPath + AKey, AHeaders);
  }
  std::string Path(std::string_view AName) const {
    return FServer.Folder() + "/" + std::string(AName);
  }
  std::string SimulatorJournal() const { return ReadTextFile(Path("fiscal-printer-sim.log")); }

  TServerProcess FServer;
  const uint16_t FPort = FreePort();
  std::vector<std::string> FSettings;
};

std::string ErrorMessage(const TTestReply& AReply) {
  return Utf16ToUtf8(JsonReadText(JsonParse(AReply.Body), u"errorMessage"));
}

TEST_F(IdempotencyTest, AKeyedJobIsCarriedOutOnceAndItsAnswerGivenAgain) {
  const std::string body =
      PrintRequest(SimulatorPath(), {MediaItem("out/receipt.txt", "Coffee 2.50\r\n"),
                                     MediaItem("COM1", "TCoffee 2.50\r\nTTotal 2.50")});
  const TTestReply first = PostKeyed(kRequestPath, body, "sale-1001");
  ASSERT_EQ(first.Status, 200) << first.Body;
  EXPECT_EQ(first.Body, R"({"fiscErrors":"","fiscWarnings":""})");
  EXPECT_FALSE(first.HasHeader("Idempotent-Replayed"));
  const std::string printed = SimulatorJournal();
  EXPECT_EQ(printed,
            "COM1 accepted command 84 data Coffee 2.50\r\nCOM1 accepted command 84 data Total "
            "2.50\r\n");
  // The vendor's software has taken the file meanwhile.
  WriteTextFile(Path("out/receipt.txt"), "taken");

  // The till did not get the answer and repeats the request: the same answer, nothing redone.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TTestReply again = PostKeyed(kRequestPath, body, "sale-1001");
    EXPECT_EQ(again.Status, first.Status);
    EXPECT_EQ(again.Body, first.Body);
    EXPECT_EQ(again.Header("Content-Type"), first.Header("Content-Type"));
    EXPECT_EQ(again.Header("Idempotent-Replayed"), "true");
    // A page across origins may read the mark.
    EXPECT_EQ(again.Header("Access-Control-Expose-Headers"), "Idempotent-Replayed");
    EXPECT_EQ(again.Header("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(SimulatorJournal(), printed);
  EXPECT_EQ(ReadTextFile(Path("out/receipt.txt")), "taken");

  // The same key for another sale is a mistake of the till: refused, nothing done.
  const TTestReply other = PostKeyed(
      kRequestPath, PrintRequest(SimulatorPath(), {MediaItem("COM1", "TTea 1.80")}), "sale-1001");
  EXPECT_EQ(other.Status, 422);
  EXPECT_EQ(other.Header("Content-Type"), "application/json");
  EXPECT_EQ(ErrorMessage(other),
            "Idempotency-Key sale-1001 was used for another request; each request needs a key of "
            "its own");
  EXPECT_EQ(SimulatorJournal(), printed);

  // Without a key everything is as it always was: sent twice, printed twice.
  EXPECT_EQ(Post(kRequestPath, body, {}).Status, 200);
  EXPECT_EQ(SimulatorJournal(), printed + printed);
  EXPECT_EQ(ReadTextFile(Path("out/receipt.txt")), "Coffee 2.50\r\n");

  // A restart forgets nothing.
  Restart();
  const TTestReply afterRestart = PostKeyed(kRequestPath, body, "sale-1001");
  EXPECT_EQ(afterRestart.Body, first.Body);
  EXPECT_EQ(afterRestart.Header("Idempotent-Replayed"), "true");
  EXPECT_EQ(SimulatorJournal(), printed + printed);

  // The lookup tells what became of the key.
  const TTestReply state = Lookup("sale-1001");
  ASSERT_EQ(state.Status, 200) << state.Body;
  EXPECT_EQ(state.Header("Content-Type"), "application/json");
  EXPECT_EQ(
      state.Body,
      R"({"answer":"{\"fiscErrors\":\"\",\"fiscWarnings\":\"\"}","key":"sale-1001",)"
      R"("media":[{"errors":"","kind":"file","mediaName":"out\/receipt.txt","state":"ended"},)"
      R"({"errors":"","kind":"COM","lastFlag":"1","linesSent":2,"mediaName":"COM1",)"
      R"("state":"ended"}],"state":"done","status":200})");
}

TEST_F(IdempotencyTest, AnAnswerOfAnyStatusIsGivenAgainAsItWasSent) {
  // A line the printer refuses: the fallback's 400, not marked as JSON.
  const std::string refused =
      PrintRequest(SimulatorPath(), {MediaItem("COM1", "TFAIL paper\r\nTnot sent")});
  const TTestReply first = PostKeyed(kRequestPath, refused, "refused-1");
  ASSERT_EQ(first.Status, 400);
  const TTestReply again = PostKeyed(kRequestPath, refused, "refused-1");
  EXPECT_EQ(again.Status, 400);
  EXPECT_EQ(again.Body, first.Body);
  EXPECT_EQ(again.Header("Content-Type"), first.Header("Content-Type"));
  EXPECT_EQ(again.Header("Idempotent-Replayed"), "true");
  EXPECT_EQ(SimulatorJournal(), "COM1 refused command 84 data FAIL paper\r\n");
  const TJson state = JsonParse(Lookup("refused-1").Body);
  EXPECT_EQ(JsonReadText(state, u"status"), u"400");
  const TJson medium = JsonReadArray(state, u"media")->Elements().at(0);
  EXPECT_EQ(JsonReadText(medium, u"linesSent"), u"1");
  EXPECT_EQ(JsonReadText(medium, u"lastFlag"), u"0");

  // An error that escapes the handler: the 500 page, given again as it was.
  const TTestReply broken = PostKeyed(kRequestPath, "{}", "broken-1");
  ASSERT_EQ(broken.Status, 500);
  const TTestReply brokenAgain = PostKeyed(kRequestPath, "{}", "broken-1");
  EXPECT_EQ(brokenAgain.Status, 500);
  EXPECT_EQ(brokenAgain.Body, broken.Body);
  EXPECT_EQ(brokenAgain.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(brokenAgain.Header("Idempotent-Replayed"), "true");

  // A cleanup with a key deletes once.
  WriteTextFile(Path("left.txt"), "left");
  const std::string cleanup = R"({"mediaCleanup":[{"mediaName":"left.txt"}]})";
  const TTestReply cleaned = PostKeyed(kCleanupPath, cleanup, "cleanup-1");
  EXPECT_EQ(cleaned.Status, 200);
  EXPECT_FALSE(fs::exists(Path("left.txt")));
  WriteTextFile(Path("left.txt"), "a new file of the same name");
  const TTestReply cleanedAgain = PostKeyed(kCleanupPath, cleanup, "cleanup-1");
  EXPECT_EQ(cleanedAgain.Body, cleaned.Body);
  EXPECT_TRUE(fs::exists(Path("left.txt")));
  // The same body to the other endpoint is another request.
  EXPECT_EQ(PostKeyed(kRequestPath, cleanup, "cleanup-1").Status, 422);
}

TEST_F(IdempotencyTest, AJobStillRunningAndOneCutShortByACrashAreNeverRepeated) {
  const std::string body =
      PrintRequest(TestPrinterLibrary("printer_block"), {MediaItem("COM1", "Sfirst\r\nSsecond")});
  // The printer hangs on the first line.
  auto running =
      std::async(std::launch::async, [&] { return PostKeyed(kRequestPath, body, "sale-2001"); });
  for (int i = 0; i < 500 && ReadPrinterRecord(FServer.Folder()).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ReadPrinterRecord(FServer.Folder()).back(), "blocked");

  const TTestReply meanwhile = PostKeyed(kRequestPath, body, "sale-2001");
  EXPECT_EQ(meanwhile.Status, 409);
  EXPECT_EQ(ErrorMessage(meanwhile),
            "The request with Idempotency-Key sale-2001 is still running; ask again when it has "
            "ended");
  // The first line is with the printer, which has not answered it.
  EXPECT_EQ(Lookup("sale-2001").Body,
            R"({"answer":null,"key":"sale-2001","media":[{"kind":"COM","lastFlag":"",)"
            R"("linesSent":1,"mediaName":"COM1","state":"started"}],"state":"running",)"
            R"("status":null})");

  // The service dies while the printer has the first line.
  Kill();
  EXPECT_EQ(running.get().Status, 0);  // the till got no answer
  const std::vector<std::string> record = ReadPrinterRecord(FServer.Folder());
  Start();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TTestReply retried = PostKeyed(kRequestPath, body, "sale-2001");
    EXPECT_EQ(retried.Status, 409);
    EXPECT_EQ(ErrorMessage(retried),
              "The outcome of the request with Idempotency-Key sale-2001 is unknown: the service "
              "stopped while it ran. Check the printer before sending the job again under a new "
              "key");
  }
  // Nothing reached the printer again.
  EXPECT_EQ(ReadPrinterRecord(FServer.Folder()), record);
  const TJson state = JsonParse(Lookup("sale-2001").Body);
  EXPECT_EQ(JsonReadText(state, u"state"), u"unknown");
  EXPECT_EQ(JsonReadDocument(state, u"status")->Kind(), TJsonKind::Null);
  EXPECT_EQ(JsonReadArray(state, u"media")->Count(), 1u);
}

TEST_F(IdempotencyTest, AfterACrashTheJobTellsHowManyLinesWentToThePrinter) {
  // Three lines printed; the printer hangs on the fourth, and the fifth is never sent.
  const std::string body = PrintRequest(TestPrinterLibrary("printer_hang"),
                                        {MediaItem("COM1", "S1\r\nS2\r\nS3\r\nSFAULT 4\r\nS5")});
  auto running =
      std::async(std::launch::async, [&] { return PostKeyed(kRequestPath, body, "sale-3001"); });
  const auto hanging = [&] {
    const std::vector<std::string> lines = ReadPrinterRecord(FServer.Folder());
    return !lines.empty() && lines.back() == "hanging";
  };
  for (int i = 0; i < 500 && !hanging(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(hanging());
  const std::vector<std::string> record = ReadPrinterRecord(FServer.Folder());
  EXPECT_EQ(
      std::count_if(record.begin(), record.end(),
                    [](const std::string& ALine) { return ALine.starts_with("WriteCommand"); }),
      4);
  const std::string medium = R"({"kind":"COM","lastFlag":"","linesSent":4,"mediaName":"COM1",)"
                             R"("state":"started"})";
  EXPECT_EQ(Lookup("sale-3001").Body, R"({"answer":null,"key":"sale-3001","media":[)" + medium +
                                          R"(],"state":"running","status":null})");

  // Killed while the printer has line 4: the restarted service knows that four lines went to
  // it, the fourth unanswered.
  Kill();
  EXPECT_EQ(running.get().Status, 0);
  Start();
  EXPECT_EQ(Lookup("sale-3001").Body, R"({"answer":null,"key":"sale-3001","media":[)" + medium +
                                          R"(],"state":"unknown","status":null})");
  EXPECT_EQ(ReadPrinterRecord(FServer.Folder()), record);
}

TEST_F(IdempotencyTest, KeysMustBeVisibleAsciiOfAtMost255Characters) {
  const std::string body = PrintRequest("", {MediaItem("out/x.txt", "x")});
  const std::vector<THeaders> invalid = {
      {{"Idempotency-Key", ""}},
      {{"Idempotency-Key", std::string(256, 'k')}},
      {{"Idempotency-Key", "two words"}},
      {{"Idempotency-Key", "caf\xc3\xa9"}},
      {{"Idempotency-Key", "a"}, {"Idempotency-Key", "b"}},
  };
  for (const THeaders& headers : invalid) {
    const TTestReply reply = Post(kRequestPath, body, headers);
    EXPECT_EQ(reply.Status, 400) << headers.front().second;
    EXPECT_EQ(ErrorMessage(reply),
              "Bad request. Idempotency-Key must be given once, as 1 to 255 visible ASCII "
              "characters");
  }
  EXPECT_FALSE(fs::exists(Path("out/x.txt")));
  const std::string longest(255, '~');
  EXPECT_EQ(Post(kRequestPath, body, {{"idempotency-key", longest}}).Status, 200);
  EXPECT_EQ(Lookup(longest).Status, 200);
  // A key with characters that a path must escape is looked up escaped.
  EXPECT_EQ(PostKeyed(kRequestPath, body, "a/b?c#d%e").Status, 200);
  EXPECT_EQ(Lookup("a%2Fb%3Fc%23d%25e").Status, 200);
  const TTestReply missing = Lookup("never-sent");
  EXPECT_EQ(missing.Status, 404);
  EXPECT_EQ(ErrorMessage(missing), "The journal holds no request with Idempotency-Key never-sent");
  EXPECT_EQ(Lookup("").Status, 404);
  // Other endpoints take no key: the header changes nothing there.
  EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/version", {{"Idempotency-Key", "v"}}).Body,
            R"({"version":"1.0"})");
}

TEST_F(IdempotencyTest, TheLookupNeedsTheAccessOfAPrintRequest) {
  const std::string body = PrintRequest("", {MediaItem("out/x.txt", "x")});
  ASSERT_EQ(PostKeyed(kRequestPath, body, "k-access").Status, 200);
  Restart();  // the latch is down again: credentials needed until the first print request
  EXPECT_EQ(Lookup("k-access", {}).Status, 400);
  EXPECT_EQ(Lookup("k-access").Status, 200);

  // A closed installation: the user and password, and only the allowed origins.
  Stop();
  Start({"User=anna", "PasswordHash=" + MakePasswordHash("s3cret", 1000),
         "AllowedOrigins=https://pos.example.com"});
  const THeaders anna = {{"Authorization", BasicAuthorization("anna:s3cret")}};
  const struct {
    THeaders Headers;
    int Status;
  } cases[] = {
      {{}, 400},
      {{{"Authorization", BasicAuthorization("anna:wrong")}}, 400},
      {anna, 200},
      {{anna[0], {"Origin", "https://pos.example.com"}}, 200},
      {{anna[0], {"Origin", "https://evil.example.com"}}, 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lookup("k-access", c.Headers).Status, c.Status)
        << (c.Headers.empty() ? "" : c.Headers.back().second);
  }
}

TEST_F(IdempotencyTest, AJournalThatCannotBeWrittenRefusesKeyedJobsOnly) {
  WriteTextFile(Path("blocker"), "a file where the journal's folder should be");
  Stop();
  Start({"JournalFolder=blocker/journal"});
  const std::string body = PrintRequest("", {MediaItem("out/x.txt", "x")});
  const TTestReply refused = PostKeyed(kRequestPath, body, "k-refused");
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(ErrorMessage(refused).rfind("The request with Idempotency-Key k-refused cannot be "
                                        "recorded and is not carried out: ",
                                        0),
            0u)
      << refused.Body;
  EXPECT_FALSE(fs::exists(Path("out/x.txt")));
  EXPECT_EQ(Lookup("k-refused").Status, 503);
  EXPECT_EQ(Post(kRequestPath, body, {}).Status, 200);
  EXPECT_TRUE(fs::exists(Path("out/x.txt")));
  // The log tells what was refused, and why, but never the key: not in the line of the refusal,
  // not in the path of the lookup.
  const auto lines = ReadLogLines(Path("service.log"));
  EXPECT_EQ(LinesContaining(lines, "Request with Idempotency-Key <key> refused: ").size(), 1u);
  EXPECT_EQ(LinesContaining(lines, " GET /VIRAD/api/jobs/<key> 503 ").size(), 1u);
  EXPECT_EQ(LinesContaining(lines, "k-refused").size(), 0u);
}

TEST_F(IdempotencyTest, ATornLastRecordIsSkippedAndLoggedAtTheStart) {
  const std::string body = PrintRequest("", {MediaItem("out/x.txt", "x")});
  const TTestReply first = PostKeyed(kRequestPath, body, "before-crash");
  ASSERT_EQ(first.Status, 200);
  Stop();
  {
    std::ofstream journal(Path("job-journal/jobs.jsonl"), std::ios::app | std::ios::binary);
    journal << R"({"event":"accepted","key":"torn","pa)";
  }
  Start();
  EXPECT_EQ(LinesContaining(ReadLogLines(Path("service.log")), "is torn").size(), 1u);
  EXPECT_EQ(PostKeyed(kRequestPath, body, "before-crash").Body, first.Body);
  EXPECT_EQ(Lookup("torn").Status, 404);
  EXPECT_EQ(PostKeyed(kRequestPath, body, "torn").Status, 200);
}

}  // namespace
}  // namespace fb::test
