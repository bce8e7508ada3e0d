// A stop while a long print job runs, against the real program: the console's "exit" and "stop",
// Ctrl+C and a service manager's SIGTERM end the job between two media, or between two slices of
// one large file, within seconds; every file is whole or as it was, the log line of the cut
// request names the media it left undone, and a keyed job's journal tells what was done.

#include "e2e/ServiceApi.h"
#include "support/TestFiles.h"
#include "support/TestHttp.h"
#include "support/TestLog.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// Enough media that, each written and flushed to disk, the job runs far longer than a stop may
// take; they take turns at a few files, so that the disk holds little.
constexpr int kMedia = 200000;
constexpr int kFiles = 10;

std::string MediumName(int AIndex) {
  return "out/f" + std::to_string(AIndex % kFiles) + ".txt";
}

// Medium AIndex's text, its number at both ends, so that a part of it is told from the whole.
std::string MediumContent(int AIndex) {
  return "medium " + std::to_string(AIndex) + "\r\nend " + std::to_string(AIndex) + "\r\n";
}

std::string LongJob() {
  std::vector<std::string> items;
  for (int i = 0; i < kMedia; ++i)
    items.push_back(MediaItem(MediumName(i), MediumContent(i)));
  return PrintRequest(items);
}

// Waits until AFile exists: the job is under way.
bool WaitForFile(const std::string& AFile) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (fs::exists(AFile))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The temporary files left in AFolder: a write given up must remove its own.
int TemporaryFiles(const std::string& AFolder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(AFolder))
    count += entry.path().filename().string().starts_with(".fb-") ? 1 : 0;
  return count;
}

// The media that the cut request's log line says were not done, and the first of them.
struct TCutLine {
  int NotDone = -1;
  int Total = -1;
  std::string First;
};

TCutLine ReadCutLine(const std::string& ALog) {
  const std::vector<std::string> lines =
      LinesContaining(ReadLogLines(ALog), " cut as the listener stopped: ");
  TCutLine cut;
  if (lines.size() != 1) {
    ADD_FAILURE() << lines.size() << " lines of cut requests";
    return cut;
  }
  static const std::regex kForm(R"(POST /VIRAD/api/fiscPrinterRequest cut as the listener )"
                                R"(stopped: (\d+) of (\d+) media not done, the first (\S+)$)");
  std::smatch match;
  if (!std::regex_search(lines.front(), match, kForm)) {
    ADD_FAILURE() << lines.front();
    return cut;
  }
  cut.NotDone = std::stoi(match[1]);
  cut.Total = std::stoi(match[2]);
  cut.First = match[3];
  return cut;
}

// How the job is stopped, and how long the program may take for it (generous: the machine that
// runs the tests may be loaded; the figures measured are printed).
struct TStopCase {
  const char* Name;
  std::vector<std::string> Arguments;
  // The StopGraceSeconds setting, and the grace the stop gives: the console's cut at once.
  int Setting;
  int GraceSeconds;
  // Stops the program, or only its listener for the console's "stop".
  void (*Stop)(TServerProcess& AProcess);
  bool EndsProgram;
  std::chrono::seconds Limit;
  // With an Idempotency-Key: the journal is looked at after a restart.
  const char* Key;
};

void SendExit(TServerProcess& AProcess) {
  AProcess.Send("exit\n");
}
void SendStop(TServerProcess& AProcess) {
  AProcess.Send("stop\n");
}
void Interrupt(TServerProcess& AProcess) {
  AProcess.Signal(SIGINT);
}
void Terminate(TServerProcess& AProcess) {
  AProcess.Signal(SIGTERM);
}

constexpr std::chrono::seconds kLimit{10};

const TStopCase kStopCases[] = {
    {"exit at the console", {"-start"}, 60, 0, SendExit, true, kLimit, nullptr},
    {"stop at the console", {"-start"}, 60, 0, SendStop, false, kLimit, nullptr},
    {"Ctrl+C at the console", {"-start"}, 60, 0, Interrupt, true, kLimit, "ctrl-c"},
    {"SIGTERM to the service", {"--service"}, 1, 1, Terminate, true, kLimit, "sigterm"},
    {"SIGTERM to the service without a grace",
     {"--service"},
     0,
     0,
     Terminate,
     true,
     kLimit,
     nullptr},
};

