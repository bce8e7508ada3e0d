// Printer hosts against the real program: a vendor library that crashes, aborts, overruns its
// buffer, exits or hangs stops only its medium, with a message, while the service goes on serving;
// the stop, exit and stop signals end hanging hosts at once; no host outlives the service, even
// one killed outright, nor does a process that a library started; media on one port take turns
// while other ports run alongside.

#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestLog.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"
#include "support/TestService.h"
#include "support/TestTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* kServiceLog = "service.log";

struct TMedium {
  std::string Library;
  std::string Port;  // "COM1"
  std::string Content;
};

/// A print request with one library per medium: the request's "dll" is the first medium's; the
/// others are sent as requests of their own would be, so each medium here names its library.
std::string ComJob(const std::string& ALibrary, const std::vector<TMedium>& AMedia) {
  std::vector<std::string> items;
  for (const TMedium& medium : AMedia)
    items.push_back(MediaItem(medium.Port, medium.Content));
  return PrintRequest(ALibrary, items);
}

std::future<TTestReply> PostAsync(uint16_t APort, std::string ABody) {
  return std::async(std::launch::async, [APort, body = std::move(ABody)] {
    return Request(APort, "POST", kRequestPath, kJsonPost, body);
  });
}

int VersionStatus(uint16_t APort) {
  return Request(APort, "GET", "/VIRAD/api/version", {{"Authorization", "Basic YTpi"}}).Status;
}

std::string FiscErrorsUtf8(const TTestReply& AReply) {
  const TJson doc = JsonParse(AReply.Body);
  return doc ? Utf16ToUtf8(JsonReadText(doc, u"fiscErrors")) : "(no JSON: " + AReply.Body + ")";
}

size_t CountRecords(const std::string& AFolder, std::string_view APrefix) {
  const auto lines = ReadPrinterRecord(AFolder);
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& ALine) { return ALine.starts_with(APrefix); }));
}

