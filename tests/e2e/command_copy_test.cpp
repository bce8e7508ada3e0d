// COMContent.txt, the copy of a COM medium's lines that every COM medium rewrites, against the real
// program and the printer simulator: the service's media take turns at it, so that jobs on
// different ports at the same moment all print; a copy that another program holds still stops its
// medium with the reason.

#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Files.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestPaths.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCleanAnswer = R"({"fiscErrors":"","fiscWarnings":""})";

/// Line ALine of job AJob: it names both, so that the simulator's journal tells every line apart.
std::string JobLine(int AJob, int ALine) {
  char line[48];
  std::snprintf(line, sizeof line, "job-%02d line %d end", AJob, ALine);
  return line;
}

/// The lines of job AJob as the medium's content, and as the copy holds them.
std::string JobContent(int AJob, int ALines) {
  std::string content;
  for (int line = 1; line <= ALines; ++line)
    content += "T" + JobLine(AJob, line) + "\r\n";
  return content;
}

std::string ComJob(const std::string& APort, const std::string& AContent) {
  return PrintRequest(SimulatorPath(), {MediaItem(APort, AContent)});
}

TEST(CommandCopyE2E, ThirtyTwoJobsAtOnceOnNinePortsPrintEveryLineOnce) {
  constexpr int kJobs = 32;
  constexpr int kLines = 6;
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  std::latch ready(kJobs);
  std::vector<std::future<TTestReply>> replies;
  for (int job = 0; job < kJobs; ++job) {
    const std::string port = "COM" + std::to_string(1 + job % 9);
    replies.push_back(
        std::async(std::launch::async, [&, body = ComJob(port, JobContent(job, kLines))] {
          ready.arrive_and_wait();  // sent together, as tills at several printers may
          return Request(service.Port(), "POST", kRequestPath, kJsonPost, body);
        }));
  }
  int failed = 0;
  std::string firstFailure;
  for (auto& reply : replies) {
    const TTestReply answer = reply.get();
    if (answer.Status != 200 || answer.Body != kCleanAnswer) {
      ++failed;
      if (firstFailure.empty())
        firstFailure = std::to_string(answer.Status) + " " + answer.Body;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << kJobs << " jobs, e.g. " << firstFailure;

  // The simulator's journal: every line of every job printed once, on its job's port.
  std::map<std::string, int> printed;
  const std::string journal = ReadTextFile(service.Folder() + "/fiscal-printer-sim.log");
  for (size_t start = 0, end; (end = journal.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    ++printed[journal.substr(start, end - start)];
  }
  int missing = 0;
  for (int job = 0; job < kJobs; ++job) {
    for (int line = 1; line <= kLines; ++line) {
      const std::string expected =
          "COM" + std::to_string(1 + job % 9) + " accepted command 84 data " + JobLine(job, line);
      const int count = printed.count(expected) ? printed[expected] : 0;
      missing += count == 0 ? 1 : 0;
      EXPECT_LE(count, 1) << expected;
    }
  }
  EXPECT_EQ(missing, 0) << "printer lines missing of " << kJobs * kLines;
  EXPECT_EQ(printed.size(), size_t{kJobs * kLines});

  // The copy is one job's lines, whole.
  std::set<std::string> copies;
  for (int job = 0; job < kJobs; ++job)
    copies.insert(JobContent(job, kLines));
  EXPECT_EQ(copies.count(ReadTextFile(service.Folder() + "/COMContent.txt")), 1u);
  EXPECT_EQ(service.Exit(), 0);
}

TEST(CommandCopyE2E, ACopyThatAnotherProgramHoldsStopsTheMediumWithTheReason) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string copy = service.Folder() + "/COMContent.txt";
  const std::string journal = service.Folder() + "/fiscal-printer-sim.log";
  WriteTextFile(copy, "held\r\n");
  const std::string job = ComJob("COM4", JobContent(1, 2));
  {
    // This test is the other program: it holds the copy without sharing.
    TExclusiveFile held = TExclusiveFile::OpenRead(copy);
    const TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost, job);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(Utf16ToUtf8(JsonReadText(JsonParse(reply.Body), u"fiscErrors")),
              "Error creating response: Cannot create file \"" +
                  (fs::canonical(service.Folder()) / "COMContent.txt").string() + "\". " +
                  std::strerror(EWOULDBLOCK))
        << reply.Body;
    EXPECT_EQ(ReadTextFile(journal), "");  // no line sent
    EXPECT_EQ(ReadTextFile(copy), "held\r\n");
  }
  // Let go, the same job prints.
  const TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost, job);
  EXPECT_EQ(reply.Body, kCleanAnswer);
  EXPECT_EQ(ReadTextFile(journal), "COM4 accepted command 84 data " + JobLine(1, 1) +
                                       "\r\nCOM4 accepted command 84 data " + JobLine(1, 2) +
                                       "\r\n");
  EXPECT_EQ(ReadTextFile(copy), JobContent(1, 2));
  EXPECT_EQ(service.Exit(), 0);
}

}  // namespace
}  // namespace fb::test
