// The real program killed with SIGKILL at random moments while keyed print jobs run (file media
// and COM media through the printer simulator), restarted, and every request repeated with its
// key. Over all kills: no job's line reaches the printer twice, every key is done with the answer
// it was given or unknown, no job file is ever torn, the journal stays readable, and it tells how
// many lines of a job cut short went to the printer.
//
// FB_CRASH_KILLS sets the number of kills while jobs run (200); FB_CRASH_SEED the random seed.

#include "e2e/ServiceApi.h"
#include "journal/JobJournal.h"
#include "json/Json.h"
#include "platform/Files.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestLog.h"
#include "support/TestPaths.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

constexpr int kClients = 3;

int Setting(const char* AName, int ADefault) {
  const char* value = std::getenv(AName);
  return value && *value ? std::atoi(value) : ADefault;
}

/// One keyed print job and what became of it.
struct TJob {
  std::string Key;
  std::string Body;
  std::string FileName;  // relative to the service's folder; empty without a file medium
  std::string FileContent;
  int Lines = 0;        // COM lines; 0 without a COM medium
  std::string ComCopy;  // what COMContent.txt holds after its COM medium
  // The answer the till got, if it got one.
  int Status = 0;
  bool AnsweredAtOnce = false;
  std::string Answer;
  // What the journal settled on: done (with this answer) or unknown.
  bool Settled = false;
  bool Unknown = false;

  /// Done, and every medium went through.
  bool Clean() const { return !Unknown && Answer == R"({"fiscErrors":"","fiscWarnings":""})"; }
};

/// A printer line of job ANumber: fixed width and closed by "end", so that a line cut short by a
/// kill never reads as another one.
std::string ComLine(int ANumber, int ALine) {
  char line[64];
  std::snprintf(line, sizeof line, "job-%06d line %03d end", ANumber, ALine);
  return line;
}

TJob MakeJob(int ANumber, std::mt19937& ARandom) {
  TJob job;
  char key[32];
  std::snprintf(key, sizeof key, "crash-%06d", ANumber);
  job.Key = key;
  std::vector<std::string> items;
  const int kind = int(ARandom() % 3);  // file only, COM only, or both
  if (kind != 1) {
    job.FileName = "jobs/" + job.Key + ".txt";
    // From a few bytes to a quarter of a mebibyte, so that kills land inside writes too.
    const size_t size = size_t(1) << (4 + ARandom() % 15);
    const std::string head = "BEGIN " + job.Key + "\r\n";
    const std::string tail = "END " + job.Key + "\r\n";
    job.FileContent = head + std::string(size, char('a' + ANumber % 26)) + tail;
    items.push_back(MediaItem(job.FileName, job.FileContent));
  }
  if (kind != 0) {
    job.Lines = 1 + int(ARandom() % 20);
    std::string content;
    for (int i = 1; i <= job.Lines; ++i) {
      content += "T" + ComLine(ANumber, i) + "\r\n";
      job.ComCopy += "T" + ComLine(ANumber, i) + "\r\n";
    }
    items.push_back(MediaItem("COM1", content));
  }
  job.Body = PrintRequest(SimulatorPath(), items);
  return job;
}

