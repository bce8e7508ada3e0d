// The media endpoints through HTTP against the real program, run in a temporary folder of its own
// with the printer simulator and the recording test printer libraries.

#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Files.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

/// A running program in its own folder, started with "-start" on a free port.
class FiscalE2ETest : public testing::Test {
 protected:
  /// Starts a fresh program (stopping one still running) with these settings lines.
  void StartServer(const std::vector<std::string>& ASettings = {},
                   const TServerProcess::TEnvironment& AEnvironment = {}) {
    // Ends any program this test started earlier before the process object is replaced, so
    // CodePageRoundTrips can start a program for each case; StopServer returns at once when none
    // is running.
    StopServer();
    FServer = std::make_unique<TServerProcess>();
    // Each start takes a new free port, so a restarted program never binds the port its
    // predecessor used.
    FPort = FreePort();
    // The port line comes first and the caller's lines are appended after it; all are written to
    // the settings file before the process starts.
    std::vector<std::string> lines = {"Port=" + std::to_string(FPort)};
    lines.insert(lines.end(), ASettings.begin(), ASettings.end());
    FServer->WriteSettings(ServiceSettings(lines));
    FServer->Start({"-start"}, AEnvironment);
    // Waits for the banner naming the port and then the "->" prompt. On failure this fatal
    // assertion returns only from StartServer, not from the test, and the program's output is
    // attached to the message.
    ASSERT_TRUE(FServer->WaitForOutput("port " + std::to_string(FPort) + "\r\n->"))
        << FServer->Output();
  }
  void StopServer() {
    // Does nothing when nothing was started or the program has already exited, so TearDown after
    // an explicit stop or a failed start stays harmless.
    if (!FServer || !FServer->Running())
      return;
    // The program is stopped through its console with "exit", and a clean stop must give exit code
    // 0.
    FServer->Send("exit\n");
    EXPECT_EQ(FServer->Wait(), 0);
  }
  void TearDown() override { StopServer(); }
  // Dereferences FServer, so it is only valid after StartServer.
  const std::string& Folder() const { return FServer->Folder(); }

  TTestReply Post(const std::string& APath, const std::string& ABody) const {
    // Every POST carries the same fixed Authorization value and a JSON content type.
    return Request(FPort, "POST", APath,
                   {{"Authorization", "Basic YTpi"}, {"Content-Type", "application/json"}}, ABody);
  }
  /// POSTs and reads the envelope of a 200 answer.
  TJson PostForAnswer(const std::string& APath, const std::string& ABody) const {
    const TTestReply reply = Post(APath, ABody);
    // The expectations are non-fatal, so the body is still parsed and returned when the status or
    // headers differ.
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.Header("Content-Encoding"), "utf-8");
    return JsonParse(reply.Body);
  }

  /// A file in the program's folder, which is its current folder.
  std::string Path(std::string_view AName) const { return Folder() + "/" + std::string(AName); }
  std::string FullPath(std::string_view AName) const {
    // fs::canonical resolves the folder's real path, which the held-file test needs because the
    // service's open error names the full file path.
    return (fs::canonical(Folder()) / AName).string();
  }

  // Zero until StartServer picks a port.
  uint16_t FPort = 0;
  std::unique_ptr<TServerProcess> FServer;
};

