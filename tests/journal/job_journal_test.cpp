// The journal of keyed requests: how a key is answered the second time, what survives a restart,
// torn and foreign lines, the days a job is kept, a journal that cannot be written.

#include "journal/JobJournal.h"

#include "json/Json.h"
#include "platform/Digest.h"
#include "platform/Log.h"
#include "platform/Unicode.h"
#include "support/TestFiles.h"
#include "support/TestLog.h"
#include "support/TestMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fb {
namespace {

namespace fs = std::filesystem;
using TKind = TJobStart::TKind;
using namespace std::chrono_literals;

constexpr const char* kPrint = "/VIRAD/api/fiscPrinterRequest";
constexpr const char* kCleanup = "/VIRAD/api/fiscPrinterCleanup";

TJobAnswer Answer(int AStatus, std::string AContent) {
  return {AStatus, "application/json", "utf-8", std::move(AContent)};
}

bool SameAnswer(const TJobAnswer& A, const TJobAnswer& B) {
  return A.Status == B.Status && A.ContentType == B.ContentType &&
         A.ContentEncoding == B.ContentEncoding && A.Content == B.Content;
}

/// A journal in a folder of its own, logging to a file there; opened anew as a restart would.
class TJobJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TLogOptions options;
    options.FileName = FLogFile;
    ConfigureLog(options);
  }
  void TearDown() override { ConfigureLog({}); }

  /// A fresh journal object on the folder, as a restarted service makes it.
  std::unique_ptr<TJobJournal> Journal(int ADays = 30) const {
    auto journal = std::make_unique<TJobJournal>(FFolder, ADays);
    journal->Open();
    return journal;
  }
  std::string FileName() const { return FFolder + "/jobs.jsonl"; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(FileName());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  test::TTempDir FDir;
  const std::string FFolder = FDir / "journal";
  const std::string FLogFile = FDir / "service.log";
};

TEST_F(TJobJournalTest, AKeyIsCarriedOutOnceAndAnsweredAgainByteForByte) {
  auto journal = Journal();
  TJobStart first = journal->Begin("k1", kPrint, R"({"mediaRequests":[]})");
  ASSERT_EQ(first.Kind, TKind::New);
  ASSERT_TRUE(first.Job);
  // While it runs the same request is told so, another one with the key is refused.
  EXPECT_EQ(journal->Begin("k1", kPrint, R"({"mediaRequests":[]})").Kind, TKind::Running);
  EXPECT_EQ(journal->Find("k1")->State, TJobState::Running);
  const TJobAnswer answer = Answer(200, "{\"fiscErrors\":\"\",\"fiscWarnings\":\"\"}\x80\x01");
  EXPECT_TRUE(first.Job->Answered(answer));
  first.Job.reset();

  const TJobStart again = journal->Begin("k1", kPrint, R"({"mediaRequests":[]})");
  EXPECT_EQ(again.Kind, TKind::Replay);
  EXPECT_FALSE(again.Job);
  EXPECT_TRUE(SameAnswer(again.Answer, answer));
  const struct {
    const char* Path;
    const char* Body;
  } others[] = {
      {kPrint, R"({"mediaRequests":[ ]})"},   // one byte more is another body
      {kCleanup, R"({"mediaRequests":[]})"},  // the same body to another endpoint
  };
  for (const auto& other : others)
    EXPECT_EQ(journal->Begin("k1", other.Path, other.Body).Kind, TKind::OtherRequest) << other.Body;
  // Keys are told apart exactly, case included.
  EXPECT_EQ(journal->Begin("K1", kPrint, R"({"mediaRequests":[]})").Kind, TKind::New);

  // A restarted service answers the same, from the file.
  journal.reset();
  const auto restarted = Journal();
  const TJobStart replayed = restarted->Begin("k1", kPrint, R"({"mediaRequests":[]})");
  EXPECT_EQ(replayed.Kind, TKind::Replay);
  EXPECT_TRUE(SameAnswer(replayed.Answer, answer));
}

