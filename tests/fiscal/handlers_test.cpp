// The three media endpoints in-process: requests built as the listener builds them, run through
// the request pipeline with the registered handlers, with real files and real printer libraries in
// a temporary current folder.

#include "dispatch/RequestPipeline.h"
#include "e2e/ServiceApi.h"
#include "fiscal/MediaHandlers.h"
#include "fiscal/PrinterHosts.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"
#include "platform/Unicode.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::CloseCommRecord;
using test::InitCommRecord;
using test::LoadRecord;
using test::MediaItem;
using test::PrintRequest;
using test::UnloadRecord;
using test::WriteCommandRecord;
using TRecord = std::vector<std::string>;

// Runs the three media endpoints in-process and checks what they answer and what they leave
// behind. Each Post builds a TWebRequest with an authorization header and a stop signal, answers
// it through its own TRequestPipeline, and returns the TWebResponse. Tests then read the JSON
// envelope (fiscErrors, fiscWarnings and the item list), the files in the temporary current
// folder, and the printer record that the test libraries write there. Handlers and printer options
// are set up once per suite. Each test gets a fresh folder, so no files or records carry over from
// one test to the next.
constexpr const char* kRequestPath = "/VIRAD/api/fiscPrinterRequest";
constexpr const char* kResponsePath = "/VIRAD/api/fiscPrinterResponse";
constexpr const char* kCleanupPath = "/VIRAD/api/fiscPrinterCleanup";
constexpr const char* kFallbackBody =
    R"({"errorMessage":"Bad request. Resource '\/VIRAD\/api\/fiscPrinterRequest' is unavailable"})";

/// A text as a JSON string, written by the service's own writer.
std::string Quoted(const std::u16string& AText) {
  // Bodies quote names with the service's own JSON writer, so a name holding code 0 reaches the
  // handler as the same escape the service would write and parse, rather than ending a hand-built
  // string early.
  return JsonWrite(*TJsonValue::NewString(AText));
}

/// The elements of an array member.
std::vector<TJson> Items(const TJson& ADoc, std::u16string_view AName) {
  // When JsonReadArray yields nothing, as for a missing member, the result is an empty vector
  // rather than a failure. ListsThatHoldNoItemsGiveAnEmptyEnvelope relies on that to test
  // emptiness directly.
  std::vector<TJson> items;
  const TJson list = JsonReadArray(ADoc, AName);
  if (list)
    list->Walk([&](const TJson& AItem) { items.push_back(AItem); });
  return items;
}

std::u16string Text(const TJson& ADoc, std::u16string_view AName) {
  return JsonReadText(ADoc, AName);
}

/// Runs each test in a temporary current folder, with the handlers registered.
class FiscalHandlerTest : public testing::Test {
 protected:
  // Runs once for the whole suite, before any test posts. The registry must already hold the
  // handlers for the paths the tests post to.
  static void SetUpTestSuite() {
    RegisterHandlers();
    // The printer libraries run in printer hosts from the build folder.
    SetPrinterOptionsSource([] { return TPrinterOptions{true, 30s, test::BinaryDir() + "/"}; });
  }

  /// POSTs a body to a path through a fresh request pipeline, the request tied to AStop.
  TWebResponse Post(const std::string& APath, std::string ABody,
                    const std::string& AContentType = "application/json",
                    TStopSignal AStop = TStopSignal()) const {
    TWebRequest::THeaders headers = {{"Authorization", "Basic YTpi"}};  // "a:b"
    // An empty AContentType sends no Content-Type header at all; the "garbage" case of
    // ABodyWithoutTheListIsAnErrorPage uses that.
    if (!AContentType.empty())
      headers.emplace_back("Content-Type", AContentType);
    TWebRequest request("POST", APath, "", std::move(headers), std::move(ABody));
    // Every test but the cut one passes the default signal.
    // ARequestCutBeforeItsFirstMediumDoesNone ties it to an atomic that is already true.
    request.SetStopSignal(AStop);
    // Each call builds its own pipeline and gate, so one Post shares neither of them with the one
    // before.
    TRequestPipeline pipeline({.Gate = std::make_shared<TAccessGate>()});
    // Every request in these tests is expected to get an answer from the pipeline; none checks for
    // an absent one.
    const TWebResponse response = pipeline.Answer(request).value();
    return response;
  }

