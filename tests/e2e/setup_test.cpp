// "--setup" on the real program: the settings file of a till, closed by default, written once;
// and the notice on standard error of a program whose settings leave it open.

#include "access/PasswordHash.h"
#include "e2e/ServiceApi.h"
#include "platform/Asio.h"
#include "support/TestFiles.h"
#include "support/TestHttp.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "Kassa 1: s3cret";

/// The keys and values of a settings file's lines, comments and the section line left out.
std::map<std::string, std::string> Keys(const std::string& AText) {
  // Lines are split at the first '=', so "a=b=c" gives key "a" with value "b=c", and a repeated
  // key keeps its last value. getline leaves a trailing '\r' in place, so CRLF files would keep it
  // in each value.
  std::map<std::string, std::string> keys;
  std::istringstream lines(AText);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    // Blank lines, ';' comments, section lines such as "[Service]" and lines without '=' are
    // skipped; "Port=9123" gives {"Port", "9123"}.
    if (line.empty() || line[0] == ';' || line[0] == '[' || equals == std::string::npos)
      continue;
    keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

/// A copy of the program run with "--setup", these arguments and AInput on standard input.
class SetupTest : public testing::Test {
 protected:
  // Runs the fixture's single process once, with "--setup" put before the given arguments.
  int RunSetup(const std::vector<std::string>& AArguments, const std::string& AInput) {
    std::vector<std::string> arguments = {"--setup"};
    arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
    FProcess.CaptureStandardError();
    FProcess.Start(arguments);
    FProcess.Send(AInput);
    // Closing standard input lets the program see the end of its input, so the cases with an empty
    // password end with an error instead of waiting.
    FProcess.CloseInput();
    return FProcess.Wait(30s);
  }
  std::string SettingsFile() const { return FProcess.Folder() + "/fiscal-bridge.ini"; }
  /// The program's own path as it names itself (links resolved).
  std::string ProgramPath() const { return fs::canonical(FProcess.ExecutablePath()).string(); }

  // One process per test; RunSetup starts it, and the other helpers read its folder and
  // executable.
  TServerProcess FProcess;
};

TEST_F(SetupTest, WritesAClosedSettingsFileThatTheProgramThenEnforces) {
  // Both argument forms are used: "--name value" and "--name=value". The origin list keeps its ",
  // " separator verbatim in the file.
  ASSERT_EQ(RunSetup({"--allowed-origins", "https://pos.example.com, http://localhost:8000",
                      "--user", "kassa", "--media-folders", "/srv/fiscal-bridge;/srv/answers",
                      "--printer-libraries=/opt/fiscal-bridge/libfp.so"},
                     kPassword + "\n"),
            0)
      << FProcess.StandardError();
  // An empty standard error means the written settings count as closed, so no open-installation
  // notice is printed.
  EXPECT_EQ(FProcess.StandardError(), "");
  EXPECT_EQ(FProcess.Output(),
            "Settings written to " + ProgramPath() +
                ".ini: listening on 127.0.0.1 only, web pages from https://pos.example.com, "
                "http://localhost:8000 allowed, every request needs user kassa and the "
                "password.\n");

  const std::string text = ReadTextFile(SettingsFile());
  auto keys = Keys(text);
  // The hash is checked only through PasswordMatches, then removed, so the remaining map must
  // match exactly: no Port or other extra key is written.
  const std::string hash = keys["PasswordHash"];
  EXPECT_TRUE(PasswordMatches(kPassword, hash)) << hash;
  keys.erase("PasswordHash");
  EXPECT_EQ(keys, (std::map<std::string, std::string>{
                      {"Bind", "127.0.0.1"},
                      {"AllowedOrigins", "https://pos.example.com, http://localhost:8000"},
                      {"User", "kassa"},
                      {"MediaFolders", "/srv/fiscal-bridge;/srv/answers"},
                      {"PrinterLibraries", "/opt/fiscal-bridge/libfp.so"}}));
  // The password itself appears nowhere; the file is not for everyone to read.
  for (const std::string* seen : {&text, &FProcess.Output()})
    EXPECT_EQ(seen->find("s3cret"), std::string::npos);
  // Others get no access and the group cannot write; group read is not checked.
  const fs::perms perms = fs::status(SettingsFile()).permissions();
  EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::group_write, fs::perms::none);

  // The program with that file: loopback IPv4 only, the user's password, the listed pages.
  const uint16_t port = FreePort();
  TServerProcess server;
  server.CaptureStandardError();
  WriteTextFile(server.Folder() + "/fiscal-bridge.ini", text + "Port=" + std::to_string(port));
  server.Start({"-start"});
  ASSERT_TRUE(server.WaitForOutput(Starting(port) + "->")) << server.Output();
  EXPECT_FALSE(Connects("::1", port));
  const std::string kassa = BasicAuthorization("kassa:" + kPassword);
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    int Status;
  };
  // Missing or wrong credentials give 400, not 401. A web page whose origin is not listed gets 403
  // even with the right credentials.
  const TCase cases[] = {
      {"no credentials", {}, 400},
      {"the user's", {{"Authorization", kassa}}, 200},
      {"another password", {{"Authorization", BasicAuthorization("kassa:guess")}}, 400},
      {"a listed page", {{"Authorization", kassa}, {"Origin", "http://localhost:8000"}}, 200},
      {"another page", {{"Authorization", kassa}, {"Origin", "https://evil.example"}}, 403},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version", test.Headers).Status, test.Status);
  }
  server.Send("exit\n");
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.StandardError(), "");  // closed: no notice
}