TEST_F(TJobJournalTest, AJobCutShortIsUnknownAndNeverCarriedOutAgain) {
  {
    const auto journal = Journal();
    TJobStart start = journal->Begin("cut", kPrint, "body");
    ASSERT_EQ(start.Kind, TKind::New);
    const size_t com = start.Job->MediumStarted(u"COM1", true);
    start.Job->LineHanded(com);
    start.Job->LineAnswered(com, true);
    start.Job->LineHanded(com);
    start.Job->LineAnswered(com, false);
    start.Job->MediumEnded(com, u"");
    const size_t file = start.Job->MediumStarted(u"jobs/r.txt", false);
    EXPECT_EQ(file, 1u);
    // Live progress is there for a lookup while it runs.
    EXPECT_EQ(journal->Find("cut")->Media.at(0).LinesSent, 2);
    // The service ends here: no answer, no end of the file medium. Giving the job up writes
    // nothing, so the file is what a killed process leaves.
  }
  auto journal = Journal();
  EXPECT_EQ(journal->Begin("cut", kPrint, "body").Kind, TKind::Unknown);
  EXPECT_EQ(journal->Begin("cut", kPrint, "another body").Kind, TKind::OtherRequest);
  const std::optional<TJobRecord> job = journal->Find("cut");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->State, TJobState::Unknown);
  ASSERT_EQ(job->Media.size(), 2u);
  EXPECT_TRUE(job->Media[0].COM);
  EXPECT_TRUE(job->Media[0].Ended);
  EXPECT_EQ(job->Media[0].LinesSent, 2);
  EXPECT_EQ(job->Media[0].LastFlag, "0");
  EXPECT_EQ(job->Media[1].Name, u"jobs/r.txt");
  EXPECT_FALSE(job->Media[1].Ended);
  EXPECT_EQ(job->BodyHash, Sha256Hex("body"));
  // It stays unknown through further restarts.
  journal.reset();
  EXPECT_EQ(Journal()->Find("cut")->State, TJobState::Unknown);
}

TEST_F(TJobJournalTest, AJobGivenUpWithoutItsAnswerIsUnknownAtOnce) {
  const auto journal = Journal();
  journal->Begin("dropped", kPrint, "x");  // the job object goes without an answer
  EXPECT_EQ(journal->Begin("dropped", kPrint, "x").Kind, TKind::Unknown);
  EXPECT_EQ(journal->Find("dropped")->State, TJobState::Unknown);
}

TEST_F(TJobJournalTest, EveryRecordIsOnDiskBeforeTheStepItRecords) {
  const auto journal = Journal();
  TJobStart start = journal->Begin("steps", kPrint, "b");
  // Read back by another reader at each step, as a crash right after the step would leave it.
  EXPECT_EQ(Lines().size(), 1u);
  const size_t medium = start.Job->MediumStarted(u"COM2", true);
  EXPECT_EQ(Lines().size(), 2u);
  start.Job->LineHanded(medium);
  EXPECT_EQ(Lines().size(), 3u);  // before the line goes to the printer
  start.Job->LineAnswered(medium, true);
  EXPECT_EQ(Lines().size(), 3u);  // the flag is kept in memory until the medium's end
  start.Job->MediumEnded(medium, u"");
  EXPECT_EQ(Lines().size(), 4u);
  start.Job->Answered(Answer(200, "{}"));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  const char* events[] = {"accepted", "medium started", "line sent", "medium ended", "answered"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const TJson record = JsonParse(lines[i]);
    ASSERT_TRUE(record) << lines[i];
    EXPECT_EQ(JsonReadText(record, u"event"), Utf8ToUtf16(events[i]));
    EXPECT_EQ(JsonReadText(record, u"key"), u"steps");
  }
  EXPECT_EQ(JsonReadText(JsonParse(lines[2]), u"line"), u"1");
  EXPECT_EQ(JsonReadText(JsonParse(lines[3]), u"linesSent"), u"1");
  EXPECT_EQ(JsonReadText(JsonParse(lines[3]), u"lastFlag"), u"1");
  EXPECT_EQ(JsonReadText(JsonParse(lines[4]), u"status"), u"200");
}