  /// POSTs and reads the envelope of a 200 answer.
  TJson PostForAnswer(const std::string& APath, std::string ABody) const {
    const TWebResponse response = Post(APath, std::move(ABody));
    // These are EXPECT checks, not ASSERT checks, so a wrong status or content type is reported
    // and the test goes on to report the rest.
    EXPECT_EQ(response.StatusCode(), 200) << response.Content();
    EXPECT_EQ(response.ContentType(), "application/json");
    EXPECT_EQ(response.ContentEncoding(), "utf-8");
    TJson answer = JsonParse(response.Content());
    EXPECT_TRUE(answer && answer->Kind() == TJsonKind::Object) << response.Content();
    return answer;
  }

  // Relative names such as "./old.txt" resolve under FDir, because FCurrent has made FDir the
  // current folder. Path therefore points at the same file the service writes.
  std::string Path(std::string_view AName) const { return FDir / AName; }
  std::string ReadFile(std::string_view AName) const { return test::ReadTextFile(Path(AName)); }
  void WriteFile(std::string_view AName, std::string_view ABytes) const {
    test::WriteTextFile(Path(AName), ABytes);
  }
  bool Exists(std::string_view AName) const { return fs::exists(Path(AName)); }
  // Clears the write bits for owner, group and others. The tests expect the service's delete of
  // such a file to fail with a warning while reading it still works.
  void MakeReadOnly(std::string_view AName) const {
    fs::permissions(Path(AName),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // Lines written by the test printer libraries into the current folder. ForgetRecord removes that
  // file, so in a loop each case compares only the calls it made itself.
  TRecord Record() const { return test::ReadPrinterRecord(FDir.Path()); }
  void ForgetRecord() const { fs::remove(Path(test::kPrinterRecordFileName)); }
  /// The full path the service reports for a name in the current folder.
  std::string FullPath(std::string_view AName) const {
    // Built from current_path, which FCurrent set to the temporary folder. The service quotes this
    // absolute form in its "Cannot create file" and "Cannot open file" errors.
    return (fs::current_path() / AName).string();
  }

  static std::string Library(const char* AName) { return test::TestPrinterLibrary(AName); }

  // Members are built in declaration order and destroyed in reverse. FCurrent is therefore set up
  // after FDir exists, and ended before FDir goes away.
  test::TTempDir FDir;
  test::TCurrentFolder FCurrent{FDir.Path()};
};

// ---- print request: file media ----

TEST_F(FiscalHandlerTest, FileMediaAreWrittenInTheCodePageWithTheirFolders) {
  // The longer old text is replaced by "ab" with nothing of it left. This shows that writing a
  // medium truncates the file rather than overwriting it in place.
  WriteFile("old.txt", "a longer text than the new one");
  const TJson answer = PostForAnswer(
      kRequestPath,
      PrintRequest("", {MediaItem(u"out/sub/receipt.txt", u"Caf\u00e9 \u20ac\r\nline\n\rend"),
                        MediaItem(u"./old.txt", u"ab"), MediaItem(u"./empty.txt", u""),
                        MediaItem(Utf8ToUtf16(Path("abs/x.txt")), u"x")}));
  EXPECT_EQ(answer->Count(), 2u);
  EXPECT_EQ(Text(answer, u"fiscErrors"), u"");
  EXPECT_EQ(Text(answer, u"fiscWarnings"), u"");
  EXPECT_EQ(ReadFile("out/sub/receipt.txt"), "Caf\xe9 \x80\r\nline\n\rend");  // breaks as sent
  EXPECT_EQ(ReadFile("old.txt"), "ab");
  // An empty content still creates the file, with zero bytes.
  EXPECT_TRUE(Exists("empty.txt"));
  EXPECT_EQ(ReadFile("empty.txt"), "");
  EXPECT_EQ(ReadFile("abs/x.txt"), "x");
}

TEST_F(FiscalHandlerTest, FileMediaFailuresEndOnlyTheirItem) {
  WriteFile("blocker", "a file where a folder should be");
  fs::create_directory(Path("adir"));
  // The explicit length 9 keeps the code 0 and "b.txt" after it. Built from the literal alone, the
  // string would end at "./a".
  const std::u16string zeroName(u"./a\0b.txt", 9);
  const TJson answer = PostForAnswer(
      kRequestPath,
      PrintRequest("", {MediaItem(u"receipt.txt", u"x"),  // bare name: no folder part
                        MediaItem(u"./ok1.txt", u"1"), MediaItem(u"./ok2.txt", u"2"),
                        MediaItem(u"blocker/x/r.txt", u"x"),  // the folder cannot be created
                        MediaItem(u"./adir", u"x"),           // a folder: never opened as a file
                        MediaItem(zeroName, u"x"),            // refused, not cut at the zero
                        MediaItem(u"./ok3.txt", u"3")}));
  // Errors come in item order, joined by CR LF. The items that succeed add nothing, and each
  // failed item adds its own text while the items after it are still written. The bare name fails
  // as "Unable to create directory".
  EXPECT_EQ(Text(answer, u"fiscErrors"),
            u"Error creating response: Unable to create directory\r\n\r\n"
            u"Cannot create directory blocker/x/\r\n"
            u"Cannot create file ./adir\r\n"
            u"Error creating response: Name \"./a#0#b.txt\" holds a character with code 0 "
            u"and is refused");
  EXPECT_EQ(Text(answer, u"fiscWarnings"), u"");
  EXPECT_EQ(ReadFile("ok1.txt") + ReadFile("ok2.txt") + ReadFile("ok3.txt"), "123");
  EXPECT_FALSE(Exists("receipt.txt"));
  // Had the name been cut at its zero, a file "a" would exist; the item is refused whole instead.
  EXPECT_FALSE(Exists("a"));
  EXPECT_TRUE(fs::is_directory(Path("adir")));
}

TEST_F(FiscalHandlerTest, MembersAreReadAsText) {
  // An object or other value is written as compact text that escapes only quote, backslash and
  // code 0; null and a missing member read as the empty text.
  const TJson answer = PostForAnswer(kRequestPath, R"({"mediaRequests":{
      "b":{"mediaName":"./object.txt","mediaContent":{"k":"\u00e9/\"x"}},
      "a":{"mediaName":"./number.txt","mediaContent":1.5},
      "c":{"mediaName":"./true.txt","mediaContent":true},
      "d":{"mediaName":"./null.txt","mediaContent":null},
      "e":{"mediaName":"./missing.txt"},
      "f":{"mediaContent":"no name"}}})");
  // Item "f" has no mediaName, so it reads as the empty name and fails like a bare name. That is
  // the only error; the other items are written whatever their content's type.
  EXPECT_EQ(Text(answer, u"fiscErrors"), u"Error creating response: Unable to create directory");
  // The object is written compactly with é in the code page. The inner quote is escaped with a
  // backslash, and the slash is left as it is.
  EXPECT_EQ(ReadFile("object.txt"), "{\"k\":\"\xe9/\\\"x\"}");
  EXPECT_EQ(ReadFile("number.txt"), "1.5");
  EXPECT_EQ(ReadFile("true.txt"), "true");
  EXPECT_TRUE(Exists("null.txt"));
  EXPECT_EQ(ReadFile("null.txt") + ReadFile("missing.txt"), "");
}