TEST(StopDuringJob, AStopEndsALongJobBetweenMediaAndLeavesEveryFileWhole) {
  const std::string job = LongJob();
  for (const TStopCase& c : kStopCases) {
    SCOPED_TRACE(c.Name);
    const uint16_t port = FreePort();
    TServerProcess process;
    process.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), "LogFile=service.log",
                                           "StopGraceSeconds=" + std::to_string(c.Setting)}));
    process.Start(c.Arguments);
    ASSERT_TRUE(WaitUntilServing(port));
    THeaders headers = kJsonPost;
    if (c.Key)
      headers.emplace_back("Idempotency-Key", c.Key);
    auto printing = std::async(std::launch::async,
                               [&] { return Request(port, "POST", kRequestPath, headers, job); });
    // The job is well under way: each file has been written at least once.
    ASSERT_TRUE(WaitForFile(process.Folder() + "/" + MediumName(kFiles - 1)));

    const size_t from = process.Output().size();
    const auto stopped = TClock::now();
    c.Stop(process);
    if (c.EndsProgram) {
      EXPECT_EQ(process.Wait(c.Limit + std::chrono::seconds(c.GraceSeconds)), 0);
    } else {
      EXPECT_TRUE(process.WaitForOutput("- Server Stopped", from, c.Limit));
    }
    const std::chrono::duration<double> took = TClock::now() - stopped;
    std::cout << "[ figure   ] " << c.Name << ": ended " << took.count() << " s after the stop"
              << std::endl;
    EXPECT_LT(took, c.Limit + std::chrono::seconds(c.GraceSeconds));
    EXPECT_EQ(printing.get().Status, 0);  // cut without an answer

    const std::string log = process.Folder() + "/service.log";
    EXPECT_TRUE(WaitForLogLine(log, "Stop of the listener: 1 requests still under way after " +
                                        std::to_string(c.GraceSeconds * 1000) + " ms were cut"));
    const TCutLine cut = ReadCutLine(log);
    EXPECT_EQ(cut.Total, kMedia);
    ASSERT_GT(cut.NotDone, 0);
    const int done = kMedia - cut.NotDone;
    EXPECT_EQ(cut.First, MediumName(done));
    // Media are done in order: each file holds the whole text of the last medium done at it.
    for (int file = 0; file < kFiles && file < done; ++file) {
      const int last = done - 1 - (done - 1 - file) % kFiles;
      EXPECT_EQ(ReadTextFile(process.Folder() + "/" + MediumName(last)), MediumContent(last));
    }
    EXPECT_EQ(TemporaryFiles(process.Folder() + "/out"), 0);

    if (!c.EndsProgram) {
      process.Send("exit\n");
      EXPECT_EQ(process.Wait(), 0);
    }
    if (!c.Key)
      continue;
    // The journal tells what was done: the job's outcome counts as unknown, the media done are
    // ended without messages, and those never begun are not listed. A medium that the stop gave
    // up midway is ended with what became of it.
    process.Start({"-start"});
    ASSERT_TRUE(WaitUntilServing(port));
    const TTestReply state =
        Request(port, "GET", std::string(kJobsPath) + c.Key, {{"Authorization", "Basic YTpi"}});
    const TJson record = JsonParse(state.Body);
    EXPECT_EQ(JsonReadText(record, u"state"), u"unknown");
    const std::vector<TJson> media = Items(record, u"media");
    ASSERT_GE(media.size(), size_t(done));
    ASSERT_LE(media.size(), size_t(done) + 1);
    for (size_t i = 0; i < media.size(); ++i) {
      EXPECT_EQ(JsonReadText(media[i], u"state"), u"ended") << i;
      if (i < size_t(done)) {
        EXPECT_EQ(JsonReadText(media[i], u"errors"), u"") << i;
      } else {
        EXPECT_NE(JsonReadText(media[i], u"errors").find(u"was left as it was"),
                  std::u16string::npos);
      }
    }
    process.Send("exit\n");
    EXPECT_EQ(process.Wait(), 0);
  }
}

// One medium of 60 MB: a stop while it is written gives the write up between two slices, and the
// file keeps its old content; a stop that comes as the write is committed lets it end whole.
// Either way the program ends at once and no temporary file stays.
TEST(StopDuringJob, AStopDuringALargeWriteLeavesTheFileAsItWasOrWhole) {
  constexpr size_t kBytes = 60u << 20;
  const uint16_t port = FreePort();
  TServerProcess process;
  process.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), "LogFile=service.log"}));
  process.Start({"-start"});
  ASSERT_TRUE(WaitUntilServing(port));
  const std::string file = process.Folder() + "/out/big.txt";
  fs::create_directories(process.Folder() + "/out");
  WriteTextFile(file, "the old job\r\n");
  const std::string content(kBytes, 'x');
  auto printing = std::async(std::launch::async, [&] {
    return Request(
        port, "POST", kRequestPath, kJsonPost,
        R"({"mediaRequests":[{"mediaName":"out/big.txt","mediaContent":")" + content + R"("}]})");
  });
  // The write has begun once its temporary file is there.
  bool writing = false;
  for (int attempt = 0; attempt < 20000 && !writing; ++attempt) {
    writing = TemporaryFiles(process.Folder() + "/out") > 0;
    if (!writing)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(writing);
  const auto stopped = TClock::now();
  process.Send("exit\n");
  EXPECT_EQ(process.Wait(), 0);
  const std::chrono::duration<double> took = TClock::now() - stopped;
  std::cout << "[ figure   ] 60 MB write: ended " << took.count() << " s after the stop"
            << std::endl;
  EXPECT_LT(took, std::chrono::seconds(10));
  printing.get();

  const std::string held = ReadTextFile(file);
  const std::vector<std::string> cut =
      LinesContaining(ReadLogLines(process.Folder() + "/service.log"), " cut as the listener");
  if (cut.empty()) {
    std::cout << "[ figure   ] the write was committed before the stop came" << std::endl;
    EXPECT_TRUE(held == content) << held.size() << " bytes";
  } else {
    EXPECT_EQ(held, "the old job\r\n");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NE(cut.front().find("1 of 1 media not done, the first out/big.txt"), std::string::npos)
        << cut.front();
  }
  EXPECT_EQ(TemporaryFiles(process.Folder() + "/out"), 0);
}

}  // namespace
}  // namespace fb::test