bool WaitForRecords(const std::string& AFolder, std::string_view APrefix, size_t ACount,
                    std::chrono::milliseconds AWait = 20s) {
  const auto deadline = TClock::now() + AWait;
  while (CountRecords(AFolder, APrefix) < ACount) {
    if (TClock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The printer hosts of the program that have a test printer library loaded: the hosts at work,
// not the one started ahead for the next medium.
std::vector<pid_t> WorkingHosts(const TServerProcess& AProcess) {
  std::vector<pid_t> working;
  for (const pid_t host : AProcess.RunningHosts()) {
    std::ifstream maps("/proc/" + std::to_string(host) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)),
                             std::istreambuf_iterator<char>());
    if (mapped.find(TestLibraryDir()) != std::string::npos)
      working.push_back(host);
  }
  return working;
}

// Waits until no host of the program runs (AAll), or none at work.
bool WaitForNoHost(const TServerProcess& AProcess, std::chrono::milliseconds AWait,
                   bool AAll = true) {
  const auto deadline = TClock::now() + AWait;
  while (!(AAll ? AProcess.RunningHosts() : WorkingHosts(AProcess)).empty()) {
    if (TClock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The position of the first record line equal to ALine, from AFrom on; the record's size when
// there is none.
size_t Find(const std::vector<std::string>& ARecord, std::string_view ALine, size_t AFrom = 0) {
  const auto found =
      std::find(ARecord.begin() + std::min(AFrom, ARecord.size()), ARecord.end(), ALine);
  return static_cast<size_t>(found - ARecord.begin());
}

TEST(PrinterHostE2E, EachFaultStopsItsMediumWithAMessageWhileTheServiceServes) {
  TTestService service({std::string("LogFile=") + kServiceLog, "PrinterCallTimeout=2"});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  struct TCase {
    const char* Library;
    const char* What;  // empty: no fault
  };
  const TCase cases[] = {
      {"printer_crash", "ended by signal 11"},
      {"printer_abort", "ended by signal 6"},
      {"printer_overrun", "ended by signal 11"},
      {"printer_exit0", "exited with code 0"},
      {"printer_exit3", "exited with code 3"},
      {"printer_hang", "did not answer within 2 s"},
      {"printer_slow", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Library);
    const std::string library = TestPrinterLibrary(c.Library);
    // The faulty medium first, then one whose lines do not ask for the fault: the answer is the
    // envelope with the message, not the 400 of a request whose last medium stopped.
    auto job = PostAsync(service.Port(),
                         ComJob(library, {{library, "COM1", "Sfirst\r\nSFAULT\r\nSnot sent"},
                                          {library, "COM2", "Sfine"}}));
    // Meanwhile the service answers.
    EXPECT_EQ(VersionStatus(service.Port()), 200);
    const TTestReply reply = job.get();
    ASSERT_EQ(reply.Status, 200) << reply.Raw;
    const std::string expected = *c.What ? "Error creating response: Printer library " + library +
                                               " on COM1, line 2: " + c.What
                                         : "";
    EXPECT_EQ(FiscErrorsUtf8(reply), expected);
    if (*c.What) {
      EXPECT_TRUE(WaitForLogLine(service.Folder() + "/" + kServiceLog,
                                 "Printer library " + library + " on COM1, line 2: " + c.What));
    }
    EXPECT_EQ(VersionStatus(service.Port()), 200);
    // The faulty host is gone; the one started ahead for the next medium may wait.
    EXPECT_TRUE(WaitForNoHost(service.Process(), 5s, false));
    EXPECT_LE(service.Process().RunningHosts().size(), 1u);
  }
  // The crashing library's own output reached the log, line by line.
  const auto lines = ReadLogLines(service.Folder() + "/" + kServiceLog);
  const std::string crash =
      "Printer library " + TestPrinterLibrary("printer_crash") + " on COM1 wrote: ";
  EXPECT_EQ(LinesContaining(lines, crash),
            (std::vector<std::string>{crash + "printer_crash: writing through a null pointer",
                                      crash + "printer_crash: on purpose"}));
  EXPECT_EQ(service.Exit(), 0);
}

TEST(PrinterHostE2E, ALastMediumThatFaultedGivesTheFallbackAnswer) {
  TTestService service({std::string("LogFile=") + kServiceLog});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string library = TestPrinterLibrary("printer_exit0");
  const TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                                   ComJob(library, {{library, "COM3", "SFAULT"}}));
  EXPECT_EQ(reply.Status, 400);
  EXPECT_EQ(
      reply.Body,
      R"({"errorMessage":"Bad request. Resource '\/VIRAD\/api\/fiscPrinterRequest' is unavailable"})");
  // What the answer cannot say, the log does.
  EXPECT_TRUE(
      WaitForLogLine(service.Folder() + "/" + kServiceLog,
                     "Printer library " + library + " on COM3, line 1: exited with code 0"));
  EXPECT_EQ(service.Exit(), 0);
}

// Forty print jobs in flight with a hanging library: one hangs in a host on each of ten ports,
// twenty-two wait for their port and eight find every place for a request taken (answered 500 at
// once).
std::vector<std::future<TTestReply>> FortyHangingJobs(TTestService& AService) {
  const std::string library = TestPrinterLibrary("printer_hang");
  std::vector<std::future<TTestReply>> jobs;
  // The hanging ones begin one after the other, each seen hanging on its port before the next.
  for (size_t i = 0; i < 10; ++i) {
    const std::string port = "COM" + std::to_string(i);
    jobs.push_back(PostAsync(AService.Port(), ComJob(library, {{library, port, "SFAULT"}})));
    if (!WaitForRecords(AService.Folder(), "hanging", i + 1)) {
      ADD_FAILURE() << "no host hangs on " << port;
      return jobs;
    }
  }
  for (size_t i = 10; i < 40; ++i) {
    const std::string port = "COM" + std::to_string(i % 10);
    jobs.push_back(PostAsync(AService.Port(), ComJob(library, {{library, port, "SFAULT"}})));
  }
  // The eight answers show that all forty have reached the service.
  const auto answered = [&] {
    return std::count_if(jobs.begin(), jobs.end(), [](const std::future<TTestReply>& AJob) {
      return AJob.wait_for(0s) == std::future_status::ready;
    });
  };
  const auto deadline = TClock::now() + 20s;
  while (answered() < 8 && TClock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answered(), 8);
  EXPECT_EQ(WorkingHosts(AService.Process()).size(), 10u);
  return jobs;
}

TEST(PrinterHostE2E, StopExitAndStopSignalsEndFortyHangingJobsWithinTwoSeconds) {
  const struct {
    const char* Name;
    const char* Command;  // or nullptr
    int Signal;
  } ways[] = {{"exit", "exit\n", 0},
              {"stop", "stop\n", 0},
              {"SIGTERM", nullptr, SIGTERM},
              {"SIGINT", nullptr, SIGINT}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    TTestService service;
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    auto jobs = FortyHangingJobs(service);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const bool stopOnly = std::string_view(way.Name) == "stop";
    const size_t mark = service.Process().Output().size();
    const auto promise = test::PromisedTime(2s);
    const auto start = TClock::now();
    if (way.Command != nullptr)
      service.Process().Send(way.Command);
    else
      service.Process().Signal(way.Signal);
    if (stopOnly)
      EXPECT_TRUE(service.Process().WaitForOutput("- Server Stopped\r\n->", mark, promise));
    else
      EXPECT_EQ(service.Process().Wait(promise), 0);
    EXPECT_LT(TClock::now() - start, promise);
    EXPECT_TRUE(WaitForNoHost(service.Process(), 100ms));
    size_t busy = 0;
    for (auto& job : jobs) {
      const TTestReply reply = job.get();
      EXPECT_FALSE(reply.TimedOut);
      busy += reply.Status == 500 ? 1 : 0;
    }
    EXPECT_EQ(busy, 8u);
    if (stopOnly) {
      // Started again, the listener runs printer hosts again.
      const std::string record = TestPrinterLibrary("printer_record");
      const size_t stopped = service.Process().Output().size();
      service.Process().Send("start\n");
      ASSERT_TRUE(service.Process().WaitForOutput("->", stopped + 1));
      const TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                                       ComJob(record, {{record, "COM1", "Sagain"}}));
      EXPECT_EQ(reply.Status, 200) << reply.Raw;
      EXPECT_EQ(FiscErrorsUtf8(reply), "");
      EXPECT_EQ(service.Exit(), 0);
    }
  }
}

TEST(PrinterHostE2E, NoHostOutlivesAServiceKilledOutright) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string library = TestPrinterLibrary("printer_hang");
  auto job = PostAsync(service.Port(), ComJob(library, {{library, "COM1", "SFAULT"}}));
  ASSERT_TRUE(WaitForRecords(service.Folder(), "hanging", 1));
  ASSERT_EQ(WorkingHosts(service.Process()).size(), 1u);
  service.Process().Signal(SIGKILL);
  service.Process().Wait(2s);
  EXPECT_TRUE(WaitForNoHost(service.Process(), 2s));
  EXPECT_FALSE(job.get().TimedOut);

  // A service started again finds the port free.
  const size_t mark = service.Process().Output().size();
  service.Process().Start({"-start"});
  ASSERT_TRUE(
      service.Process().WaitForOutput("port " + std::to_string(service.Port()) + "\r\n->", mark));
  const std::string record = TestPrinterLibrary("printer_record");
  const TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                                   ComJob(record, {{record, "COM1", "Safter"}}));
  EXPECT_EQ(reply.Status, 200) << reply.Raw;
  EXPECT_EQ(FiscErrorsUtf8(reply), "");
  EXPECT_EQ(service.Exit(), 0);
}

