// Running unattended: "--service" serves without a prompt until SIGTERM or SIGINT.

#include "support/TestHttp.h"
#include "support/TestLog.h"
#include "support/TestPrinter.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

namespace fb::test {
namespace {

/// An open loopback connection that sends nothing.
int OpenIdleConnection(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(ServiceMode, ServesUntilAStopSignalThenEndsCleanly) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const uint16_t port = FreePort();
    TServerProcess process;
    process.WriteSettings(ServiceSettings({"Port=" + std::to_string(port)}));
    process.Start({"--service"});
    ASSERT_TRUE(WaitUntilServing(port));
    EXPECT_EQ(Request(port, "GET", "/VIRAD/api/getMachineName",
                      {{"Authorization", "Basic YW5uYTpzZWNyZXQ="}})
                  .Status,
              200);

    // A connection still open when the signal comes is cut, not waited for.
    const int idle = OpenIdleConnection(port);
    process.Signal(signal);
    EXPECT_EQ(process.Wait(), 0);
    char byte;
    EXPECT_LE(::read(idle, &byte, 1), 0);  // closed or reset by the service, without an answer
    ::close(idle);
    EXPECT_EQ(process.Output(), "");  // no prompt, no console text
    EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version").Status, 0);
  }
}

/// A print job to the test printer that hangs until "release-printer" appears in the folder.
std::string BlockedPrintJob() {
  return R"({"dll":")" + TestPrinterLibrary("printer_block") +
         R"(","mediaRequests":[{"mediaName":"COM1","mediaContent":"Sline"}]})";
}

/// Waits until the hanging printer holds a line.
bool WaitUntilBlocked(const std::string& AFolder) {
  for (int attempt = 0; attempt < 250; ++attempt) {
    const std::vector<std::string> record = ReadPrinterRecord(AFolder);
    if (!record.empty() && record.back() == "blocked")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ServiceMode, AStopSignalLetsARequestUnderWayFinishAndTakesNoNewOne) {
  const uint16_t port = FreePort();
  TServerProcess process;
  // Long enough that only the printer's release ends the request, not the grace.
  process.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), "StopGraceSeconds=60"}));
  process.Start({"--service"});
  ASSERT_TRUE(WaitUntilServing(port));
  auto printing = std::async(std::launch::async, [&] {
    return Request(port, "POST", "/VIRAD/api/fiscPrinterRequest",
                   {{"Authorization", "Basic YTpi"}, {"Content-Type", "application/json"}},
                   BlockedPrintJob());
  });
  ASSERT_TRUE(WaitUntilBlocked(process.Folder()));
  const int idle = OpenIdleConnection(port);

  process.Signal(SIGTERM);
  // The connection that sent nothing is cut at once; no new connection is taken.
  const timeval patience{10, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char byte;
  EXPECT_LE(::read(idle, &byte, 1), 0);
  ::close(idle);
  EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version").Status, 0);
  EXPECT_EQ(printing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The printer takes the line: the request ends with its answer, and then the service.
  WriteTextFile(process.Folder() + "/release-printer", "");
  const TTestReply answer = printing.get();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, R"({"fiscErrors":"","fiscWarnings":""})");
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceMode, ARequestStillUnderWayWhenTheGraceEndsIsCut) {
  const uint16_t port = FreePort();
  TServerProcess process;
  process.WriteSettings(ServiceSettings(
      {"Port=" + std::to_string(port), "StopGraceSeconds=1", "LogFile=service.log"}));
  process.Start({"--service"});
  ASSERT_TRUE(WaitUntilServing(port));
  auto printing = std::async(std::launch::async, [&] {
    return Request(port, "POST", "/VIRAD/api/fiscPrinterRequest",
                   {{"Authorization", "Basic YTpi"},
                    {"Content-Type", "application/json"},
                    {"Idempotency-Key", "cut-at-stop"}},
                   BlockedPrintJob());
  });
  ASSERT_TRUE(WaitUntilBlocked(process.Folder()));
  process.Signal(SIGTERM);
  // Cut when the grace has passed: the till gets no answer.
  EXPECT_EQ(printing.get().Status, 0);
  EXPECT_TRUE(WaitForLogLine(process.Folder() + "/service.log",
                             "Stop of the listener: 1 requests still under way after 1000 ms "
                             "were cut"));
  // The printer library still has the line; the service ends once it returns, and the job's
  // answer is in the journal for the till to ask for.
  WriteTextFile(process.Folder() + "/release-printer", "");
  EXPECT_EQ(process.Wait(), 0);
  process.Start({"--service"});
  ASSERT_TRUE(WaitUntilServing(port));
  const TTestReply state =
      Request(port, "GET", "/VIRAD/api/jobs/cut-at-stop", {{"Authorization", "Basic YTpi"}});
  EXPECT_NE(state.Body.find(R"("state":"done","status":200)"), std::string::npos) << state.Body;
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceMode, TheConsolesStopStillCutsAtOnce) {
  const uint16_t port = FreePort();
  TServerProcess process;
  process.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), "StopGraceSeconds=60"}));
  process.Start({"-start"});
  ASSERT_TRUE(process.WaitForOutput("port " + std::to_string(port) + "\r\n->"));
  auto printing = std::async(std::launch::async, [&] {
    return Request(port, "POST", "/VIRAD/api/fiscPrinterRequest",
                   {{"Authorization", "Basic YTpi"}, {"Content-Type", "application/json"}},
                   BlockedPrintJob());
  });
  ASSERT_TRUE(WaitUntilBlocked(process.Folder()));
  const size_t from = process.Output().size();
  process.Send("stop\n");
  // Cut without an answer, while the printer still holds the line.
  EXPECT_EQ(printing.get().Status, 0);
  WriteTextFile(process.Folder() + "/release-printer", "");
  EXPECT_TRUE(process.WaitForOutput("- Server Stopped", from));
  process.Send("exit\n");
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceMode, APortInUseIsAFailureForTheServiceManager) {
  const uint16_t port = FreePort();
  TServerProcess holder;
  holder.WriteSettings(ServiceSettings({"Port=" + std::to_string(port)}));
  holder.Start({"--service"});
  ASSERT_TRUE(WaitUntilServing(port));

  TServerProcess second;
  second.WriteSettings(ServiceSettings({"Port=" + std::to_string(port)}));
  second.Start({"--service"});
  EXPECT_EQ(second.Wait(), 1);

  holder.Signal(SIGTERM);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST(ServiceMode, HelpListsTheSwitches) {
  TServerProcess process;
  process.Start({"--help"});
  EXPECT_EQ(process.Wait(), 0);
  for (const char* word :
       {"-start", "--service", "--help", "--hash-password", "--setup", "--allowed-origins LIST",
        "--user NAME", "--generate-password", "--media-folders LIST", "--printer-libraries LIST",
        "--make-certificate [--trust]", "--write-settings [OPTIONS]", "--browser-policies",
        "--install-service", "--uninstall-service"}) {
    EXPECT_NE(process.Output().find(word), std::string::npos) << word;
  }
}

TEST(ServiceMode, ServiceRegistrationNamesTheUnitFileWhereSystemdRuns) {
  // Linux has no service manager to register with: systemd runs --service from its unit file.
  for (const char* command : {"--install-service", "--uninstall-service"}) {
    SCOPED_TRACE(command);
    TServerProcess process;
    process.CaptureStandardError();
    process.Start({command});
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_NE(process.StandardError().find("systemd runs the service from its unit file"),
              std::string::npos)
        << process.StandardError();
  }
}

}  // namespace
}  // namespace fb::test
