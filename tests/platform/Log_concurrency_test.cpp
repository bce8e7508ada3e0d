// The log under many threads at once: every line whole, none lost while the file is kept, and a
// new configuration while lines are written.

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFiles.h"
#include "support/TestLog.h"

namespace fb {
namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 400;

// "thread 3 line 0042 " and a tail long enough that a torn write would show.
std::string ThreadLine(int AThread, int ALine) {
  char text[32];
  std::snprintf(text, sizeof text, "thread %d line %04d ", AThread, ALine);
  return text + std::string(60, char('a' + AThread));
}

// Reads back "thread T line N <tail>"; false when the text is not one that ThreadLine makes.
bool ParseThreadLine(const std::string& AText, int& AThread, int& ALine) {
  if (std::sscanf(AText.c_str(), "thread %d line %d ", &AThread, &ALine) != 2)
    return false;
  return AText == ThreadLine(AThread, ALine);
}

void LogFromThreads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i)
        LogLine(ThreadLine(t, i));
    });
  }
  for (auto& thread : threads)
    thread.join();
}

class TLogConcurrencyTest : public ::testing::Test {
 protected:
  void TearDown() override { ConfigureLog({}); }
  test::TTempDir FDir;
  const std::string FFile = FDir / "service.log";
};

TEST_F(TLogConcurrencyTest, ManyThreadsGiveWholeLinesEachThreadsInOrder) {
  TLogOptions options;
  options.FileName = FFile;
  ConfigureLog(options);
  LogFromThreads();

  const std::vector<std::string> texts = test::ReadLogLines(FFile);
  ASSERT_EQ(texts.size(), size_t(kThreads * kLinesPerThread));
  std::map<int, int> next;  // the line each thread must show next
  for (const std::string& text : texts) {
    int thread = -1, line = -1;
    ASSERT_TRUE(ParseThreadLine(text, thread, line)) << text;
    EXPECT_EQ(line, next[thread]++) << text;
  }
}

TEST_F(TLogConcurrencyTest, ManyThreadsWhileTheFileRotatesGiveWholeLinesOnly) {
  constexpr std::uint64_t kMaxBytes = 4096;
  TLogOptions options;
  options.FileName = FFile;
  options.MaxBytes = kMaxBytes;
  ConfigureLog(options);
  LogFromThreads();

  const std::vector<std::string> kept = test::ReadAllLogLines(FFile);
  // Lines of 105 bytes: 39 in each old file, and at least one in the file itself.
  EXPECT_GE(kept.size(), 3 * 39u + 1);
  std::map<int, int> last;
  for (const std::string& text : kept) {
    int thread = -1, line = -1;
    ASSERT_TRUE(ParseThreadLine(text, thread, line)) << text;
    if (last.contains(thread)) {
      EXPECT_GT(line, last[thread]) << text;  // no line twice, none out of order
    }
    last[thread] = line;
  }
  for (const char* suffix : {"", ".1", ".2", ".3"})
    EXPECT_LE(fs::file_size(FFile + suffix), kMaxBytes) << suffix;
  EXPECT_FALSE(fs::exists(FFile + ".4"));
}

TEST_F(TLogConcurrencyTest, ConfiguringWhileThreadsLogLosesNoLine) {
  const std::string other = FDir / "other.log";
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  // Switches between two files all the time: each line goes whole into the one set when it is
  // written, and none is lost.
  std::thread configurer([&] {
    for (int round = 0; !done; ++round) {
      TLogOptions options;
      options.FileName = round % 2 == 0 ? FFile : other;
      ConfigureLog(options);
      ++rounds;
      std::this_thread::yield();
    }
  });
  while (rounds == 0)
    std::this_thread::yield();
  LogFromThreads();
  done = true;
  configurer.join();
  ConfigureLog({});

  size_t lines = 0;
  for (const std::string& file : {FFile, other}) {
    std::map<int, int> last;
    for (const std::string& text : test::ReadLogLines(file)) {
      int thread = -1, line = -1;
      ASSERT_TRUE(ParseThreadLine(text, thread, line)) << text;
      if (last.contains(thread)) {
        EXPECT_GT(line, last[thread]) << text;
      }
      last[thread] = line;
      ++lines;
    }
  }
  EXPECT_EQ(lines, size_t(kThreads * kLinesPerThread));
}

}  // namespace
}  // namespace fb