TEST_F(FiscalE2ETest, APrintJobThroughTheSimulatorAndBack) {
  StartServer();  // the journal goes to the current folder
  // A COM medium that the simulator accepts, line by line.
  const TTestReply printed = Post(
      kRequestPath, PrintRequest(SimulatorPath(),
                                 {MediaItem(u"COM2", u"#72#Caf\u00e9 #27#\r\nTtotal 10.00\r\n")}));
  // The first character of each line, or a #n# escape, becomes the command code (T gives 84), and
  // the rest of the line is its data. The é reaches the simulator as byte 233, which its log
  // writes as #233#, while the #27# inside the data stays literal text.
  EXPECT_EQ(printed.Status, 200);
  EXPECT_EQ(printed.Body, R"({"fiscErrors":"","fiscWarnings":""})");
  EXPECT_EQ(ReadTextFile(Path("fiscal-printer-sim.log")),
            "COM2 accepted command 72 data Caf#233# #27#\r\n"
            "COM2 accepted command 84 data total 10.00\r\n");
  // COMContent.txt keeps the medium converted to single-byte code-page text, with é as byte 0xE9
  // under the default code page.
  EXPECT_EQ(ReadTextFile(Path("COMContent.txt")), "#72#Caf\xe9 #27#\r\nTtotal 10.00\r\n");

  // A file medium; the printer software answers with a response file.
  const TJson written = PostForAnswer(
      kRequestPath, PrintRequest("", {MediaItem(u"jobs/in/receipt.txt", u"S\u00e9\r\n")}));
  EXPECT_EQ(JsonReadText(written, u"fiscErrors"), u"");
  // A file medium is written as code-page bytes, with its \r\n kept as given.
  EXPECT_EQ(ReadTextFile(Path("jobs/in/receipt.txt")), "S\xe9\r\n");
  // The test plays the printer software here by writing the answer files that the response
  // endpoint reads.
  WriteTextFile(Path("jobs/answer.txt"), "OK \xe9");
  WriteTextFile(Path("jobs/left.txt"), "left over");

  const TTestReply read =
      Post(kResponsePath, R"({"mediaResponses":[{"mediaName":"jobs/answer.txt","eraseAtEnd":true},)"
                          R"({"mediaName":"jobs/left.txt"}]})");
  EXPECT_EQ(read.Status, 200);
  EXPECT_EQ(
      read.Body,
      R"({"fiscErrors":"","fiscWarnings":"","mediaResponses":[)"
      R"({"errorDescription":"OK","mediaContent":"OK \u00e9","mediaName":"jobs\/answer.txt"},)"
      R"({"errorDescription":"OK","mediaContent":"left over","mediaName":"jobs\/left.txt"}]})");
  EXPECT_FALSE(fs::exists(Path("jobs/answer.txt")));

  const TTestReply cleaned = Post(
      kCleanupPath,
      R"({"mediaCleanup":[{"mediaName":"jobs/left.txt"},{"mediaName":"jobs/in/receipt.txt"}]})");
  // The per-item descriptions are pinned exactly as the service gives them, the top-level fields
  // stay empty, and the existence checks below show that both files were deleted.
  EXPECT_EQ(cleaned.Status, 200);
  EXPECT_EQ(
      cleaned.Body,
      R"({"fiscErrors":"","fiscWarnings":"","mediaCleanup":[)"
      R"({"errorDescription":"File jobs\/left.txt does not exists","mediaName":"jobs\/left.txt"},)"
      R"({"errorDescription":"File jobs\/in\/receipt.txt does not exists","mediaName":"jobs\/in\/receipt.txt"}]})");
  EXPECT_FALSE(fs::exists(Path("jobs/left.txt")));
  EXPECT_FALSE(fs::exists(Path("jobs/in/receipt.txt")));
}

TEST_F(FiscalE2ETest, ALineRefusedLastGivesTheFallbackAnswer) {
  const TTempDir journalFolder;  // the journal may be anywhere
  const std::string journal = journalFolder / "sim-journal.txt";
  // The environment variable sends the simulator's journal outside the program's folder, so no
  // fiscal-printer-sim.log appears there.
  StartServer({}, {{"FISCAL_PRINTER_SIM_JOURNAL", journal}});
  const TTestReply reply =
      Post(kRequestPath,
           PrintRequest(SimulatorPath(), {MediaItem(u"./before.txt", u"b"),
                                          MediaItem(u"com3", u"Aone\nXFAIL now\nBnot sent")}));
  // The second line (command X, 88) is refused by the simulator, so the third is never sent and
  // the request ends in the generic fallback 400 rather than a JSON answer.
  EXPECT_EQ(reply.Status, 400);
  EXPECT_EQ(
      reply.Body,
      R"({"errorMessage":"Bad request. Resource '\/VIRAD\/api\/fiscPrinterRequest' is unavailable"})");
  EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ReadTextFile(journal),
            "COM3 accepted command 65 data one\r\nCOM3 refused command 88 data FAIL now\r\n");
  EXPECT_FALSE(fs::exists(Path("fiscal-printer-sim.log")));
  EXPECT_EQ(ReadTextFile(Path("before.txt")), "b");  // done before the stop, and kept
  // COMContent.txt still holds every line of the medium, the unsent one included, each with \n
  // turned into \r\n.
  EXPECT_EQ(ReadTextFile(Path("COMContent.txt")), "Aone\r\nXFAIL now\r\nBnot sent\r\n");

  // The recording library shows exactly what reached the printer, and that it was released.
  const TTestReply recorded =
      Post(kRequestPath, PrintRequest(TestPrinterLibrary("printer_record"),
                                      {MediaItem(u"COM12", u"#1#\u20ac\r\n\r\nZ")}));
  EXPECT_EQ(recorded.Status, 400);
  // Only the first line, with € as byte 0x80, reaches the library; the answer is still 400, and
  // the port is closed and the library unloaded afterwards.
  EXPECT_EQ(ReadPrinterRecord(Folder()),
            (std::vector<std::string>{LoadRecord(), InitCommRecord(1, 41),
                                      WriteCommandRecord(41, 1, "\x80"), CloseCommRecord(41),
                                      UnloadRecord()}));
}

