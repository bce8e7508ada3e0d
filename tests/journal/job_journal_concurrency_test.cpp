// The journal under many requests at once: one key is carried out by one request only, and
// records of different jobs do not mix.

#include "journal/JobJournal.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace fb {
namespace {

using TKind = TJobStart::TKind;

// Each round uses a fresh key, and eight threads send the same request with it at once. Exactly
// one thread must get New and carry the job out. The others get Running while it is in progress,
// or Replay once it has been answered.
TEST(JobJournalConcurrency, OneKeySentAtOnceIsCarriedOutOnce) {
  const test::TTempDir dir;
  TJobJournal journal(dir / "journal", 30);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = "key-" + std::to_string(round);
    std::atomic<int> fresh{0};
    std::atomic<int> running{0};
    std::atomic<int> replayed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread spins on go before calling Begin, so the eight calls collide as closely as
      // possible instead of running in creation order.
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        // Every thread sends the same path and body, so OtherRequest cannot be a correct outcome.
        TJobStart start = journal.Begin(key, "/p", "same body");
        if (start.Kind == TKind::New) {
          fresh.fetch_add(1);
          const size_t medium = start.Job->MediumStarted(u"COM1", true);
          for (int line = 0; line < 10; ++line) {
            // Ten lines are handed and answered in turn, so the check after the join can expect
            // LinesSent to be 10.
            start.Job->LineHanded(medium);
            start.Job->LineAnswered(medium, true);
          }
          start.Job->MediumEnded(medium, u"");
          // The answer content is the round's key. A Replay thread can then tell this round's
          // answer from an earlier round's.
          start.Job->Answered({200, "application/json", "utf-8", key});
        } else if (start.Kind == TKind::Running) {
          running.fetch_add(1);
        } else if (start.Kind == TKind::Replay) {
          EXPECT_EQ(start.Answer.Content, key);
          replayed.fetch_add(1);
        } else {
          ADD_FAILURE() << "unexpected kind " << static_cast<int>(start.Kind);
        }
        // Lookups meanwhile see a whole job.
        const auto job = journal.Find(key);
        // A failed ASSERT here leaves only this lambda. At most one medium can appear because only
        // the New thread starts one.
        ASSERT_TRUE(job);
        EXPECT_LE(job->Media.size(), 1u);
      });
    }
    go.store(true);
    for (auto& thread : threads)
      thread.join();
    EXPECT_EQ(fresh.load(), 1) << key;
    // Every thread must land in exactly one of the three counts.
    EXPECT_EQ(fresh.load() + running.load() + replayed.load(), kThreads) << key;
    EXPECT_EQ(journal.Find(key)->State, TJobState::Done);
    EXPECT_EQ(journal.Find(key)->Media.at(0).LinesSent, 10);
  }
}

// Six threads each run fifteen jobs with their own keys at the same time, ninety in all. A fresh
// journal must then read every one back with its own answer.
TEST(JobJournalConcurrency, RecordsOfJobsRunningAtOnceStayWhole) {
  const test::TTempDir dir;
  constexpr int kThreads = 6;
  constexpr int kJobs = 15;
  {
    TJobJournal journal(dir / "journal", 30);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int j = 0; j < kJobs; ++j) {
          // For example, t=2 and j=7 give "t2-7". Keys never repeat, so every Begin must be New.
          const std::string key = "t" + std::to_string(t) + "-" + std::to_string(j);
          TJobStart start = journal.Begin(key, "/p", key);
          ASSERT_EQ(start.Kind, TKind::New);
          const size_t medium = start.Job->MediumStarted(u"file", false);
          start.Job->MediumEnded(medium, u"");
          // The answer carries its key, so records of two jobs mixed together would show up as a
          // wrong answer at the restart.
          start.Job->Answered({200, "application/json", "utf-8", "answer of " + key});
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
  }
  // A restart reads every job back whole.
  TJobJournal journal(dir / "journal", 30);
  journal.Open();
  for (int t = 0; t < kThreads; ++t) {
    for (int j = 0; j < kJobs; ++j) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(j);
      // Begin is called again with the original path and body, so a whole record must give Replay
      // with its own answer.
      const TJobStart start = journal.Begin(key, "/p", key);
      EXPECT_EQ(start.Kind, TKind::Replay) << key;
      EXPECT_EQ(start.Answer.Content, "answer of " + key);
    }
  }
}

}  // namespace
}  // namespace fb