class CrashTest : public testing::Test {
 protected:
  void Start() {
    FServer.CloseInput();
    FServer.Start({"--service"});
  }
  bool Serving() const {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (Request(FPort, "GET", "/VIRAD/api/version").Status != 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Kill() {
    FServer.Signal(SIGKILL);
    EXPECT_EQ(FServer.Wait(), -1);  // killed, not ended
  }
  TTestReply Send(const TJob& AJob) const {
    return Request(FPort, "POST", kRequestPath,
                   {{"Authorization", "Basic YTpi"},
                    {"Content-Type", "application/json"},
                    {"Idempotency-Key", AJob.Key}},
                   AJob.Body);
  }
  std::string Path(const std::string& AName) const { return FServer.Folder() + "/" + AName; }

  TServerProcess FServer;
  const uint16_t FPort = FreePort();
};

TEST_F(CrashTest, KilledAtRandomNoJobIsRepeatedOrTornAndEveryKeyIsDoneOrUnknown) {
  const int kills = Setting("FB_CRASH_KILLS", 200);
  const unsigned seed =
      unsigned(Setting("FB_CRASH_SEED", int(std::random_device()() & 0x7fffffff)));
  RecordProperty("seed", int(seed));
  std::printf("crash test: %d kills while jobs run, seed %u (FB_CRASH_SEED)\n", kills, seed);
  std::mt19937 random(seed);
  FServer.WriteSettings(ServiceSettings({"Port=" + std::to_string(FPort), "LogFile=service.log"}));

  std::vector<TJob> jobs;
  jobs.reserve(size_t(kills) * 8);
  std::mutex jobsLock;
  int earlyKills = 0;
  int answered = 0;
  int repeated = 0;

  for (int round = 0; round <= kills; ++round) {
    // Now and then the service dies again while it starts: reading and writing its journal anew.
    if (round > 0 && round % 10 == 0) {
      Start();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      Kill();
      ++earlyKills;
    }
    Start();
    ASSERT_TRUE(Serving()) << "round " << round;

    // Every job of the last round is sent again with its key: one whose answer was lost, as a
    // till does after a time-out, and one that got its answer, which must get the same again.
    for (TJob& job : jobs) {
      if (job.Settled)
        continue;
      const TTestReply reply = Send(job);
      ++repeated;
      const bool replayed = reply.Header("Idempotent-Replayed") == "true";
      if (job.Status != 0) {
        ASSERT_TRUE(replayed) << job.Key << " " << reply.Status << " " << reply.Body;
        ASSERT_EQ(reply.Status, job.Status) << job.Key;
        ASSERT_EQ(reply.Body, job.Answer) << job.Key;
      } else if (reply.Status == 409) {
        ASSERT_NE(reply.Body.find("is unknown"), std::string::npos) << job.Key << " " << reply.Body;
        job.Unknown = true;
      } else {
        // Done before the kill but never answered, or never begun: either way its one answer.
        ASSERT_EQ(reply.Status, 200) << job.Key << " " << reply.Body;
        job.Status = reply.Status;
        job.Answer = reply.Body;
      }
      job.Settled = true;
    }
    if (round == kills)
      break;

    // New jobs from several tills at once, until the kill.
    std::atomic<bool> stop{false};
    std::atomic<int> next{int(jobs.size())};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        std::mt19937 own(seed + unsigned(round * kClients + c));
        while (!stop.load()) {
          const int number = next.fetch_add(1);
          TJob job = MakeJob(number, own);
          const TTestReply reply = Send(job);
          // Only a whole answer counts; one cut short by the kill is an answer lost.
          if (reply.Status != 0 &&
              reply.Header("Content-Length") == std::to_string(reply.Body.size())) {
            job.Status = reply.Status;
            job.Answer = reply.Body;
            job.AnsweredAtOnce = true;
          }
          std::lock_guard lock(jobsLock);
          jobs.push_back(std::move(job));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    // The tills send nothing new; what they have under way meets the kill.
    stop.store(true);
    Kill();
    for (auto& client : clients)
      client.join();
  }
  for (const TJob& job : jobs)
    answered += job.AnsweredAtOnce ? 1 : 0;

  // Every key is done with the answer it was given, or unknown; the lines its COM medium handed
  // to the printer, as the journal tells them.
  int done = 0;
  int unknown = 0;
  std::map<std::string, int64_t> linesSent;
  for (const TJob& job : jobs) {
    const TTestReply state =
        Request(FPort, "GET", "/VIRAD/api/jobs/" + job.Key, {{"Authorization", "Basic YTpi"}});
    ASSERT_EQ(state.Status, 200) << job.Key << " " << state.Body;
    const TJson document = JsonParse(state.Body);
    const std::u16string stateName = JsonReadText(document, u"state");
    if (const TJson media = JsonReadArray(document, u"media")) {
      media->Walk([&](const TJson& AMedium) {
        if (const TJson lines = JsonReadDocument(AMedium, u"linesSent"))
          linesSent[job.Key] = lines->AsInteger();
      });
    }
    if (job.Unknown) {
      EXPECT_EQ(stateName, u"unknown") << job.Key;
      ++unknown;
    } else {
      EXPECT_EQ(stateName, u"done") << job.Key;
      EXPECT_EQ(JsonReadText(document, u"status"), Utf8ToUtf16(std::to_string(job.Status)));
      EXPECT_EQ(Utf16ToUtf8(JsonReadText(document, u"answer")), job.Answer) << job.Key;
      ++done;
      // Its media met nothing: COMContent.txt, which every COM medium rewrites, is taken in turns.
      EXPECT_TRUE(job.Clean()) << job.Key << " " << job.Answer;
    }
  }
  FServer.Signal(SIGTERM);
  EXPECT_EQ(FServer.Wait(), 0);

  // No line reached the printer twice; a job that is done printed every line once.
  const std::string printed = ReadTextFile(Path("fiscal-printer-sim.log"));
  std::map<std::string, int> counts;
  const std::regex line(R"(job-(\d{6}) line (\d{3}) end)");
  for (auto it = std::sregex_iterator(printed.begin(), printed.end(), line);
       it != std::sregex_iterator(); ++it) {
    ++counts[it->str()];
  }
  for (const auto& [text, count] : counts)
    EXPECT_EQ(count, 1) << text << " printed " << count << " times";
  for (const TJob& job : jobs) {
    if (!job.Clean() || job.Lines == 0)
      continue;
    const int number = std::stoi(job.Key.substr(6));
    for (int i = 1; i <= job.Lines; ++i)
      EXPECT_EQ(counts[ComLine(number, i)], 1) << job.Key << " line " << i << ": " << job.Answer;
    EXPECT_EQ(linesSent[job.Key], job.Lines) << job.Key;
  }
  // A job cut short printed every line the journal counts but perhaps the last: each line is on
  // disk before it goes to the printer, and the next goes only once the printer has answered.
  int cutMidMedium = 0;
  for (const TJob& job : jobs) {
    if (!job.Unknown || job.Lines == 0)
      continue;
    const int number = std::stoi(job.Key.substr(6));
    int printedLines = 0;
    for (int i = 1; i <= job.Lines; ++i)
      printedLines += counts.count(ComLine(number, i)) ? 1 : 0;
    const int64_t counted = linesSent[job.Key];
    EXPECT_TRUE(printedLines == counted || printedLines == counted - 1)
        << job.Key << ": " << printedLines << " lines printed, " << counted << " counted";
    cutMidMedium += counted > 0 && counted < job.Lines ? 1 : 0;
  }

  // No job file is torn: each is its whole job, and so is COMContent.txt.
  std::map<std::string, const TJob*> byFile;
  std::map<std::string, const TJob*> byCopy;
  for (const TJob& job : jobs) {
    if (!job.FileName.empty())
      byFile[fs::path(job.FileName).filename().string()] = &job;
    if (job.Lines > 0)
      byCopy[job.ComCopy] = &job;
  }
  int files = 0;
  int leftovers = 0;
  fs::create_directories(Path("jobs"));
  for (const auto& entry : fs::directory_iterator(Path("jobs"))) {
    const std::string name = entry.path().filename().string();
    if (IsTemporaryFileName(name)) {
      ++leftovers;  // a replacement that a kill cut short; never under a job's name
      continue;
    }
    const auto found = byFile.find(name);
    ASSERT_NE(found, byFile.end()) << name;
    EXPECT_TRUE(ReadTextFile(entry.path().string()) == found->second->FileContent)
        << name << " is torn";
    ++files;
  }
  for (const TJob& job : jobs) {
    if (!job.FileName.empty() && job.Clean()) {
      EXPECT_TRUE(fs::exists(Path(job.FileName)))
          << job.Key << " is done but has no file: " << job.Answer;
    }
  }
  if (fs::exists(Path("COMContent.txt"))) {
    EXPECT_EQ(byCopy.count(ReadTextFile(Path("COMContent.txt"))), 1u) << "COMContent.txt is torn";
  }

  // The journal is readable: every line a record, every key in it as the service said.
  {
    std::ifstream in(Path("job-journal/jobs.jsonl"));
    int lines = 0;
    for (std::string text; std::getline(in, text); ++lines)
      EXPECT_TRUE(JsonParse(text)) << "line " << lines + 1 << ": " << text;
    EXPECT_GT(lines, 0);
  }
  TJobJournal journal(Path("job-journal"), 30);
  journal.Open();
  for (const TJob& job : jobs) {
    const auto record = journal.Find(job.Key);
    ASSERT_TRUE(record) << job.Key;
    EXPECT_EQ(record->State, job.Unknown ? TJobState::Unknown : TJobState::Done) << job.Key;
  }
  // Torn records were skipped and logged, and nothing else went wrong with the journal. Read as
  // text: a kill may have cut a log line too.
  int tornRecords = 0;
  {
    std::ifstream in(Path("service.log"));
    for (std::string text; std::getline(in, text);) {
      if (text.find("ournal") == std::string::npos)
        continue;
      const bool torn =
          text.find("is torn (the service ended while writing it), skipped") != std::string::npos;
      EXPECT_TRUE(torn) << text;
      tornRecords += torn ? 1 : 0;
    }
  }

  std::printf(
      "crash test: %d kills while jobs ran and %d while starting; %zu jobs, %d answered "
      "before a kill, %d sent again; %d done, %d unknown (%d cut short within their COM medium); "
      "%d torn journal records skipped; %d job files whole, %d temporary files left by kills; "
      "%zu printer lines, none twice\n",
      kills, earlyKills, jobs.size(), answered, repeated, done, unknown, cutMidMedium, tornRecords,
      files, leftovers, counts.size());
}

}  // namespace
}  // namespace fb::test