TEST_F(FiscalE2ETest, CodePageRoundTrips) {
  struct TCase {
    const char* Setting;  // empty: no CodePage key (Windows-1252)
    std::u16string Text;
    std::string Bytes;
    std::u16string ReadBack;  // characters missing from the code page came back as "?"
  };
  // Byte values are given per code page: € is 0x80 in the default and 0x88 in 1251. A character
  // the page lacks is written as "?" and stays "?" when read back.
  const TCase cases[] = {
      {"", u"Caf\u00e9 \u20ac \u0416", "Caf\xe9 \x80 ?", u"Caf\u00e9 \u20ac ?"},
      {"CodePage=1251", u"\u0416\u0438\u0442\u043e \u20ac \u00e9", "\xc6\xe8\xf2\xee \x88 ?",
       u"\u0416\u0438\u0442\u043e \u20ac ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    // A new program is started per case because the CodePage line is part of the settings written
    // at start; an empty Setting adds no line.
    StartServer(*c.Setting ? std::vector<std::string>{c.Setting} : std::vector<std::string>{});
    // The answer is discarded; PostForAnswer's own expectations check the 200.
    PostForAnswer(kRequestPath, PrintRequest(TestPrinterLibrary("printer_record"),
                                             {MediaItem(u"./text.txt", c.Text),
                                              MediaItem(u"COM1", u"X" + c.Text)}));
    EXPECT_EQ(ReadTextFile(Path("text.txt")), c.Bytes);
    EXPECT_EQ(ReadTextFile(Path("COMContent.txt")), "X" + c.Bytes + "\r\n");
    // Entry 2 is the write that follows the load and init entries, with X as command code; .at
    // throws if the record is shorter.
    EXPECT_EQ(ReadPrinterRecord(Folder()).at(2), WriteCommandRecord(41, 'X', c.Bytes));
    const TJson answer =
        PostForAnswer(kResponsePath, R"({"mediaResponses":[{"mediaName":"./text.txt"}]})");
    EXPECT_EQ(JsonReadText(Items(answer, u"mediaResponses").at(0), u"mediaContent"), c.ReadBack);
  }
}

TEST_F(FiscalE2ETest, HeldReadOnlyAndRepeatedResponseFiles) {
  StartServer();
  WriteTextFile(Path("held.txt"), "held");
  WriteTextFile(Path("ro.txt"), "read only");
  // With the write bits removed the service still reads the file, but by the expectations below it
  // reports it cannot delete it.
  fs::permissions(Path("ro.txt"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  WriteTextFile(Path("twice.txt"), "once");
  // Held with flock by this process: the service cannot open it.
  const TExclusiveFile held = TExclusiveFile::OpenRead(Path("held.txt"));
  const TJson answer = PostForAnswer(
      kResponsePath,
      R"({"mediaResponses":[{"mediaName":"held.txt","eraseAtEnd":true},)"
      R"({"mediaName":"ro.txt","eraseAtEnd":true},{"mediaName":"twice.txt","eraseAtEnd":"false"},)"
      R"({"mediaName":"twice.txt","eraseAtEnd":true}]})");
  const auto items = Items(answer, u"mediaResponses");
  // The held file produces no item, only a message in fiscErrors.
  ASSERT_EQ(items.size(), 3u);  // none for the held file
  EXPECT_EQ(JsonReadText(items[0], u"mediaName"), u"ro.txt");
  EXPECT_EQ(JsonReadText(items[0], u"mediaContent"), u"read only");
  EXPECT_EQ(JsonReadText(items[0], u"errorDescription"), u"OK");
  EXPECT_EQ(JsonReadText(items[1], u"mediaContent"), u"once");
  EXPECT_EQ(JsonReadText(items[2], u"errorDescription"), u"File twice.txt does not exists");
  // Several errors are joined with \r\n in the order of the items.
  EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"Error creating response: Cannot open file \"" +
                                                     Utf8ToUtf16(FullPath("held.txt")) + u"\". " +
                                                     Utf8ToUtf16(std::strerror(EWOULDBLOCK)) +
                                                     u"\r\nFile twice.txt does not exists");
  // A failed deletion is a warning, not an error, and the read-only file's content still comes
  // back with OK.
  EXPECT_EQ(JsonReadText(answer, u"fiscWarnings"), u"Error deleting file ro.txt");
  EXPECT_TRUE(fs::exists(Path("held.txt")));
  EXPECT_TRUE(fs::exists(Path("ro.txt")));
  EXPECT_FALSE(fs::exists(Path("twice.txt")));

  // The cleanup cannot delete the read-only file either.
  const TJson cleaned = PostForAnswer(kCleanupPath, R"({"mediaCleanup":[{"mediaName":"ro.txt"}]})");
  EXPECT_EQ(JsonReadText(cleaned, u"fiscWarnings"), u"Error deleting file ro.txt");
  EXPECT_EQ(JsonReadText(cleaned, u"fiscErrors"), u"");
  EXPECT_TRUE(fs::exists(Path("ro.txt")));
}

}  // namespace
}  // namespace fb::test