TEST_F(SetupTest, WithoutOriginsNoWebPageMayCall) {
  // The password ends in "\r\n", and both characters must be dropped before hashing.
  ASSERT_EQ(RunSetup({}, kPassword + "\r\n"), 0) << FProcess.StandardError();
  const std::string text = ReadTextFile(SettingsFile());
  auto keys = Keys(text);
  // Without --allowed-origins the file says "none", and without --user the user is "till". Media
  // folders and printer libraries are left out entirely.
  EXPECT_EQ(keys["AllowedOrigins"], "none");
  EXPECT_EQ(keys["User"], "till");
  EXPECT_EQ(keys.count("MediaFolders") + keys.count("PrinterLibraries"), 0u);
  // The line end of the password is not part of it.
  EXPECT_TRUE(PasswordMatches(kPassword, keys["PasswordHash"]));

  const uint16_t port = FreePort();
  TServerProcess server;
  WriteTextFile(server.Folder() + "/fiscal-bridge.ini", text + "Port=" + std::to_string(port));
  server.Start({"-start"});
  ASSERT_TRUE(server.WaitForOutput(Starting(port) + "->")) << server.Output();
  const std::string till = BasicAuthorization("till:" + kPassword);
  EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version", {{"Authorization", till}}).Status, 200);
  // The literal origin "null" is refused like any unlisted page.
  for (const char* origin : {"https://pos.example.com", "null", "http://localhost:8000"}) {
    EXPECT_EQ(
        Request(port, "GET", "/VIRAD/api/version", {{"Authorization", till}, {"Origin", origin}})
            .Status,
        403)
        << origin;
  }
}