// The link a /proc descriptor entry points at.
std::string LinkOf(const fs::path& APath) {
  std::error_code error;
  return fs::read_symlink(APath, error).string();
}

// A "Name:\t<value>..." line of /proc/<pid>/status, the value's first field.
std::string StatusField(pid_t APid, std::string_view AName) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(std::string(AName) + ":")) {
      const size_t start = line.find_first_not_of(" \t", AName.size() + 1);
      return line.substr(start, line.find_first_of(" \t", start) - start);
    }
  }
  return {};
}

// The processes that the test library printer_fork started, from the ids it recorded.
std::vector<pid_t> ForkedProcesses(const std::string& AFolder) {
  std::vector<pid_t> forked;
  for (const std::string& line : ReadPrinterRecord(AFolder)) {
    if (line.starts_with("forked "))
      forked.push_back(std::stoi(line.substr(7)));
  }
  return forked;
}

// A process that has ended: gone, or a zombie that runs no program any more and waits for a
// parent outside the test to reap it.
bool ProcessEnded(pid_t APid) {
  return ::kill(APid, 0) != 0 || StatusField(APid, "State") == "Z";
}

// Waits until every process in AProcesses has ended.
bool WaitUntilEnded(const std::vector<pid_t>& AProcesses, std::chrono::milliseconds AWait) {
  const auto deadline = TClock::now() + AWait;
  while (!std::all_of(AProcesses.begin(), AProcesses.end(), ProcessEnded)) {
    if (TClock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PrinterHostE2E, NoProcessThatALibraryStartedOutlivesItsMedium) {
  const std::string library = TestPrinterLibrary("printer_fork");
  // A process that stays in the host's group, one in a session of its own, and one that a parent
  // that ended at once left behind.
  const std::string forks = "SFORK\r\nSFORKSESSION\r\nSFORKDAEMON";
  enum class TEnd { Medium, HostKilled, ServiceKilled };
  const struct {
    const char* Name;
    TEnd End;
  } ways[] = {{"the medium ends", TEnd::Medium},
              {"its host is killed outright", TEnd::HostKilled},
              {"the service is killed outright", TEnd::ServiceKilled}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    TTestService service({"PrinterCallTimeout=60", std::string("LogFile=") + kServiceLog});
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    const bool hangs = way.End != TEnd::Medium;
    auto job = PostAsync(service.Port(),
                         ComJob(library, {{library, "COM1", forks + (hangs ? "\r\nSHANG" : "")}}));
    if (hangs) {
      ASSERT_TRUE(WaitForRecords(service.Folder(), "hanging", 1));
      // The processes the library started run the host's program too, with the library loaded.
      auto hosts = WorkingHosts(service.Process());
      std::erase_if(hosts, [&](pid_t AHost) {
        return StatusField(AHost, "PPid") != std::to_string(service.Process().Pid());
      });
      ASSERT_EQ(hosts.size(), 1u);
      if (way.End == TEnd::HostKilled)
        ::kill(hosts.front(), SIGKILL);
      else
        service.Process().Signal(SIGKILL);
    }
    const TTestReply reply = job.get();
    if (way.End == TEnd::Medium) {
      EXPECT_EQ(reply.Status, 200) << reply.Raw;
      EXPECT_EQ(FiscErrorsUtf8(reply), "");
    } else if (way.End == TEnd::HostKilled) {
      // At once, not after the time-out, although what the library started holds the host's end
      // of the channel; the medium was the last, so the answer is the fallback.
      EXPECT_EQ(reply.Status, 400) << reply.Raw;
      EXPECT_TRUE(
          WaitForLogLine(service.Folder() + "/" + kServiceLog,
                         "Printer library " + library + " on COM1, line 4: ended by signal 9"));
    }
    const auto forked = ForkedProcesses(service.Folder());
    ASSERT_EQ(forked.size(), 3u);
    EXPECT_EQ(std::count(forked.begin(), forked.end(), -1), 0);
    EXPECT_TRUE(WaitUntilEnded(forked, 5s));
    if (way.End != TEnd::ServiceKilled) {
      // The service goes on serving, and ends as ever.
      EXPECT_EQ(VersionStatus(service.Port()), 200);
      EXPECT_EQ(service.Exit(), 0);
    } else {
      EXPECT_TRUE(WaitForNoHost(service.Process(), 5s));
    }
  }
}

TEST(PrinterHostE2E, AHostInheritsNoDescriptorAndRunsAsTheService) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string library = TestPrinterLibrary("printer_hang");
  auto job = PostAsync(service.Port(), ComJob(library, {{library, "COM1", "SFAULT"}}));
  ASSERT_TRUE(WaitForRecords(service.Folder(), "hanging", 1));
  const auto hosts = WorkingHosts(service.Process());
  ASSERT_EQ(hosts.size(), 1u);
  const fs::path proc = "/proc/" + std::to_string(hosts.front());
  std::set<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(proc / "fd"))
    descriptors.insert(entry.path().filename().string());
  // Standard input, output and error, and the channel: no listening socket, no connection, no log.
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(LinkOf(proc / "fd/0"), "/dev/null");
  EXPECT_TRUE(LinkOf(proc / "fd/1").starts_with("pipe:")) << LinkOf(proc / "fd/1");
  EXPECT_EQ(LinkOf(proc / "fd/2"), LinkOf(proc / "fd/1"));
  EXPECT_TRUE(LinkOf(proc / "fd/3").starts_with("socket:")) << LinkOf(proc / "fd/3");
  EXPECT_EQ(StatusField(hosts.front(), "PPid"), std::to_string(service.Process().Pid()));
  EXPECT_EQ(StatusField(hosts.front(), "Uid"), StatusField(service.Process().Pid(), "Uid"));
  EXPECT_EQ(StatusField(hosts.front(), "Gid"), StatusField(service.Process().Pid(), "Gid"));
  // Its current folder is the service's: the library finds its files where it always did.
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), fs::canonical(service.Folder()));
  EXPECT_EQ(service.Exit(2s), 0);
  EXPECT_FALSE(job.get().TimedOut);
}

