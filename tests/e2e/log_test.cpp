// The log of the real program: where its lines go in each mode, a line for each request and for
// each failed handshake, refused login, oversized or silent request (and never a secret), the lines
// of printer libraries that fail, of settings and log files that cannot be read or opened and of a
// listener that does not start, and the rotation of the log file.

#include "platform/Log.h"
#include "access/PasswordHash.h"
#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Unicode.h"
#include "support/TestCerts.h"
#include "support/TestFiles.h"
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
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// Passed as "LogFile=" in most tests and read back by LogFile() from the program's own folder, so
// a bare name here means a file next to the program.
constexpr const char* kLogName = "fiscal-bridge.log";
// "a:b": a secret that must never reach the log.
constexpr const char* kCredentials = "YTpi";

/// A print job of one COM medium through the printer library ALibrary.
std::string PrintJob(const std::string& ALibrary, const std::string& APort,
                     const std::string& AContent) {
  // Wraps a single COM medium into the body that PrintRequest builds; the callers post it to
  // kRequestPath.
  return PrintRequest(ALibrary, {MediaItem(APort, AContent)});
}

/// The program in a folder of its own, its log file there too, its standard error captured.
class LogE2ETest : public testing::Test {
 protected:
  /// Starts the program with these arguments and settings lines (the port comes first); with
  /// "-start" waits until it listens.
  void Start(const std::vector<std::string>& ASettings,
             const std::vector<std::string>& AArguments = {"-start"}, uint16_t APort = 0) {
    // A second Start in one test first ends the earlier program with "exit" and checks its exit
    // code, so only one process ever holds FServer.
    Stop();
    FServer = std::make_unique<TServerProcess>();
    // Must come before FServer->Start so that StandardError() holds everything the process writes,
    // including lines from its first moments.
    FServer->CaptureStandardError();
    // A nonzero APort is used as given, as with the port held busy in the listener test; zero
    // picks a free one.
    FPort = APort != 0 ? APort : FreePort();
    // Written before the process starts because the settings carry the FPort chosen just above.
    WriteSettings(ASettings);
    FServer->Start(AArguments);
    // Only the exact argument list {"-start"} waits for the start prompt; "--service" or no
    // arguments return at once and leave the caller to poll or send "start".
    if (AArguments == std::vector<std::string>{"-start"}) {
      // On failure the program's console output is shown, which tells why it never reached the
      // prompt.
      ASSERT_TRUE(FServer->WaitForOutput(Starting(FPort) + "->")) << FServer->Output();
    }
  }
  // Port and AllowedOrigins always come first, then the test's own lines in the order given.
  void WriteSettings(const std::vector<std::string>& ASettings) const {
    // Closed to other web pages (the tests send no "Origin"), so that the program has no notice
    // of an open installation to give and standard error holds log lines only.
    std::vector<std::string> lines = {"Port=" + std::to_string(FPort),
                                      "AllowedOrigins=https://pos.example.com"};
    lines.insert(lines.end(), ASettings.begin(), ASettings.end());
    // ServiceSettings turns the lines into the file's text; the process writes it into its own
    // folder.
    FServer->WriteSettings(ServiceSettings(lines));
  }
  /// Ends a console program with "exit" and returns its exit code.
  int Exit() {
    // Sent on standard input, so only a console program reads it; a "--service" program is ended
    // with a signal instead.
    FServer->Send("exit\n");
    return FServer->Wait();
  }
  void Stop() {
    // A program that already ended, by "exit" in the test or on its own after a failed start, is
    // skipped, so TearDown never sends to a dead process.
    if (FServer && FServer->Running()) {
      EXPECT_EQ(Exit(), 0);
    }
  }
  // Runs after every test, including one stopped early by a failed ASSERT, and still requires exit
  // code 0.
  void TearDown() override { Stop(); }

