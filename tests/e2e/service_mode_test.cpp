// Running unattended: "--service" serves without a prompt until SIGTERM or SIGINT.

#include "support/TestHttp.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <thread>

namespace fb::test {
namespace {

/// Polls until the program answers on the port.
bool WaitUntilServing(uint16_t APort) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Request(APort, "GET", "/VIRAD/api/version").Status != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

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
        "--user NAME", "--media-folders LIST", "--printer-libraries LIST",
        "--make-certificate [--trust]", "--write-settings [OPTIONS]", "--install-service",
        "--uninstall-service"}) {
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