TEST(PrinterHostE2E, JobsOnOnePortTakeTurnsWhileOtherPortsRunAlongside) {
  TTestService service;
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string blocking = TestPrinterLibrary("printer_block");
  const std::string record = TestPrinterLibrary("printer_record");
  auto first = PostAsync(service.Port(), ComJob(blocking, {{blocking, "COM1", "SA1\r\nSA2"}}));
  ASSERT_TRUE(WaitForRecords(service.Folder(), "blocked", 1));
  // Another port runs meanwhile, start to end.
  const TTestReply other = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                                   ComJob(record, {{record, "COM2", "SC1"}}));
  EXPECT_EQ(other.Status, 200);
  EXPECT_EQ(FiscErrorsUtf8(other), "");
  // The same port waits.
  auto second = PostAsync(service.Port(), ComJob(record, {{record, "COM1", "SB1\r\nSB2"}}));
  EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(CountRecords(service.Folder(), "Load"), 2u);

  WriteTextFile(service.Folder() + "/release-printer", "");
  EXPECT_EQ(first.get().Status, 200);
  EXPECT_EQ(second.get().Status, 200);
  const auto lines = ReadPrinterRecord(service.Folder());
  // COM2 ran while COM1's first line was blocked...
  const size_t blocked = Find(lines, "blocked");
  const size_t otherWrite = Find(lines, WriteCommandRecord(42, 'S', "C1"));
  const size_t firstWrite = Find(lines, WriteCommandRecord(41, 'S', "A1"));
  EXPECT_LT(blocked, otherWrite);
  EXPECT_LT(otherWrite, firstWrite);
  // ... and COM1's second job reached the library only after the first had let it go.
  const size_t firstUnload = Find(lines, UnloadRecord(), Find(lines, CloseCommRecord(41)));
  const size_t secondInit = Find(lines, InitCommRecord(1, 41), firstWrite);
  EXPECT_LT(Find(lines, WriteCommandRecord(41, 'S', "A2")), firstUnload);
  EXPECT_LT(firstUnload, secondInit);
  EXPECT_LT(secondInit, Find(lines, WriteCommandRecord(41, 'S', "B1")));
  EXPECT_LT(Find(lines, WriteCommandRecord(41, 'S', "B1")),
            Find(lines, WriteCommandRecord(41, 'S', "B2")));
  EXPECT_LT(Find(lines, WriteCommandRecord(41, 'S', "B2")), lines.size());
  EXPECT_EQ(service.Exit(), 0);
}