TEST_F(FiscalHandlerTest, ListsThatHoldNoItemsGiveAnEmptyEnvelope) {
  for (const char* list : {"[]", "\"text\"", "12", "null", "false"}) {
    for (const char* path : {kRequestPath, kResponsePath, kCleanupPath}) {
      // Each path reads its own list member: mediaRequests, mediaResponses or mediaCleanup.
      const std::string member = std::string(path) == kRequestPath    ? "mediaRequests"
                                 : std::string(path) == kResponsePath ? "mediaResponses"
                                                                      : "mediaCleanup";
      const TJson answer = PostForAnswer(path, "{\"" + member + "\":" + list + "}");
      EXPECT_EQ(Text(answer, u"fiscErrors"), u"") << path << list;
      EXPECT_EQ(Text(answer, u"fiscWarnings"), u"") << path << list;
      // For the response and cleanup paths, the count of 3 means the empty list member is still
      // present beside the two texts.
      EXPECT_EQ(answer->Count(), std::string(path) == kRequestPath ? 2u : 3u);
      EXPECT_TRUE(Items(answer, Utf8ToUtf16(member)).empty());
    }
  }
}

TEST_F(FiscalHandlerTest, ABodyWithoutTheListIsAnErrorPage) {
  const struct {
    std::string Body;
    std::string ContentType;
  } cases[] = {
      {"{}", "application/json"},
      // Member names are exact.
      {R"({"MediaRequests":[],"mediaresponses":[],"MEDIACLEANUP":[]})", "application/json"},
      {"[1,2]", "application/json"},
      {"", "application/json"},                // reads as the empty string
      {R"({"mediaRequests":)", "text/plain"},  // unreadable, and not checked as JSON
      {"garbage", ""},
  };
  // Each of these bodies reaches the handlers and lacks a usable list, so all three paths answer
  // 500 with an error page. The text/plain case is not checked as JSON first.
  for (const auto& c : cases) {
    for (const char* path : {kRequestPath, kResponsePath, kCleanupPath}) {
      const TWebResponse response = Post(path, c.Body, c.ContentType);
      EXPECT_EQ(response.StatusCode(), 500) << path << " " << c.Body;
      EXPECT_NE(response.Content().find("Internal Application Error"), std::string::npos);
    }
  }
  // Unreadable JSON declared as JSON never reaches the handlers.
  const TWebResponse refused = Post(kRequestPath, R"({"mediaRequests":)");
  EXPECT_EQ(refused.StatusCode(), 400);
  EXPECT_EQ(refused.Content(), R"({"errorMessage":"Bad request. Content incorrect."})");
}