TEST_F(TJobJournalTest, AfterACrashTheLinesHandedToThePrinterAreKnown) {
  {
    const auto journal = Journal();
    TJobStart start = journal->Begin("mid-line", kPrint, "b");
    const size_t medium = start.Job->MediumStarted(u"COM3", true);
    for (int line = 1; line <= 3; ++line) {
      start.Job->LineHanded(medium);
      start.Job->LineAnswered(medium, true);
    }
    // The fourth line is with the printer, unanswered, when the service dies.
    start.Job->LineHanded(medium);
    const TJobMedium live = journal->Find("mid-line")->Media.at(0);
    EXPECT_EQ(live.LinesSent, 4);
    EXPECT_EQ(live.LastFlag, "");
  }
  // Read back at a restart, and again from the file written anew then.
  for (int restart = 0; restart < 2; ++restart) {
    const std::optional<TJobRecord> job = Journal()->Find("mid-line");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->State, TJobState::Unknown);
    ASSERT_EQ(job->Media.size(), 1u);
    EXPECT_FALSE(job->Media[0].Ended);
    EXPECT_EQ(job->Media[0].LinesSent, 4) << "restart " << restart;
    EXPECT_EQ(job->Media[0].LastFlag, "");
  }
}

TEST_F(TJobJournalTest, AJournalWrittenBeforeLinesWereRecordedStillLoads) {
  // Lines counted only at the medium's end, and a job cut short with no count at all.
  const std::string time = R"("time":"2026-12-01T10:00:00.000Z")";
  fs::create_directories(FFolder);
  test::WriteTextFile(
      FileName(),
      R"({"event":"accepted","key":"old-done","path":"/VIRAD/api/fiscPrinterRequest","sha256":"x",)" +
          time + "}\n" +
          R"({"event":"medium started","index":0,"key":"old-done","kind":"COM","name":"COM1"})"
          "\n"
          R"({"errors":"","event":"medium ended","index":0,"key":"old-done","lastFlag":"1","linesSent":5})"
          "\n"
          R"({"answer":"{}","contentEncoding":"utf-8","contentType":"application\/json","event":"answered","key":"old-done","status":200})"
          "\n"
          R"({"event":"accepted","key":"old-cut","path":"/VIRAD/api/fiscPrinterRequest","sha256":"y",)" +
          time + "}\n" +
          R"({"event":"medium started","index":0,"key":"old-cut","kind":"COM","name":"COM2"})"
          "\n");
  const auto journal = Journal(36500);
  const std::optional<TJobRecord> done = journal->Find("old-done");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->State, TJobState::Done);
  EXPECT_EQ(done->Media.at(0).LinesSent, 5);
  EXPECT_EQ(done->Media.at(0).LastFlag, "1");
  const std::optional<TJobRecord> cut = journal->Find("old-cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->State, TJobState::Unknown);
  EXPECT_EQ(cut->Media.at(0).LinesSent, 0);
  EXPECT_TRUE(test::LinesContaining(test::ReadLogLines(FLogFile), "skipped").empty());
}

TEST_F(TJobJournalTest, ATornLastLineIsSkippedAndLoggedAndTheFileWrittenAnew) {
  {
    const auto journal = Journal();
    TJobStart start = journal->Begin("done", kPrint, "a");
    start.Job->Answered(Answer(200, "first"));
  }
  // A crash midway through the next record, and a line that some other program put there.
  {
    std::ofstream out(FileName(), std::ios::app | std::ios::binary);
    out << "this is no record\n{\"event\":\"accepted\",\"key\":\"torn\",\"path\":\"/VIR";
  }
  const auto journal = Journal();
  EXPECT_EQ(journal->Begin("done", kPrint, "a").Kind, TKind::Replay);
  EXPECT_FALSE(journal->Find("torn"));
  EXPECT_EQ(journal->Begin("torn", kPrint, "t").Kind, TKind::New);
  const std::vector<std::string> logged = test::ReadLogLines(FLogFile);
  EXPECT_EQ(test::LinesContaining(logged, "line 3 is not a record, skipped").size(), 1u);
  EXPECT_EQ(test::LinesContaining(logged, "line 4 is torn").size(), 1u);
  // Written anew: every line is a whole record again.
  for (const std::string& line : Lines())
    EXPECT_TRUE(JsonParse(line)) << line;
}