TEST(PrinterHostE2E, AJobThatWaitsForItsPortTooLongIsNotSent) {
  TTestService service({"PrinterCallTimeout=2"});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string slow = TestPrinterLibrary("printer_slow");
  const std::string record = TestPrinterLibrary("printer_record");
  // Four lines of a second each: within the time-out line by line, twice as long as a whole.
  auto first = PostAsync(service.Port(), ComJob(slow, {{slow, "COM1", "S1\r\nS2\r\nS3\r\nS4"}}));
  ASSERT_TRUE(WaitForRecords(service.Folder(), "WriteCommand", 1));
  const TTestReply waited =
      Request(service.Port(), "POST", kRequestPath, kJsonPost,
              ComJob(record, {{record, "COM1", "Slate"}, {record, "COM2", "Sother"}}));
  EXPECT_EQ(waited.Status, 200);
  EXPECT_EQ(FiscErrorsUtf8(waited),
            "Error creating response: Printer library " + record +
                " on COM1, waiting for the port: the port was busy with another "
                "job for more than 2 s; nothing was sent");
  const TTestReply done = first.get();
  EXPECT_EQ(done.Status, 200);
  EXPECT_EQ(FiscErrorsUtf8(done), "");
  const auto lines = ReadPrinterRecord(service.Folder());
  EXPECT_EQ(Find(lines, WriteCommandRecord(41, 'S', "late")), lines.size());
  EXPECT_LT(Find(lines, WriteCommandRecord(42, 'S', "other")), lines.size());
  EXPECT_EQ(service.Exit(), 0);
}