TEST_F(FiscalHandlerTest, FilesFollowTheAnsiCodePage) {
  // The code page is process-wide, so the scope guard puts back 1252 even when a check fails.
  // Later tests then see the code page they expect.
  SetAnsiCodePage(1251);
  const TScopeExit restore([] { SetAnsiCodePage(1252); });
  PostForAnswer(kRequestPath, PrintRequest("", {MediaItem(u"./ru.txt", u"\u0416\u00e9")}));
  EXPECT_EQ(ReadFile("ru.txt"), "\xc6?");  // e acute is not in Windows-1251
  // Reading goes through the same code page: the file's bytes are mapped back to characters under
  // 1251, not 1252.
  WriteFile("answer.txt", "\xc6\x88");
  const TJson answer =
      PostForAnswer(kResponsePath, R"({"mediaResponses":[{"mediaName":"./answer.txt"}]})");
  EXPECT_EQ(Text(Items(answer, u"mediaResponses").at(0), u"mediaContent"), u"\u0416\u20ac");
}

// ---- print request: COM media ----

TEST_F(FiscalHandlerTest, COMLinesReachThePrinterExpandedAndInTheCodePage) {
  // Each COM line's first character is its command and the rest is its data. "#72#" expands to the
  // character of that code, so the first line is sent as command 'H' with data "Café". CR LF, a
  // lone LF and a lone CR all end a line.
  const TJson answer = PostForAnswer(
      kRequestPath,
      PrintRequest(Library("printer_record"),
                   {MediaItem(u"COM3", u"#72#Caf\u00e9\r\nB\u00e9#233#\rC#0#x\nDtail\r\n")}));
  EXPECT_EQ(Text(answer, u"fiscErrors"), u"");
  EXPECT_EQ(Record(),
            (TRecord{LoadRecord(), InitCommRecord(3, 43), WriteCommandRecord(43, 'H', "Caf\xe9"),
                     WriteCommandRecord(43, 'B', "\xe9\xe9"),
                     WriteCommandRecord(43, 'C', ""),  // the zero byte ends the data
                     WriteCommandRecord(43, 'D', "tail"), CloseCommRecord(43), UnloadRecord()}));
  // The copy holds the lines as received, each with CR LF.
  EXPECT_EQ(ReadFile("COMContent.txt"), "#72#Caf\xe9\r\nB\xe9#233#\r\nC#0#x\r\nDtail\r\n");
}

TEST_F(FiscalHandlerTest, ACOMItemStopsAtTheFirstLineNotAccepted) {
  struct TCase {
    const char* Library;
    std::u16string Content;
    TRecord Writes;  // between InitComm and CloseComm
    int Status;
  };
  // An item stops at the first line that is too short (fewer than two characters) or refused, and
  // the answer becomes 400. Lines before it are sent; lines after it are not.
  const TCase cases[] = {
      {"printer_record",
       u"AB\r\nCD",
       {WriteCommandRecord(43, 'A', "B"), WriteCommandRecord(43, 'C', "D")},
       200},
      // An empty middle line is too short to send and stops the rest.
      {"printer_record", u"AB\r\n\r\nCD", {WriteCommandRecord(43, 'A', "B")}, 400},
      {"printer_record", u"AB\r\n\r\nCD\r\n", {WriteCommandRecord(43, 'A', "B")}, 400},
      {"printer_record", u"A\r\nBC", {}, 400},
      {"printer_record", u"", {}, 400},  // no lines: nothing to send
      {"printer_record", u"XREFUSE\rBC", {WriteCommandRecord(43, 'X', "REFUSE")}, 400},
      {"printer_refuse", u"AB\nCD", {WriteCommandRecord(43, 'A', "B")}, 400},
      {"printer_nowrite", u"AB\nCD", {}, 400},  // nothing sent, no error
  };
  for (const auto& c : cases) {
    ForgetRecord();
    const TWebResponse response =
        Post(kRequestPath, PrintRequest(Library(c.Library), {MediaItem(u"com3", c.Content)}));
    EXPECT_EQ(response.StatusCode(), c.Status) << c.Library;
    if (c.Status == 400) {
      // A stopped COM item answers with the fallback body and no content type, not with the JSON
      // envelope.
      EXPECT_EQ(response.Content(), kFallbackBody);
      EXPECT_EQ(response.ContentType(), "");
    } else {
      EXPECT_EQ(response.Content(), R"({"fiscErrors":"","fiscWarnings":""})");
    }
    // Whatever happened to the lines, every case loads the library, opens the port, closes it and
    // unloads, so the printer is always released.
    TRecord expected = {LoadRecord(), InitCommRecord(3, 43)};
    expected.insert(expected.end(), c.Writes.begin(), c.Writes.end());
    expected.push_back(CloseCommRecord(43));
    expected.push_back(UnloadRecord());
    EXPECT_EQ(Record(), expected) << c.Library;
  }
  // The copy of the last job: no lines at all gives an empty file.
  ForgetRecord();
  // COMContent.txt is rewritten for each COM job, even one with no lines, so an empty job leaves
  // an empty copy.
  Post(kRequestPath, PrintRequest(Library("printer_record"), {MediaItem(u"COM3", u"")}));
  EXPECT_TRUE(Exists("COMContent.txt"));
  EXPECT_EQ(ReadFile("COMContent.txt"), "");
}