  std::string Path(std::string_view AName) const {
    return FServer->Folder() + "/" + std::string(AName);
  }
  /// A bare file name as the program completes it: in its own folder, links resolved.
  std::string ProgramPath(std::string_view AName) const {
    // fs::canonical needs the folder to exist and resolves links, so expected paths equal the
    // absolute paths the program writes in its messages.
    return (fs::canonical(FServer->Folder()) / AName).string();
  }
  std::string LogFile() const { return Path(kLogName); }
  /// Every line of the log file (ReadLogLines: each checked to be whole).
  std::vector<std::string> LogLines() const { return ReadLogLines(LogFile()); }

  // Every Post carries the test credentials and a JSON content type; the caller checks the status.
  TTestReply Post(const std::string& APath, const std::string& ABody) const {
    return Request(FPort, "POST", APath,
                   {{"Authorization", std::string("Basic ") + kCredentials},
                    {"Content-Type", "application/json"}},
                   ABody);
  }
  // Serves as a readiness probe and, in the settings test, as a way to make the program read its
  // settings again.
  TTestReply Version() const {
    return Request(FPort, "GET", "/VIRAD/api/version",
                   {{"Authorization", std::string("Basic ") + kCredentials}});
  }

  // Set by Start; zero before the first start.
  uint16_t FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

// Each case posts a job and compares only the "Printer " lines that job added with the case's
// expected lines, in order.
TEST_F(LogE2ETest, PrinterLibrariesThatFailAreLoggedWithWhatFailed) {
  Start({std::string("LogFile=") + kLogName});
  const std::string missing = Path("no-such-printer.so");
  const std::string noExports = TestPrinterLibrary("printer_noexports");
  const std::string noWrite = TestPrinterLibrary("printer_nowrite");
  const std::string refuse = TestPrinterLibrary("printer_refuse");
  const std::string record = TestPrinterLibrary("printer_record");
  const struct {
    const char* Name;
    std::string Job;
    std::vector<std::string> Lines;  // the lines about printers that the job adds
  } cases[] = {
      {"a library that does not load",
       PrintJob(missing, "COM1", "THello"),
       {"Printer library " + missing + " failed to load: " + missing +
        ": cannot open shared object file: No such file or directory"}},
      {"a library without exports",
       PrintJob(noExports, "COM1", "THello"),
       {"Printer library " + noExports + " lacks an export: InitComm",
        "Printer library " + noExports + " lacks an export: WriteCommand",
        "Printer library " + noExports + " lacks an export: CloseComm"}},
      {"a library without WriteCommand",
       PrintJob(noWrite, "COM2", "THello"),
       {"Printer library " + noWrite + " lacks an export: WriteCommand"}},
      {"a printer that refuses the first line",
       PrintJob(refuse, "COM1", "THello\r\nTWorld"),
       {"Printer library " + refuse + " refused line 1 on COM1: ACK 84"}},
      {"a printer that refuses the third line",
       PrintJob(record, "COM3", "THello\r\nTWorld\r\nSREFUSE\r\nTnot sent"),
       {"Printer library " + record + " refused line 3 on COM3: ACK 83"}},
      {"a line too short to send",
       PrintJob(record, "COM4", "THello\r\nT\r\nTnot sent"),
       {"Printer line 2 for COM4 not sent: a line needs a command character and data"}},
      {"a printer that accepts everything", PrintJob(record, "COM1", "THello\r\nTWorld"), {}},
  };
  // Count of "Printer " lines already matched, so each case sees only its own; after the first
  // case it is 1, after the second 4.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Any answer will do; what the job wrote to the log is what is checked.
    const TTestReply reply = Post(kRequestPath, c.Job);
    EXPECT_NE(reply.Status, 0);
    // Written before the answer is sent.
    const std::vector<std::string> printers = LinesContaining(LogLines(), "Printer ");
    // Keeps the iterator arithmetic below in range: fewer lines than before would put begin() +
    // seen past end().
    ASSERT_GE(printers.size(), seen);
    EXPECT_EQ(std::vector<std::string>(printers.begin() + long(seen), printers.end()), c.Lines);
    seen = printers.size();
  }
  // The encoded credentials of every request must appear nowhere in the file.
  EXPECT_EQ(ReadTextFile(LogFile()).find(kCredentials), std::string::npos);
  // A console program with a log file writes its log lines to the file alone.
  EXPECT_EQ(FServer->StandardError(), "");  // the console program's log goes to the file only
}