TEST(PrinterHostE2E, WithoutIsolationTheLibraryLoadsInTheServiceItself) {
  const std::string record = TestPrinterLibrary("printer_record");
  const struct {
    const char* Setting;
    bool InProcess;
  } cases[] = {
      {"PrinterIsolation=false", true},
      {"PrinterIsolation=FALSE", true},
      {"PrinterIsolation=true", false},
      {"PrinterIsolation=no", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    TTestService service({c.Setting, std::string("LogFile=") + kServiceLog});
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    // Without the printer host beside it, only the service itself can run the library.
    fs::remove(service.Process().HostPath());
    const TTestReply reply = Request(service.Port(), "POST", kRequestPath, kJsonPost,
                                     ComJob(record, {{record, "COM1", "Sin"}}));
    const std::string notStarted = "Printer library " + record +
                                   " on COM1, loading the library: the printer host did not start";
    if (c.InProcess) {
      EXPECT_EQ(reply.Status, 200) << reply.Raw;
      EXPECT_EQ(FiscErrorsUtf8(reply), "");
      EXPECT_EQ(CountRecords(service.Folder(), "WriteCommand"), 1u);
    } else {
      // Nothing was sent: the request keeps its running flag and the client reads why, the
      // host's file and the system's reason, as for a library that cannot be loaded.
      EXPECT_EQ(reply.Status, 200) << reply.Raw;
      EXPECT_EQ(FiscErrorsUtf8(reply), "Error creating response: " + notStarted +
                                           ": Could not start " + service.Process().HostPath() +
                                           ": No such file or directory");
      EXPECT_TRUE(WaitForLogLine(service.Folder() + "/" + kServiceLog, notStarted));
      EXPECT_EQ(CountRecords(service.Folder(), "Load"), 0u);
    }
    EXPECT_EQ(service.Exit(), 0);
  }
}

}  // namespace
}  // namespace fb::test