TEST_F(FiscalHandlerTest, OnlyTheLastCOMItemDecidesTheAnswer) {
  const std::string library = Library("printer_record");
  const std::u16string refused = u"XREFUSE";
  const std::u16string accepted = u"AB";
  // One flag carries the answer, and each COM item that reaches its lines sets it. Refused then
  // accepted ends at 200; accepted then refused ends at 400.
  EXPECT_EQ(Post(kRequestPath,
                 PrintRequest(library, {MediaItem(u"COM1", refused), MediaItem(u"COM2", accepted)}))
                .StatusCode(),
            200);
  EXPECT_EQ(Post(kRequestPath,
                 PrintRequest(library, {MediaItem(u"COM1", accepted), MediaItem(u"COM2", refused)}))
                .StatusCode(),
            400);
  // File items after a stopped COM item keep its flag, and are written all the same.
  EXPECT_EQ(Post(kRequestPath,
                 PrintRequest(library, {MediaItem(u"COM1", refused), MediaItem(u"./f.txt", u"F")}))
                .StatusCode(),
            400);
  EXPECT_EQ(ReadFile("f.txt"), "F");
  // A COM item that failed leaves the flag as it stood.
  EXPECT_EQ(Post(kRequestPath, PrintRequest(library, {MediaItem(u"COM1", refused)})).StatusCode(),
            400);
  const std::string noPort = Library("printer_noport");
  // printer_noport fails the item before any line is sent, so the flag keeps its starting value,
  // and that value answers 200.
  EXPECT_EQ(Post(kRequestPath, PrintRequest(noPort, {MediaItem(u"COM1", accepted)})).StatusCode(),
            200);
}

TEST_F(FiscalHandlerTest, COMItemErrorsAreReportedAndReleaseThePrinter) {
  fs::create_directory(Path("locked"));
  struct TCase {
    std::string Dll;
    std::string Body;  // empty: one COM item with the library
    std::u16string Errors;
    TRecord Record;
  };
  const std::string noPort = Library("printer_noport");
  const TCase cases[] = {
      {noPort,
       "",
       u"Error creating response: COM port 3 not initialized (invalid handle)",
       {LoadRecord(), InitCommRecord(3, 0), CloseCommRecord(0), UnloadRecord()}},
      {"/no/such/printer.so",
       PrintRequest("/no/such/printer.so", {MediaItem(u"COM1", u"AB"), MediaItem(u"./f.txt", u""),
                                            MediaItem(u"COM2", u"AB")}),
       u"Error creating response: Error loading DLL library /no/such/printer.so. Check DLL "
       u"location "
       u"and permissions\r\n"
       u"Error creating response: Error loading DLL library /no/such/printer.so. Check DLL "
       u"location "
       u"and permissions",
       {}},
      // A "dll" inside a media item is not read.
      {"",
       R"({"mediaRequests":[{"mediaName":"COM1","mediaContent":"AB","dll":")" +
           Library("printer_record") + R"("}]})",
       u"Error creating response: Error loading DLL library . Check DLL location and permissions",
       {}},
      {Library("printer_record") + "\0x"s,
       "",
       u"Error creating response: Name \"" + Utf8ToUtf16(Library("printer_record")) +
           u"#0#x\" holds a character with code 0 and is refused",
       {}},
  };
  for (const auto& c : cases) {
    ForgetRecord();
    // An empty Body builds one COM3 item, with the library name quoted by the service's writer.
    // This is how the "\0x"s name, whose std::string keeps the zero, reaches the handler intact.
    const std::string body =
        c.Body.empty() ? R"({"dll":)" + Quoted(Utf8ToUtf16(c.Dll)) +
                             R"(,"mediaRequests":[{"mediaName":"COM3","mediaContent":"AB"}]})"
                       : c.Body;
    const TJson answer = PostForAnswer(kRequestPath, body);
    EXPECT_EQ(Text(answer, u"fiscErrors"), c.Errors) << c.Dll;
    // When the library cannot be loaded or its name is refused, the record stays empty. The
    // not-found case adds one error for each COM item and none for the file item between them.
    EXPECT_EQ(Record(), c.Record) << c.Dll;
  }
}