/// Connects to APort and sends nothing; true when the program closes the connection within AWait.
bool ClosedWhenSilent(uint16_t APort, std::chrono::seconds AWait) {
  // A raw blocking socket is used so that nothing at all is written after connecting.
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // SO_RCVTIMEO bounds recv to AWait; on timeout recv returns -1, so the connection does not count
  // as closed.
  const timeval wait{static_cast<time_t>(AWait.count()), 0};
  ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  // Only an orderly close, recv returning 0, gives true; a failed connect skips recv, and a reset
  // or timeout also gives false.
  const bool closed =
      ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::recv(handle, &byte, 1, 0) == 0;
  ::close(handle);
  return closed;
}

// The cases run in order on one program; each must add exactly its own lines, matched as
// whole-line patterns, and at the end no secret may be in the file.
TEST_F(LogE2ETest, EachRequestAndEachFailureHasItsLineAndNoSecretReachesTheFile) {
  const TTestCerts certs;
  // The hash itself is also one of the secrets searched for at the end.
  const std::string hash = MakePasswordHash("s3cret", 1000);
  Start({std::string("LogFile=") + kLogName, "Https=true",
         "certificateFileName=" + certs.CertFile(), "privateKeyFileName=" + certs.KeyFile(),
         "User=anna", "PasswordHash=" + hash, "StallTimeoutMs=300"});
  // Requests given &tls go over TLS; the case without it sends plain HTTP to the HTTPS port.
  const TTestTls tls;
  const std::string right = BasicAuthorization("anna:s3cret");
  const std::string wrong = BasicAuthorization("anna:wr0ng");
  // Every expected line starts with the loopback peer and its port, followed by a space.
  const std::string peer = R"(127\.0\.0\.1:\d+ )";
  // Elapsed time with three decimals and the byte counts in and out vary from run to run, so only
  // their shape is matched.
  const std::string figures = R"( \d+\.\d{3}ms in=\d+ out=\d+)";
  const struct {
    const char* Name;
    std::function<void()> Send;
    std::vector<std::string> Lines;  // patterns of the lines the request adds, in order
  } cases[] = {
      {"an answered request, its query left out",
       [&] {
         // The query carries "token=abc", which must be missing from the request line's path and
         // from the whole file.
         EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/version?token=abc", {{"Authorization", right}},
                           {}, &tls)
                       .Status,
                   200);
       },
       {peer + "https GET /VIRAD/api/version 200" + figures}},
      {"refused credentials",
       [&] {
         // A wrong password adds two lines in order: the refusal naming the user, then the request
         // line with 400.
         EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/version", {{"Authorization", wrong}}, {}, &tls)
                       .Status,
                   400);
       },
       {peer + R"(credentials refused for user "anna")",
        peer + "https GET /VIRAD/api/version 400" + figures}},
      {"a request head past the limit",
       [&] {
         // A 70000-byte header takes the request head past the limit; since no method or path is
         // parsed, the request line shows "-" for both.
         EXPECT_EQ(
             Request(FPort, "GET", "/VIRAD/api/version",
                     {{"Authorization", right}, {"X-Filler", std::string(70000, 'x')}}, {}, &tls)
                 .Status,
             431);
       },
       {peer + "request head too large, answered 431", peer + "https - - 431" + figures}},
      {"a client that speaks no TLS",
       [&] { EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/version").Status, 0); },
       {peer + "TLS handshake failed: .+"}},
      {"a client that sends nothing",
       [&] { EXPECT_TRUE(ClosedWhenSilent(FPort, std::chrono::seconds(10))); },
       {peer + "stalled: nothing received for 300 ms, closed"}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each Send also checks its own status through EXPECT.
    c.Send();
    // A request's line is written after its answer has gone out.
    std::vector<std::string> lines;
    // Up to 250 polls of 20 ms, about five seconds, because a request's line is written only after
    // its answer has gone out.
    for (int attempt = 0; attempt < 250; ++attempt) {
      lines = LogLines();
      if (lines.size() >= seen + c.Lines.size())
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Equality, not at least: a case that adds an extra line fails here too.
    ASSERT_EQ(lines.size(), seen + c.Lines.size());
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      // regex_match needs the whole line to match, so extra text before or after a pattern fails.
      EXPECT_TRUE(std::regex_match(lines[seen + i], std::regex(c.Lines[i])))
          << lines[seen + i] << "\n  does not match " << c.Lines[i];
    }
    seen = lines.size();
  }
  const std::string text = ReadTextFile(LogFile());
  // substr(6) leaves out the six characters of the "Basic " prefix, so the encoded credentials
  // themselves are searched for.
  for (const std::string& secret : {std::string("s3cret"), std::string("wr0ng"), right.substr(6),
                                    wrong.substr(6), hash, std::string("token=abc")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// Runs a "--service" program once without and once with a log file; either way its log goes to
// standard error, and to the file only when one is set.
TEST_F(LogE2ETest, AServiceLogsToStandardErrorAndToTheFileWhenOneIsSet) {
  const std::string missing = "/nonexistent/printer.so";
  const std::string line = "Printer library " + missing + " failed to load: " + missing +
                           ": cannot open shared object file: No such file or directory";
  // The same steps with and without LogFile; each pass starts a fresh program through Start.
  for (const bool withFile : {false, true}) {
    SCOPED_TRACE(withFile ? "with LogFile" : "without LogFile");
    // "--service" gives no prompt, so Start returns at once and readiness is polled below.
    Start(withFile ? std::vector<std::string>{std::string("LogFile=") + kLogName}
                   : std::vector<std::string>{},
          {"--service"});
    bool serving = false;
    // Up to 100 tries 50 ms apart, about five seconds, for the service to answer.
    for (int attempt = 0; attempt < 100 && !serving; ++attempt) {
      serving = Version().Status == 200;
      if (!serving)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(serving);
    EXPECT_EQ(Post(kRequestPath, PrintJob(missing, "COM1", "THello")).Status, 200);
    // A service is ended by SIGTERM rather than "exit", and must still exit with 0.
    FServer->Signal(SIGTERM);
    EXPECT_EQ(FServer->Wait(), 0);
    // A service writes no console text on standard output.
    EXPECT_EQ(FServer->Output(), "");  // no console text

    // Standard error holds whole log lines only.
    const std::string errorFile = Path("stderr-copy");
    // Standard error is copied to a file so ReadLogLines can check that each of its lines is
    // whole.
    WriteTextFile(errorFile, FServer->StandardError());
    EXPECT_EQ(LinesContaining(ReadLogLines(errorFile), "Printer "), std::vector<std::string>{line});
    fs::remove(errorFile);
    if (withFile) {
      EXPECT_EQ(LinesContaining(LogLines(), "Printer "), std::vector<std::string>{line});
    } else {
      // Without LogFile no log file is created at all.
      EXPECT_FALSE(fs::exists(LogFile()));
    }
  }
}

// Without LogFile a console program writes no log anywhere and its console text stays the same.
TEST_F(LogE2ETest, AConsoleWithoutLogFileLogsNothingAndShowsWhatItShowedBefore) {
  Start({});
  EXPECT_EQ(Post(kRequestPath, PrintJob(Path("no-such-printer.so"), "COM1", "THello")).Status, 200);
  // A stop and a start in one send; the wait below needs both prompts.
  FServer->Send("stop\nstart\n");
  ASSERT_TRUE(FServer->WaitForOutput(kStopped + "->" + Starting(FPort) + "->"));
  EXPECT_EQ(Exit(), 0);
  // The full transcript: help, first start, the stop and start sent above, and the stop that
  // "exit" causes.
  EXPECT_EQ(FServer->Output(), kHelp + Starting(FPort) + "->" + kStopped + "->" + Starting(FPort) +
                                   "->" + kStopped + "->");
  EXPECT_EQ(FServer->StandardError(), "");
  // The folder holds only these three files, so no log file of any name was created.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(FServer->Folder()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files,
            (std::set<std::string>{"fiscal-bridge", "fiscal-bridge.ini", "fiscal-printer-host"}));
}

// A small LogMaxBytes forces several rotations; the current file and three old ones remain, each
// within the limit and each of whole lines.
TEST_F(LogE2ETest, AFullLogFileIsRotatedKeepingThreeOldFilesOfWholeLines) {
  // Small enough that the hundred jobs below rotate the file more than three times.
  constexpr uintmax_t kMaxBytes = 2000;
  Start({std::string("LogFile=") + kLogName, "LogMaxBytes=" + std::to_string(kMaxBytes)});
  // Each job logs a line of about 220 bytes: 100 of them fill more than four files.
  constexpr int kJobs = 100;
  for (int i = 0; i < kJobs; ++i) {
    // A distinct library name for each job makes every line name its job, so the order of kept
    // lines can be checked.
    const std::string library = Path("printer-" + std::to_string(i) + ".so");
    ASSERT_EQ(Post(kRequestPath, PrintJob(library, "COM1", "THello")).Status, 200);
  }
  EXPECT_EQ(Exit(), 0);

  // The current file and three rotated ones exist, none larger than kMaxBytes.
  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(fs::exists(LogFile() + suffix));
    EXPECT_LE(fs::file_size(LogFile() + suffix), kMaxBytes);
  }
  // No fourth old file: only three are kept.
  EXPECT_FALSE(fs::exists(LogFile() + ".4"));
  // The newest jobs' lines, in order, the last job's in the file itself.
  const std::vector<std::string> printers = LinesContaining(ReadAllLogLines(LogFile()), "Printer ");
  // At least ten lines must survive across the four files.
  ASSERT_GE(printers.size(), 10u);
  for (size_t i = 0; i < printers.size(); ++i) {
    const int job = kJobs - int(printers.size()) + int(i);
    EXPECT_TRUE(printers[i].starts_with(
        "Printer library " + Path("printer-" + std::to_string(job) + ".so failed to load: ")))
        << printers[i];
  }
  // The last job's line is in the current file, not only in a rotated one.
  EXPECT_NE(ReadTextFile(LogFile()).find("printer-" + std::to_string(kJobs - 1) + ".so"),
            std::string::npos);
}

// A library floods its output with no line break; the log gets one line capped at kLogTextMaxBytes
// with a note of the bytes cut, and the small file is not rotated.
TEST_F(LogE2ETest, ALibraryThatWritesWithoutEndMakesALineOf4KiBAndRotatesNothingAway) {
  Start({std::string("LogFile=") + kLogName});
  const std::string missing = Path("no-such-printer.so");
  // An earlier line, which must still be in the same file after the flood.
  ASSERT_EQ(Post(kRequestPath, PrintJob(missing, "COM1", "THello")).Status, 200);
  // 10 MiB on its standard output without a line break, then a line as ever.
  const std::string flood = TestPrinterLibrary("printer_flood");
  // Per the comment above, the "SFLOOD" line sets off the flood; "Safter" is an ordinary line sent
  // after it.
  EXPECT_EQ(Post(kRequestPath, PrintJob(flood, "COM2", "SFLOOD\r\nSafter")).Status, 200);
  // The prefix of the line that carries what the library wrote.
  const std::string prefix = "Printer library " + flood + " on COM2 wrote: ";
  std::vector<std::string> written;
  // Polled up to 250 times 20 ms apart until the library's line appears.
  for (int attempt = 0; attempt < 250 && written.empty(); ++attempt) {
    written = LinesContaining(LogLines(), prefix);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(written.size(), 1u);
  // The cap counts the prefix as well: if the cap were 4096 and the prefix 100 bytes, 3996 'x'
  // would be kept and 10485760 - 3996 reported cut.
  const size_t kept = kLogTextMaxBytes - prefix.size();
  EXPECT_EQ(written.front(), prefix + std::string(kept, 'x') + "... (" +
                                 std::to_string(10 * 1024 * 1024 - kept) + " bytes cut)");
  // The earlier line is still in the file, which was not rotated.
  EXPECT_EQ(LinesContaining(LogLines(), "Printer library " + missing + " failed to load").size(),
            1u);
  // The flood did not rotate the file away: no ".1" exists and the file stays under 64 KiB.
  EXPECT_FALSE(fs::exists(LogFile() + ".1"));
  EXPECT_LT(fs::file_size(LogFile()), 64u * 1024);
}

// Three ways a listener can fail to start: a busy port, a missing root certificate and missing
// certificate files.
TEST_F(LogE2ETest, AListenerThatDoesNotStartIsLoggedWithTheReason) {
  // The port is in use: the console says so, the log says why.
  {
    // Holds the port busy for this block only, so the program's own "start" cannot bind it.
    const TBlockedPort blocked;
    // No arguments: the program starts without listening until "start" is sent.
    Start({std::string("LogFile=") + kLogName}, {}, blocked.Port());
    FServer->Send("start\n");
    ASSERT_TRUE(FServer->WaitForOutput("already in use\r\n->"));
    EXPECT_EQ(Exit(), 0);
    // The failure is the only line in the log.
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{"Listener on port " + std::to_string(blocked.Port()) +
                                       " not started: Address already in use"});
  }
  // A root certificate that does not load ends the console program.
  const TTestCerts certs;
  // No arguments again; after "start" the program ends on its own with exit code 0, and nothing is
  // sent to it.
  Start(
      {std::string("LogFile=") + kLogName, "Https=true", "certificateFileName=" + certs.CertFile(),
       "privateKeyFileName=" + certs.KeyFile(), "rootCertificateFileName=missing-root.pem"},
      {});
  FServer->Send("start\n");
  EXPECT_EQ(FServer->Wait(), 0);
  ASSERT_EQ(LogLines().size(), 1u);
  // The bare file name is expected completed to the program's own folder with links resolved.
  EXPECT_TRUE(LogLines()[0].starts_with("Listener on port " + std::to_string(FPort) +
                                        " not started: Could not load root certificate. " +
                                        ProgramPath("missing-root.pem")))
      << LogLines()[0];

  // HTTPS without the certificate files starts, but no handshake can succeed.
  Start({std::string("LogFile=") + kLogName, "Https=true", "certificateFileName=missing.pem",
         "privateKeyFileName=missing.key"});
  // Start waited for the prompt, so the listener is up, yet the only log line says the certificate
  // was not loaded.
  EXPECT_EQ(LogLines(), std::vector<std::string>{
                            "TLS certificate for port " + std::to_string(FPort) +
                            " not loaded: the certificate or the key file is missing; every TLS "
                            "handshake fails"});
}

// A log file in a missing folder is reported once on standard error across restarts, and is used
// from the first start after the folder appears.
TEST_F(LogE2ETest, ALogFileThatCannotBeOpenedIsToldOnceOnStandardErrorUntilItCanBe) {
  // The "logs" folder does not exist yet, so opening the file fails.
  Start({"LogFile=logs/service.log"});
  EXPECT_EQ(Post(kRequestPath, PrintJob(Path("no-such-printer.so"), "COM1", "THello")).Status, 200);
  // Every start reads the settings again: the same failure is not told again.
  FServer->Send("stop\nstart\n");
  // Both prompts must appear before standard error is read.
  ASSERT_TRUE(FServer->WaitForOutput(kStopped + "->" + Starting(FPort) + "->"));
  const std::string errorFile = Path("stderr-copy");
  WriteTextFile(errorFile, FServer->StandardError());
  // Two starts read the settings, yet the failure appears only once.
  EXPECT_EQ(ReadLogLines(errorFile),
            std::vector<std::string>{
                "Log file logs/service.log cannot be opened: No such file or directory"});
  fs::remove(errorFile);

  // Once the folder is there, the next start opens the file.
  fs::create_directory(Path("logs"));
  // A third start, after the folder was created, opens the file.
  FServer->Send("stop\nstart\n");
  ASSERT_TRUE(FServer->WaitForOutput(kStopped + "->" + Starting(FPort) + "->" + kStopped + "->" +
                                     Starting(FPort) + "->"));
  EXPECT_EQ(Post(kRequestPath, PrintJob(Path("no-such-printer.so"), "COM1", "THello")).Status, 200);
  // Only the job posted after the folder was created is in the new file.
  EXPECT_EQ(LinesContaining(ReadLogLines(Path("logs/service.log")), "Printer ").size(), 1u);
  EXPECT_EQ(Exit(), 0);
  // The console shows what it always showed.
  EXPECT_EQ(FServer->Output(), kHelp + Starting(FPort) + "->" + kStopped + "->" + Starting(FPort) +
                                   "->" + kStopped + "->" + Starting(FPort) + "->" + kStopped +
                                   "->");
}

// Each change of the settings file is followed by three requests; a failure adds one line, repeats
// of it add none, and a new failure after a recovery adds one again.
TEST_F(LogE2ETest, ASettingsFileThatCannotBeReadIsLoggedOncePerFailure) {
  Start({std::string("LogFile=") + kLogName});
  const std::string settings = Path("fiscal-bridge.ini");
  // Kept so that readableAgain and the final restore can write the same text back.
  const std::string saved = ReadTextFile(settings);
  const auto folderInPlace = [&] {
    // A folder under the settings file's name makes reading fail with "Is a directory".
    fs::remove(settings);
    fs::create_directory(settings);
  };
  const auto readableAgain = [&] {
    fs::remove(settings);
    WriteTextFile(settings, saved);
  };
  const std::string line =
      "Settings file " + ProgramPath("fiscal-bridge.ini") + " cannot be read: Is a directory";
  const struct {
    const char* Step;
    std::function<void()> Change;
    // Cumulative count after each step: 0, 1, 1, 2, since three failing requests add one line and
    // a recovery adds none.
    size_t Lines;
  } steps[] = {
      {"readable", [] {}, 0},
      {"a folder in its place", folderInPlace, 1},
      {"readable again", readableAgain, 1},
      {"a folder again", folderInPlace, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Change();
    // The settings are read for every request.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Version().Status, 200);
    // std::vector(n, line) builds n copies of the same expected line.
    EXPECT_EQ(LinesContaining(LogLines(), "Settings file"),
              std::vector<std::string>(step.Lines, line));
  }
  // The last step left a folder in the file's place; this writes the settings back.
  readableAgain();
}

/// The members of a JSON line as text (numbers as written), the labels among them.
std::map<std::string, std::string> JsonLineMembers(const std::string& ALine) {
  // Each value as text: strings decoded to UTF-8, other kinds written back as JSON, so the number
  // 12 and the string "12" both give "12".
  std::map<std::string, std::string> members;
  const TJson object = JsonParse(ALine);
  EXPECT_TRUE(object && object->Kind() == TJsonKind::Object) << ALine;
  // A line that does not parse yields an empty map, so the label checks below fail rather than
  // crash.
  if (!object)
    return members;
  for (const auto& [name, value] : object->Members()) {
    members[Utf16ToUtf8(name)] =
        value->Kind() == TJsonKind::String ? Utf16ToUtf8(value->AsString()) : JsonWrite(*value);
  }
  return members;
}

TEST_F(LogE2ETest, AJsonLogHasALineOfFieldsAndLabelsForEachEventAndNoSecret) {
  const std::string hash = MakePasswordHash("s3cret", 1000);
  // "level=debug" names a member every line has of its own, so it is left out and told; shop and
  // till, one after a space, are kept.
  Start({std::string("LogFile=") + kLogName, "LogFormat=JSON",
         "LogLabels=shop=12, till=3,level=debug", "User=anna", "PasswordHash=" + hash});
  const std::string right = BasicAuthorization("anna:s3cret");
  const std::string wrong = BasicAuthorization("anna:wr0ng");
  const std::string key = "sale-secret-77";
  const std::string missing = Path("no-such-printer.so");
  // Four requests: wrong credentials, a forbidden Origin, a job lookup by key and a print job with
  // a missing library.
  EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/version", {{"Authorization", wrong}}).Status, 400);
  EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/version",
                    {{"Authorization", right}, {"Origin", "https://evil.example"}})
                .Status,
            403);
  EXPECT_EQ(Request(FPort, "GET", "/VIRAD/api/jobs/" + key, {{"Authorization", right}}).Status,
            404);
  EXPECT_EQ(Request(FPort, "POST", kRequestPath,
                    {{"Authorization", right}, {"Content-Type", "application/json"}},
                    PrintJob(missing, "COM2", "THello"))
                .Status,
            200);
  // The last request's line is written after its answer has gone out.
  std::string content;
  // Polled up to 250 times 20 ms apart until the print request's line is in the file.
  for (int attempt = 0; attempt < 250; ++attempt) {
    content = ReadTextFile(LogFile());
    if (content.find("POST /VIRAD/api/fiscPrinterRequest 200") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> lines;
  // Only text ended by '\n' counts as a line; a partial last line is left out.
  for (size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(content.substr(start, end - start));
  }
  // Eight lines are expected from the label notice and the four requests.
  EXPECT_EQ(lines.size(), 8u) << content;
  std::vector<std::map<std::string, std::string>> objects;
  for (const std::string& line : lines) {
    objects.push_back(JsonLineMembers(line));
    EXPECT_EQ(objects.back()["shop"], "12") << line;
    EXPECT_EQ(objects.back()["till"], "3") << line;
    // The left-out label must not override a line's own level.
    EXPECT_NE(objects.back()["level"], "debug") << line;
  }
  // Returns the first line with this event whose message contains AMessagePart; none adds a
  // failure and returns an empty map, so the member checks after it fail too.
  const auto find = [&](std::string_view AEvent, std::string_view AMessagePart) {
    for (const auto& object : objects) {
      if (object.at("event") == AEvent &&
          object.at("message").find(AMessagePart) != std::string::npos)
        return object;
    }
    ADD_FAILURE() << "no " << AEvent << " line with " << AMessagePart;
    return std::map<std::string, std::string>{};
  };
  // The label named like a line's own member is told, the others are kept.
  EXPECT_EQ(find("message", "Log label")["message"],
            "Log label \"level=debug\" left out: a label is name=value, its name not one of the "
            "line's own");
  auto login = find("login", "credentials refused");
  EXPECT_EQ(login["level"], "warning");
  EXPECT_TRUE(login["peer"].starts_with("127.0.0.1:")) << login["peer"];
  auto refused = find("refused", "Origin not allowed");
  EXPECT_EQ(refused["status"], "403");
  EXPECT_EQ(refused["method"], "GET");
  auto lookup = find("request", "GET /VIRAD/api/jobs/");
  // The job key is replaced by "<key>" in the logged path.
  EXPECT_EQ(lookup["path"], "/VIRAD/api/jobs/<key>");
  EXPECT_EQ(lookup["status"], "404");
  auto library = find("printer_library", "failed to load");
  EXPECT_EQ(library["level"], "error");
  EXPECT_EQ(library["library"], missing);
  EXPECT_EQ(library["port"], "COM2");
  EXPECT_EQ(library["step"], "loading the library");
  auto print = find("request", "POST /VIRAD/api/fiscPrinterRequest 200");
  EXPECT_EQ(print["status"], "200");
  EXPECT_NE(print["ms"], "");
  EXPECT_NE(print["bytes"], "");

  const std::string text = ReadTextFile(LogFile());
  for (const std::string& secret :
       {std::string("s3cret"), std::string("wr0ng"), right.substr(6), wrong.substr(6), hash, key}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace fb::test
