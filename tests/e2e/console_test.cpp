// The console prompt of the real program, driven through pipes and compared byte for byte.

#include "e2e/ServiceApi.h"
#include "http/HttpListener.h"
#include "support/TestCerts.h"
#include "support/TestHttp.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fb::test {
namespace {

// Runs the real program with its console on pipes and compares the whole transcript byte for byte
// with strings built from these helpers: every reply line ends in CR LF and every prompt is "->".
// Transcript covers the case where all input goes in at once and the program is waited for. Tests
// that must act while the program runs use TServerProcess directly, waiting for a given output
// before they send more or signal. The expected status block takes the listener library's version
// at run time, so it follows whatever library is linked.
std::string Line(const std::string& AText) {
  return AText + "\r\n";
}
// The tests expect this same reply for port 0 and for -5, so it also answers a port number that
// can never be taken.
std::string InUse(int APort) {
  return Line("- Error: Port " + std::to_string(APort) + " already in use");
}
// The four lines of the status command, in this order; APort is the port the listener holds, or
// would take on start.
std::string Status(bool AActive, int APort) {
  return Line("- Indy Version: " + THttpListener::LibraryVersion()) +
         Line(std::string("- Active: ") + (AActive ? "True" : "False")) +
         Line("- Port: " + std::to_string(APort)) +
         Line("- Session ID CookieName: KRVovedOvirAzozizeDESessionID");
}
const std::string kInvalid = "- Error: Invalid Command\r\n";

/// Runs the program with the settings and arguments, feeds it the input, closes the input and
/// returns everything it wrote; expects exit code 0.
std::string Transcript(const std::string& ASettings, const std::vector<std::string>& AArguments,
                       const std::string& AInput) {
  TServerProcess process;
  if (!ASettings.empty())
    process.WriteSettings(ASettings);
  process.Start(AArguments);
  process.Send(AInput);
  // Closing the input is what ends a run whose input has no "exit", because end of input acts as
  // exit.
  process.CloseInput();
  EXPECT_EQ(process.Wait(), 0);
  return process.Output();
}

std::string PortSettings(int APort) {
  return ServiceSettings({"Port=" + std::to_string(APort)});
}

TEST(Console, CommandWordsHelpAndInvalidLines) {
  const int port = FreePort();
  const std::string output = Transcript(PortSettings(port), {},
                                        "help\n"
                                        "Help \n"
                                        " start\n"
                                        "\n"
                                        "STATUS\n"
                                        " set port 9000\n"
                                        "bogus\n"
                                        "exit\n");
  // Command words match in any case ("STATUS" works). A leading or trailing blank ("Help ", "
  // start") and an empty line are invalid. The help text appears once at launch before the first
  // prompt, and "exit" gets no reply of its own.
  EXPECT_EQ(output, kHelp + "->" + kHelp + "->" + kInvalid + "->" + kInvalid + "->" + kInvalid +
                        "->" + Status(false, port) + "->" + kInvalid + "->" + kInvalid + "->");
}

TEST(Console, StartSwitchStatusStopAndExit) {
  const int port = FreePort();
  TServerProcess process;
  process.WriteSettings(PortSettings(port));
  // "/START" starts the listener at launch, so the Starting lines follow the help text with no
  // prompt between them.
  process.Start({"/START"});
  ASSERT_TRUE(process.WaitForOutput(Starting(port) + "->"));
  EXPECT_EQ(process.Output(), kHelp + Starting(port) + "->");
  EXPECT_EQ(Request(port, "GET", "/VIRAD/api/getMachineName",
                    {{"Authorization", "Basic YW5uYTpzZWNyZXQ="}})
                .Status,
            200);

  // Starting when running and stopping when stopped each get a refusal line. The final "exit"
  // while running prints the stop message first.
  process.Send("Start\nstatus\nstop\nstop\nstart\nexit\n");
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(process.Output(),
            kHelp + Starting(port) + "->" + Line("- The Server is already running") + "->" +
                Status(true, port) + "->" + kStopped + "->" + Line("- The Server is not running") +
                "->" + Starting(port) + "->" + kStopped + "->");
  // Status 0 is what Request gives when no connection is made.
  EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version").Status, 0);  // nobody listens any more
}

TEST(Console, SetPortWhileStoppedAndWhileRunning) {
  const int port = FreePort();
  const int other = FreePort();
  TServerProcess process;
  process.WriteSettings(PortSettings(port));
  process.Start();
  process.Send("set port " + std::to_string(other) + "\nstatus\nset port 0\nset port -5\n");
  // A port written with a leading "$" is read as hexadecimal, e.g. 8080 is sent as "$1F90".
  process.Send("SET PORT $" + [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", port);
    return std::string(hex);
  }() + "\nstart\n");
  process.Send("set port " + std::to_string(port) + "\nset port " + std::to_string(other) +
               "\nexit\n");
  EXPECT_EQ(process.Wait(), 0);
  // Setting the port works only while stopped. While running, the listener's own port gets the
  // in-use error and any other port gets "already running".
  EXPECT_EQ(process.Output(), kHelp + "->" + Line("- Port set to " + std::to_string(other)) + "->" +
                                  Status(false, other) + "->" + InUse(0) + "->" + InUse(-5) + "->" +
                                  Line("- Port set to " + std::to_string(port)) + "->" +
                                  Starting(port) + "->" + InUse(port) + "->" +
                                  Line("- The Server is already running") + "->" + kStopped + "->");
  // The settings file is never written.
  EXPECT_EQ(ReadTextFile(process.Folder() + "/fiscal-bridge.ini"), PortSettings(port));
}

TEST(Console, SetPortWithoutANumberEndsTheProgram) {
  const std::pair<std::string, std::string> cases[] = {
      {"set port\n", "''"},
      {"set port abc\n", "'abc'"},
      {"set portable\n", "'able'"},
  };
  // Whatever follows "set port" is taken as the number, even with no blank ("set portable" gives
  // 'able'). The conversion error ends the program, so the following "help" never gets an answer
  // and no prompt follows.
  for (const auto& [input, quoted] : cases) {
    SCOPED_TRACE(input);
    const std::string output = Transcript({}, {}, input + "help\n");
    EXPECT_EQ(output,
              kHelp + "->" + "EConvertError: " + quoted + " is not a valid integer value\r\n");
  }
}

TEST(Console, StartOnAPortInUseReportsIt) {
  TBlockedPort blocked;
  // TBlockedPort keeps the port taken, so start fails and status still shows the listener
  // inactive.
  const std::string output = Transcript(PortSettings(blocked.Port()), {}, "start\nstatus\nexit\n");
  EXPECT_EQ(output,
            kHelp + "->" + InUse(blocked.Port()) + "->" + Status(false, blocked.Port()) + "->");
}

TEST(Console, PortTakesTheLowSixteenBitsOfTheSetting) {
  const int port = FreePort();
  // Only the low 16 bits of the setting count, e.g. 65536 + 8080 gives 8080.
  const std::string output = Transcript(PortSettings(65536 + port), {}, "status\nexit\n");
  EXPECT_EQ(output, kHelp + "->" + Status(false, port) + "->");
}

TEST(Console, EndOfInputAndStopSignalsActAsExit) {
  const int port = FreePort();
  // End of input while running: the listener stops cleanly.
  EXPECT_EQ(Transcript(PortSettings(port), {"-start"}, ""),
            kHelp + Starting(port) + "->" + kStopped + "->");

  // SIGTERM and SIGINT each stop the listener with the same message and let the program exit 0;
  // each round starts its own process on the same port.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TServerProcess process;
    process.WriteSettings(PortSettings(port));
    process.Start({"-start"});
    ASSERT_TRUE(process.WaitForOutput(Starting(port) + "->"));
    process.Signal(signal);
    EXPECT_EQ(process.Wait(), 0);
    EXPECT_EQ(process.Output(), kHelp + Starting(port) + "->" + kStopped + "->");
  }
}

TEST(Console, UnloadableRootCertificateEndsTheProgramOnStart) {
  const int port = FreePort();
  TServerProcess process;
  const TTestCerts certs;
  process.WriteSettings(ServiceSettings(
      {"Port=" + std::to_string(port), "Https=TRUE", "certificateFileName=" + certs.CertFile(),
       "privateKeyFileName=" + certs.KeyFile(), "rootCertificateFileName=missing-root.pem"}));
  // The lower-case "-start" form starts the listener too.
  process.Start({"-start"});
  EXPECT_EQ(process.Wait(), 0);
  const std::string prefix = kHelp + Starting(port);
  // The TLS error is printed after Starting and no prompt follows; the exit code is still 0.
  ASSERT_EQ(process.Output().substr(0, prefix.size()), prefix);
  EXPECT_TRUE(process.Output()
                  .substr(prefix.size())
                  .starts_with("ETlsError: Could not load root certificate."))
      << process.Output();
}

}  // namespace
}  // namespace fb::test