TEST_F(FiscalHandlerTest, ACopyThatCannotBeWrittenSendsNothing) {
  // A folder where the copy should be makes the copy fail. The item then sends no line, yet the
  // port and library are still opened and released.
  fs::create_directory(Path("COMContent.txt"));
  const TJson answer = PostForAnswer(
      kRequestPath, PrintRequest(Library("printer_record"), {MediaItem(u"COM12", u"AB")}));
  EXPECT_EQ(Text(answer, u"fiscErrors"), u"Error creating response: Cannot create file \"" +
                                             Utf8ToUtf16(FullPath("COMContent.txt")) + u"\". " +
                                             Utf8ToUtf16(std::strerror(EISDIR)));
  // COM12 drives port 1; the port and the library are released all the same.
  EXPECT_EQ(Record(),
            (TRecord{LoadRecord(), InitCommRecord(1, 41), CloseCommRecord(41), UnloadRecord()}));
}

// ---- print response ----

TEST_F(FiscalHandlerTest, ResponsesAreReadInTheCodePage) {
  WriteFile("latin.txt", "\xe9\r\nX");
  WriteFile("utf8.txt", "\xc3\xa9");
  WriteFile("bom.txt", "\xef\xbb\xbf");
  WriteFile("empty.txt", "");
  WriteFile("commands.txt", "not read");
  fs::create_directory(Path("adir"));
  // COM names are matched by their first letters in any case, so "com3" and even "commands.txt"
  // answer empty without being read or erased. A missing file, a folder and the empty name each
  // get "does not exists".
  const TJson answer = PostForAnswer(kResponsePath, R"({"mediaResponses":[
      {"mediaName":"./latin.txt"},{"mediaName":"./utf8.txt"},{"mediaName":"./bom.txt"},
      {"mediaName":"./empty.txt"},{"mediaName":"COM1"},{"mediaName":"com3","eraseAtEnd":true},
      {"mediaName":"commands.txt","eraseAtEnd":true},{"mediaName":"./nothere.txt"},
      {"mediaName":"adir"},{}]})");
  struct TExpected {
    std::u16string Name;
    std::u16string Content;
    std::u16string Description;
  };
  const TExpected expected[] = {
      {u"./latin.txt", u"\u00e9\r\nX", u"OK"},
      {u"./utf8.txt", u"\u00c3\u00a9", u"OK"},
      {u"./bom.txt", u"\u00ef\u00bb\u00bf", u"OK"},
      {u"./empty.txt", u"", u"OK"},
      {u"COM1", u"", u"OK"},
      {u"com3", u"", u"OK"},
      {u"commands.txt", u"", u"OK"},  // a COM medium by its first letters
      {u"./nothere.txt", u"", u"File ./nothere.txt does not exists"},
      {u"adir", u"", u"File adir does not exists"},
      {u"", u"", u"File  does not exists"},
  };
  const auto items = Items(answer, u"mediaResponses");
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->Count(), 3u);
    EXPECT_EQ(Text(items[i], u"mediaName"), expected[i].Name);
    EXPECT_EQ(Text(items[i], u"mediaContent"), expected[i].Content);
    EXPECT_EQ(Text(items[i], u"errorDescription"), expected[i].Description);
  }
  EXPECT_EQ(Text(answer, u"fiscErrors"),
            u"File ./nothere.txt does not exists\r\nFile adir does not exists\r\n"
            u"File  does not exists");
  EXPECT_EQ(Text(answer, u"fiscWarnings"), u"");
  // commands.txt keeps its text even with eraseAtEnd true, because it was taken as a COM medium.
  EXPECT_EQ(ReadFile("commands.txt"), "not read");
  EXPECT_TRUE(Exists("latin.txt"));
}