TEST_F(SetupTest, AGeneratedPasswordIsShownOnceAndOnlyItsHashIsWritten) {
  // Standard input is not read: what it holds is not the password.
  ASSERT_EQ(RunSetup({"--generate-password", "--user", "kassa"}, kPassword + "\n"), 0)
      << FProcess.StandardError();
  EXPECT_EQ(FProcess.StandardError(), "");
  const std::string output = FProcess.Output();
  const std::string intro = "The password of user kassa, shown only now: ";
  const size_t at = output.find(intro);
  ASSERT_NE(at, std::string::npos) << output;
  // The summary line comes first and the password line follows it.
  EXPECT_TRUE(output.starts_with("Settings written to " + ProgramPath() + ".ini:")) << output;
  // The length is 8 groups of 4 plus 7 hyphens, so 8×4+7 = 39 characters. The check on the next
  // line shows that only "\n" follows, so the password ends the output.
  const std::string password = output.substr(at + intro.size(), 39);
  EXPECT_EQ(output.substr(at + intro.size() + 39), "\n");
  // 160 random bits: 32 characters of A-Z and 2-7 in groups of four.
  EXPECT_TRUE(std::regex_match(password, std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}"))) << password;

  const std::string text = ReadTextFile(SettingsFile());
  EXPECT_EQ(text.find(password), std::string::npos);
  auto keys = Keys(text);
  EXPECT_TRUE(PasswordMatches(password, keys["PasswordHash"]));
  // The password sent on standard input was ignored, so it does not match the written hash.
  EXPECT_FALSE(PasswordMatches(kPassword, keys["PasswordHash"]));

  // The program with that file lets the password in, and the log never shows it.
  const uint16_t port = FreePort();
  TServerProcess server;
  // A log file is set only so that the last step can search it for the password.
  WriteTextFile(server.Folder() + "/fiscal-bridge.ini",
                text + "Port=" + std::to_string(port) + "\nLogFile=setup.log\n");
  server.Start({"-start"});
  ASSERT_TRUE(server.WaitForOutput(Starting(port) + "->")) << server.Output();
  const std::string right = BasicAuthorization("kassa:" + password);
  EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version", {{"Authorization", right}}).Status, 200);
  // The password given on standard input is refused with 400, like any wrong password.
  EXPECT_EQ(Request(port, "GET", "/VIRAD/api/version",
                    {{"Authorization", BasicAuthorization("kassa:" + kPassword)}})
                .Status,
            400);
  server.Send("exit\n");
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(ReadTextFile(server.Folder() + "/setup.log").find(password), std::string::npos);

  // Another run makes another password.
  TServerProcess second;
  // No input is sent and no user is given, so the second run names the default user "till".
  second.Start({"--setup", "--generate-password"});
  second.CloseInput();
  ASSERT_EQ(second.Wait(30s), 0);
  EXPECT_NE(second.Output().find("The password of user till, shown only now: "), std::string::npos);
  // A repeat of the first password would mean the generator gave the same 39 characters twice.
  EXPECT_EQ(second.Output().find(password), std::string::npos);
}

TEST_F(SetupTest, AnExistingSettingsFileIsLeftAsItIs) {
  // A minimal existing file that setup must leave byte for byte as it is.
  const std::string before = "[Service]\nPort=9123\n";
  FProcess.WriteSettings(before);
  // Exit code 1, the message on standard error, nothing on standard output, and the file
  // unchanged.
  EXPECT_EQ(RunSetup({"--allowed-origins", "https://pos.example.com"}, kPassword + "\n"), 1);
  EXPECT_EQ(FProcess.StandardError(),
            "The settings file " + ProgramPath() +
                ".ini exists already and is left as it is; move it aside to write a new one "
                "with --setup\n");
  EXPECT_EQ(FProcess.Output(), "");
  EXPECT_EQ(ReadTextFile(SettingsFile()), before);
}

// Each case gets a fresh process and folder, so a file left by one case cannot affect another.
TEST_F(SetupTest, WhatCannotBeUsedWritesNothing) {
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Input;
    const char* Message;
  };
  // The --bind case shows that setup takes no bind address. A user name holding "\n" would add its
  // own "Bind=" line, so control characters are refused. Input that is only "\n" counts as no
  // password.
  const TCase cases[] = {
      {{"--allowed-origins", "*"},
       kPassword + "\n",
       "\"*\" would let every web page call the service"},
      {{"--allowed-origins", "https://pos.example.com/"},
       kPassword + "\n",
       "\"https://pos.example.com/\" is no origin"},
      {{"--bind", "0.0.0.0"}, kPassword + "\n", "Unknown argument \"--bind\" for --setup"},
      {{"--user", "anna\nBind=0.0.0.0"}, kPassword + "\n", "holds a control character"},
      {{"--allowed-origins", "https://pos.example.com"}, "", "No password on standard input"},
      {{}, "\n", "No password on standard input"},
      {{"--generate-password", "--generate-password"}, "", "--generate-password given twice"},
      {{"--generate-password=yes"}, "", "Unknown argument \"--generate-password=yes\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Message);
    TServerProcess process;
    process.CaptureStandardError();
    std::vector<std::string> arguments = {"--setup"};
    arguments.insert(arguments.end(), test.Arguments.begin(), test.Arguments.end());
    process.Start(arguments);
    process.Send(test.Input);
    process.CloseInput();
    EXPECT_EQ(process.Wait(30s), 1);
    EXPECT_NE(process.StandardError().find(test.Message), std::string::npos)
        << process.StandardError();
    EXPECT_EQ(process.Output(), "");
    // Refused input must leave no settings file at all.
    EXPECT_FALSE(fs::exists(process.Folder() + "/fiscal-bridge.ini"));
  }
}

/// The program's notice on standard error when its settings leave it open.
class OpenNoticeTest : public testing::Test {
 protected:
  std::string ProgramPath() const { return fs::canonical(FProcess.ExecutablePath()).string(); }
  // With an existing file, the advice is to move it aside first, because --setup refuses to
  // overwrite one. Without a file, the setup command alone is given.
  std::string Notice(bool AFileExists) const {
    const std::string program = ProgramPath();
    std::string notice =
        "Open installation: neither AllowedOrigins nor User is set in " + program +
        ".ini, so every web page in this computer's browser and every program that reaches the "
        "port can write, read and delete files and load libraries through this service.\n";
    const std::string how =
        "ORIGIN: the business application's, such as https://pos.example.com; the password is "
        "read from standard input";
    if (AFileExists) {
      notice += "Close it: move that file aside and run " + program +
                " --setup --allowed-origins ORIGIN (" + how +
                "), or set AllowedOrigins and User in it.\n";
    } else {
      notice += "Close it with: " + program + " --setup --allowed-origins ORIGIN (" + how + ")\n";
    }
    return notice;
  }
  TServerProcess FProcess;
};

// A running console stops and starts again, yet the notice appears once. The final kStopped shows
// that "exit" stops the server before ending.
TEST_F(OpenNoticeTest, AConsoleSaysItOnceOnStandardErrorAndShowsWhatItShowedBefore) {
  const uint16_t port = FreePort();
  FProcess.WriteSettings(ServiceSettings({"Port=" + std::to_string(port)}));
  FProcess.CaptureStandardError();
  FProcess.Start({"-start"});
  ASSERT_TRUE(FProcess.WaitForOutput(Starting(port) + "->"));
  FProcess.Send("stop\nstart\n");
  ASSERT_TRUE(FProcess.WaitForOutput(kStopped + "->" + Starting(port) + "->"));
  FProcess.Send("exit\n");
  EXPECT_EQ(FProcess.Wait(), 0);
  EXPECT_EQ(FProcess.Output(), kHelp + Starting(port) + "->" + kStopped + "->" + Starting(port) +
                                   "->" + kStopped + "->");
  EXPECT_EQ(FProcess.StandardError(), Notice(true));
}

// Started with no arguments and no settings file, the program shows only the help and a prompt,
// with no Starting line. The notice uses its "Close it with" form.
TEST_F(OpenNoticeTest, WithoutASettingsFileTheCommandIsSetup) {
  FProcess.CaptureStandardError();
  FProcess.Start();
  ASSERT_TRUE(FProcess.WaitForOutput(kHelp + "->"));
  FProcess.Send("exit\n");
  EXPECT_EQ(FProcess.Wait(), 0);
  EXPECT_EQ(FProcess.Output(), kHelp + "->");
  EXPECT_EQ(FProcess.StandardError(), Notice(false));
}

TEST_F(OpenNoticeTest, AServiceSaysItOnceAtStart) {
  const uint16_t port = FreePort();
  // AllowedOrigins=* still counts as an open installation.
  FProcess.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), "AllowedOrigins=*"}));
  FProcess.CaptureStandardError();
  FProcess.Start({"--service"});
  bool serving = false;
  // Up to 100 tries 50 ms apart, about 5 s in all. Status 0 means no connection was made yet.
  for (int attempt = 0; attempt < 100 && !serving; ++attempt) {
    serving = Request(port, "GET", "/VIRAD/api/version").Status != 0;
    if (!serving)
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(serving);
  FProcess.Signal(SIGTERM);
  EXPECT_EQ(FProcess.Wait(), 0);
  EXPECT_EQ(FProcess.Output(), "");
  // First, and once; the service's log lines (the request above) follow.
  const std::string errors = FProcess.StandardError();
  EXPECT_TRUE(errors.starts_with(Notice(true))) << errors;
  // The search starts at index 1, which skips the notice at position 0, so any second notice fails
  // the test.
  EXPECT_EQ(errors.find("Open installation", 1), std::string::npos) << errors;
}

TEST_F(OpenNoticeTest, AUserOrAnOriginListClosesItAndSilencesTheNotice) {
  // Either the User line alone or the origin list alone is enough to close the installation.
  for (const char* line : {"User=anna", "AllowedOrigins=https://pos.example.com"}) {
    SCOPED_TRACE(line);
    TServerProcess process;
    const uint16_t port = FreePort();
    process.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), line}));
    process.CaptureStandardError();
    process.Start({"-start"});
    ASSERT_TRUE(process.WaitForOutput(Starting(port) + "->"));
    process.Send("exit\n");
    EXPECT_EQ(process.Wait(), 0);
    EXPECT_EQ(process.StandardError(), "");
  }
}

}  // namespace
}  // namespace fb::test