TEST_F(TJobJournalTest, JobsAreDroppedAfterTheirDays) {
  auto now = std::chrono::system_clock::now();
  {
    const auto journal = Journal(2);
    journal->SetClock([&] { return now; });
    journal->Begin("old", kPrint, "o").Job->Answered(Answer(200, "o"));
    now += 25h;
    journal->Begin("younger", kPrint, "y").Job->Answered(Answer(200, "y"));
    // Two days after the first, the first goes once the day's rewrite comes.
    now += 24h;
    EXPECT_EQ(journal->Begin("trigger", kPrint, "t").Kind, TKind::New);
    EXPECT_FALSE(journal->Find("old"));
    EXPECT_TRUE(journal->Find("younger"));
  }
  EXPECT_EQ(Lines().size(), 3u);  // "younger" accepted and answered, "trigger" accepted
  // And at a restart: a key past its days is a new key.
  now += 48h;
  auto journal = std::make_unique<TJobJournal>(FFolder, 2);
  journal->SetClock([&] { return now; });
  journal->Open();
  EXPECT_FALSE(journal->Find("younger"));
  EXPECT_EQ(journal->Begin("younger", kPrint, "y").Kind, TKind::New);
}

TEST_F(TJobJournalTest, OneJournalServesOneProcess) {
  const auto journal = Journal();
  TJobJournal second(FFolder, 30);
  try {
    second.Open();
    ADD_FAILURE() << "a second journal on the same folder opened";
  } catch (const EJournalError& AError) {
    EXPECT_NE(std::string(AError.what()).find("held by another process"), std::string::npos)
        << AError.what();
  }
  EXPECT_THROW(second.Begin("k", kPrint, "b"), EJournalError);
  EXPECT_EQ(journal->Begin("k", kPrint, "b").Kind, TKind::New);
}

TEST_F(TJobJournalTest, AJournalThatCannotBeWrittenRefusesNewKeys) {
  test::TSmallFileSystem disk(64 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.WhyNotMounted();
  {
    TJobJournal journal(disk / "journal", 30);
    journal.Begin("before", kPrint, "b").Job->Answered(Answer(200, "kept"));
  }
  disk.MakeReadOnly();
  TJobJournal journal(disk / "journal", 30);
  EXPECT_THROW(journal.Begin("new", kPrint, "n"), EJournalError);
  EXPECT_FALSE(journal.Find("new"));
}

TEST_F(TJobJournalTest, ARecordCutShortByAFullDiskLeavesTheRestReadable) {
  test::TSmallFileSystem disk(256 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.WhyNotMounted();
  const std::string folder = disk / "journal";
  const std::string filler = disk / "filler";
  {
    TJobJournal journal(folder, 30);
    TJobStart big = journal.Begin("big", kPrint, "b");
    test::WriteTextFile(filler, std::string(160 * 1024, 'f'));
    // An answer larger than the room left: the record is written in part, or not at all.
    EXPECT_FALSE(big.Job->Answered(Answer(200, std::string(200 * 1024, 'a'))));
    EXPECT_EQ(journal.Find("big")->State, TJobState::Unknown);
    fs::remove(filler);
    TJobStart next = journal.Begin("next", kPrint, "n");
    ASSERT_EQ(next.Kind, TKind::New);
    EXPECT_TRUE(next.Job->Answered(Answer(200, "fits")));
  }
  TJobJournal journal(folder, 30);
  journal.Open();
  EXPECT_EQ(journal.Find("big")->State, TJobState::Unknown);
  const TJobStart next = journal.Begin("next", kPrint, "n");
  EXPECT_EQ(next.Kind, TKind::Replay);
  EXPECT_EQ(next.Answer.Content, "fits");
}

TEST(JobJournalKeys, OneTo255VisibleAsciiCharacters) {
  const struct {
    std::string Key;
    bool Valid;
  } cases[] = {
      {"a", true},
      {std::string(255, 'k'), true},
      {"!~\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", true},
      {"", false},
      {std::string(256, 'k'), false},
      {"with blank", false},
      {"tab\there", false},
      {std::string("zero\0", 5), false},
      {"\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TJobJournal::ValidKey(c.Key), c.Valid) << c.Key;
}

}  // namespace
}  // namespace fb