TEST_F(FiscalHandlerTest, EraseAtEndIsReadAsBoolean) {
  const struct {
    const char* Value;  // JSON text, or nullptr for a missing member
    bool Erased;
  } cases[] = {
      {nullptr, false}, {"false", false}, {"null", false}, {"\"\"", false},
      {"0", false},     {"true", true},   {"1", true},     {"\"false\"", true},
      {"\"no\"", true}, {"{}", true},     {"[]", true},    {"-0.5", true},
  };
  std::string body = R"({"mediaResponses":[)";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    WriteFile(name, "x");
    // A comma goes before every item but the first. eraseAtEnd is written only when the case gives
    // a value, so nullptr tests a missing member.
    body += (i ? "," : "") + std::string(R"({"mediaName":"./)") + name + "\"" +
            (cases[i].Value ? std::string(R"(,"eraseAtEnd":)") + cases[i].Value : "") + "}";
  }
  const TJson answer = PostForAnswer(kResponsePath, body + "]}");
  EXPECT_EQ(Text(answer, u"fiscErrors"), u"");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Exists("f" + std::to_string(i) + ".txt"), !cases[i].Erased)
        << (cases[i].Value ? cases[i].Value : "missing");
  }
  EXPECT_EQ(Items(answer, u"mediaResponses").size(), std::size(cases));
}

TEST_F(FiscalHandlerTest, ResponseFilesThatCannotBeReadOrDeleted) {
  WriteFile("ro.txt", "read only");
  MakeReadOnly("ro.txt");
  WriteFile("held.txt", "held");
  WriteFile("twice.txt", "once");
  // The file is held open for the whole test, so the service's own open of held.txt fails with
  // EWOULDBLOCK.
  const TExclusiveFile held = TExclusiveFile::OpenRead(Path("held.txt"));
  const std::u16string zeroName(u"./ro.txt\0x", 10);
  const TJson answer = PostForAnswer(
      kResponsePath,
      R"({"mediaResponses":[{"mediaName":"./ro.txt","eraseAtEnd":true},{"mediaName":"./held.txt"},)"
      R"({"mediaName":"./twice.txt","eraseAtEnd":true},{"mediaName":"./twice.txt"},)"
      R"({"mediaName":)" +
          Quoted(zeroName) + R"(,"eraseAtEnd":true}]})");
  const auto items = Items(answer, u"mediaResponses");
  // The held file and the refused name get no answer item.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Text(items[0], u"mediaContent"), u"read only");
  EXPECT_EQ(Text(items[0], u"errorDescription"), u"OK");
  EXPECT_EQ(Text(items[1], u"mediaContent"), u"once");
  EXPECT_EQ(Text(items[2], u"errorDescription"), u"File ./twice.txt does not exists");
  // A failed delete after a good read is only a warning. The content is still answered with "OK".
  EXPECT_EQ(Text(answer, u"fiscWarnings"), u"Error deleting file ./ro.txt");
  EXPECT_EQ(Text(answer, u"fiscErrors"),
            u"Error creating response: Cannot open file \"" + Utf8ToUtf16(FullPath("held.txt")) +
                u"\". " + Utf8ToUtf16(std::strerror(EWOULDBLOCK)) +
                u"\r\nFile ./twice.txt does not exists\r\n"
                u"Error creating response: Name \"./ro.txt#0#x\" holds a character with code 0 "
                u"and is refused");
  EXPECT_TRUE(Exists("ro.txt"));
  EXPECT_TRUE(Exists("held.txt"));
}

// ---- cleanup ----

TEST_F(FiscalHandlerTest, CleanupDeletesAndReportsEveryName) {
  WriteFile("a.txt", "a");
  WriteFile("ro.txt", "r");
  MakeReadOnly("ro.txt");
  WriteFile("twice.txt", "t");
  fs::create_directory(Path("adir"));
  const std::u16string zeroName(u"./a.txt\0", 8);
  const TJson answer = PostForAnswer(
      kCleanupPath, R"({"mediaCleanup":[{"mediaName":"./a.txt"},{"mediaName":"./missing.txt"},)"
                    R"({"mediaName":"./ro.txt"},{"mediaName":"adir"},{"mediaName":"./twice.txt"},)"
                    R"({"mediaName":"./twice.txt"},{"mediaName":"COM1"},{},{"mediaName":)" +
                        Quoted(zeroName) + "}]}");
  struct TExpected {
    std::u16string Name;
    const char16_t* Description;  // nullptr: none
  };
  const TExpected expected[] = {
      {u"./a.txt", u"File ./a.txt does not exists"},  // deleted: described like a missing file
      {u"./missing.txt", u"File ./missing.txt does not exists"},
      {u"./ro.txt", u"Error deleting file ./ro.txt"},
      {u"adir", u"File adir does not exists"},
      {u"./twice.txt", u"File ./twice.txt does not exists"},
      {u"./twice.txt", u"File ./twice.txt does not exists"},
      {u"COM1", u"File COM1 does not exists"},
      {u"", u"File  does not exists"},
      {zeroName, nullptr},
  };
  const auto items = Items(answer, u"mediaCleanup");
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(Text(items[i], u"mediaName"), expected[i].Name) << i;
    if (expected[i].Description) {
      // A refused name, here the one holding code 0, gets an item with its name only. Every other
      // item also has an errorDescription.
      EXPECT_EQ(items[i]->Count(), 2u);
      EXPECT_EQ(Text(items[i], u"errorDescription"), expected[i].Description) << i;
    } else {
      EXPECT_EQ(items[i]->Count(), 1u);
    }
  }
  // a.txt was deleted, so its description reads "does not exists", yet it is not listed here.
  // ro.txt's failed delete goes to fiscWarnings instead. Every other name described as missing is
  // listed, and the refused name is added last.
  EXPECT_EQ(Text(answer, u"fiscErrors"),
            u"File ./missing.txt does not exists\r\nFile adir does not exists\r\n"
            u"File ./twice.txt does not exists\r\nFile COM1 does not exists\r\n"
            u"File  does not exists\r\n"
            u"Error creating response: Name \"./a.txt#0#\" holds a character with code 0 and is "
            u"refused");
  EXPECT_EQ(Text(answer, u"fiscWarnings"), u"Error deleting file ./ro.txt");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("twice.txt"));
  EXPECT_TRUE(Exists("ro.txt"));
  EXPECT_TRUE(fs::is_directory(Path("adir")));
}

// ---- a stop of the listener ----

TEST_F(FiscalHandlerTest, ARequestCutBeforeItsFirstMediumDoesNone) {
  WriteFile("job.txt", "old job");
  WriteFile("answer.txt", "answer");
  const struct {
    const char* Path;
    std::string Body;
  } cases[] = {
      {kRequestPath,
       PrintRequest("", {MediaItem(u"./job.txt", u"new job"), MediaItem(u"./new.txt", u"n")})},
      {kResponsePath, R"({"mediaResponses":[{"mediaName":"./answer.txt","eraseAtEnd":true}]})"},
      {kCleanupPath, R"({"mediaCleanup":[{"mediaName":"./answer.txt"}]})"},
  };
  // The atomic is already true before the first Post, and it must outlive every request tied to
  // it.
  const std::atomic<bool> cut{true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const TWebResponse response = Post(c.Path, c.Body, "application/json", TStopSignal(cut));
    // Never sent: the connection is cut.
    EXPECT_EQ(response.StatusCode(), 503);
    EXPECT_EQ(response.Content(), "");
  }
  EXPECT_EQ(ReadFile("job.txt"), "old job");
  EXPECT_FALSE(Exists("new.txt"));
  EXPECT_EQ(ReadFile("answer.txt"), "answer");
}

TEST(FiscalRegistration, TheHandlersAnswerTheirPathsAndMethods) {
  // This test runs without the fixture, so it registers the handlers itself before looking them
  // up.
  RegisterHandlers();
  const struct {
    const char* Path;
    TMethodType Method;
  } routes[] = {
      {"/VIRAD/api/version", TMethodType::Get},
      {"/VIRAD/api/fiscPrinterRequest", TMethodType::Post},
      {"/VIRAD/api/fiscPrinterResponse", TMethodType::Post},
      {"/VIRAD/api/fiscPrinterCleanup", TMethodType::Post},
      {"/VIRAD/api/getMachineName", TMethodType::Get},
      {"/VIRAD/api/jobs/*", TMethodType::Get},
      {"/VIRAD/api/health", TMethodType::Get},
  };
  for (const auto& route : routes) {
    // Looked up by the registered path. For jobs, that path is the pattern ending in "*", not a
    // concrete job path.
    const auto handlerClass = THandlerRegistry::FindHandlerClass(route.Path);
    ASSERT_TRUE(handlerClass) << route.Path;
    EXPECT_EQ(handlerClass.HandlerPath(), route.Path);
    EXPECT_EQ(handlerClass.HandlerMethodType(), route.Method) << route.Path;
    // Only the endpoints that carry out jobs take an Idempotency-Key.
    const std::string path = route.Path;
    // The check is made for each route, so the response endpoint and the GET endpoints must answer
    // false here.
    EXPECT_EQ(handlerClass.TakesIdempotencyKey(),
              path == "/VIRAD/api/fiscPrinterRequest" || path == "/VIRAD/api/fiscPrinterCleanup")
        << route.Path;
  }
}

}  // namespace
}  // namespace fb
