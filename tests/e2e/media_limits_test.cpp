// What a web page in the till's browser can make the real program do with its media: the lists of
// media folders and printer libraries, the bound of a print response's answer, and names that are
// no regular files. Requests are sent as such a page sends them without a pre-flight: text/plain
// bodies without credentials, after the business application's first call lifted the latch.

#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/CodePage.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"
#include "support/TestService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

/// A print request: the library and the media items, each a name and its content.
std::string PrintJob(const std::string& ADll,
                     const std::vector<std::pair<std::string, std::u16string>>& AItems) {
  std::vector<std::string> items;
  for (const auto& [name, content] : AItems)
    items.push_back(MediaItem(name, content));
  return PrintRequest(ADll, items);
}

/// A response or cleanup request naming these files, each with eraseAtEnd as given.
std::string NameList(std::string_view AList, const std::vector<std::string>& ANames,
                     bool AErase = false) {
  std::string body = "{\"" + std::string(AList) + "\":[";
  for (size_t i = 0; i < ANames.size(); ++i) {
    body += (i ? "," : "") + std::string(R"({"mediaName":)") + Quoted(ANames[i]) +
            (AErase ? R"(,"eraseAtEnd":true})" : "}");
  }
  return body + "]}";
}

std::u16string Outside(const std::string& AName) {
  return u"File " + Utf8ToUtf16(AName) +
         u" lies outside the media folders (MediaFolders) and is not touched";
}

std::u16string NotListed(const std::string& ADll) {
  return u"Printer library " + Utf8ToUtf16(ADll) +
         u" is not one of the printer libraries (PrinterLibraries) and is not loaded";
}

/// A number of kibibytes that /proc/<pid>/status shows for AKey ("VmHWM", "VmRSS").
long StatusKiB(pid_t APid, std::string_view AKey) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  std::string key;
  long value = 0;
  std::string unit;
  while (status >> key) {
    if (key == std::string(AKey) + ":" && status >> value >> unit)
      return value;
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

/// The real program in its own folder (its current folder), its settings rewritten per test.
class MediaLimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    FService = std::make_unique<TTestService>(std::vector<std::string>(), Environment());
    ASSERT_TRUE(FService->Started()) << FService->Process().Output();
    // The business application's first call, with credentials, lifts the latch for every page.
    ASSERT_EQ(Request(FService->Port(), "GET", "/VIRAD/api/getMachineName",
                      {{"Authorization", BasicAuthorization("till:any")}})
                  .Status,
              200);
  }

  /// Rewrites the settings; the program reads them anew for each request.
  void Settings(const std::vector<std::string>& ALines) const { FService->WriteSettings(ALines); }
  const std::string& Folder() const { return FService->Folder(); }
  std::string Path(std::string_view AName) const { return Folder() + "/" + std::string(AName); }

  /// POSTs as a page can without a pre-flight: text/plain and no credentials.
  TTestReply Post(const char* APath, const std::string& ABody) const {
    return Request(FService->Port(), "POST", APath, {{"Content-Type", "text/plain"}}, ABody);
  }
  TJson PostForAnswer(const char* APath, const std::string& ABody) const {
    const TTestReply reply = Post(APath, ABody);
    EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 500);
    return JsonParse(reply.Body);
  }
  std::vector<std::string> Record() const { return ReadPrinterRecord(Folder()); }
  void ForgetRecord() const { fs::remove(Path(kPrinterRecordFileName)); }

  /// The program's environment.
  virtual TServerProcess::TEnvironment Environment() const { return {}; }

  std::unique_ptr<TTestService> FService;
};

TEST_F(MediaLimitsTest, TheTakeOverChainIsRefusedAtBothStepsOnlyWithTheLists) {
  // The attacker's library: a test printer library, whose constructor records its load. Each
  // byte is sent as its character in the code page, which the file medium writes back as that
  // byte.
  const std::string library = ReadTextFile(TestPrinterLibrary("printer_record"));
  ASSERT_FALSE(library.empty());
  const std::u16string content = TCodePage::Get(1252).Decode(library);
  const std::string dropped = Path("drop/evil.so");
  const std::string intoMedia = Path("media/evil.so");
  fs::create_directory(Path("media"));

  // Without the lists, as ever: the page writes a library anywhere and has it run in the service.
  Settings({});
  TJson answer = PostForAnswer(kRequestPath, PrintJob("", {{dropped, content}}));
  EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"");
  EXPECT_TRUE(ReadTextFile(dropped) == library);  // byte for byte
  PostForAnswer(kRequestPath, PrintJob(dropped, {{"COM1", u"Tx"}}));
  ASSERT_FALSE(Record().empty());
  EXPECT_EQ(Record().front(), LoadRecord());

  // With both lists the first step is refused: nothing is written, no folder is made.
  fs::remove_all(Path("drop"));
  fs::remove(Path("COMContent.txt"));
  ForgetRecord();
  Settings({"MediaFolders=" + Path("media"), "PrinterLibraries=" + SimulatorPath()});
  answer = PostForAnswer(kRequestPath, PrintJob("", {{dropped, content}}));
  EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), Outside(dropped));
  EXPECT_FALSE(fs::exists(Path("drop")));
  // So is the second, for the library where the page may write and wherever else it lies.
  answer = PostForAnswer(kRequestPath, PrintJob("", {{intoMedia, content}}));
  EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"");
  EXPECT_TRUE(ReadTextFile(intoMedia) == library);
  for (const std::string& dll : {intoMedia, TestPrinterLibrary("printer_record")}) {
    SCOPED_TRACE(dll);
    const TTestReply reply = Post(kRequestPath, PrintJob(dll, {{"COM1", u"Tx"}}));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(JsonReadText(JsonParse(reply.Body), u"fiscErrors"), NotListed(dll));
  }
  EXPECT_TRUE(Record().empty());
  EXPECT_FALSE(fs::exists(Path("COMContent.txt")));  // the refused medium wrote nothing either
}

TEST_F(MediaLimitsTest, NamesThatLeadOutsideTheMediaFoldersAreRefusedByEveryEndpoint) {
  fs::create_directories(Path("media/sub"));
  fs::create_directories(Path("outside"));
  fs::create_directories(Path("media-not"));
  fs::create_directory_symlink("../outside", Path("media/out-dir"));
  fs::create_symlink(Path("outside/secret.txt"), Path("media/out-file"));
  fs::create_symlink(Path("outside/planted.txt"), Path("media/dangling"));
  fs::create_symlink("in.txt", Path("media/in-link"));
  fs::create_directory_symlink(Path("media"), Path("media-link"));
  // Relative folders are taken from the program's current folder; blanks and empty entries drop.
  Settings({"MediaFolders= /nowhere/at/all ; ; media ;"});

  struct TCase {
    std::string Name;
    std::string Target;  // the file that the name leads to, relative to the program's folder
  };
  const TCase refused[] = {
      {Path("outside/secret.txt"), "outside/secret.txt"},
      {"outside/secret.txt", "outside/secret.txt"},
      {"media/../outside/secret.txt", "outside/secret.txt"},
      {"./media/sub/../../outside/secret.txt", "outside/secret.txt"},
      {"media/new/../../outside/secret.txt", "outside/secret.txt"},  // through a missing folder
      {"media/out-dir/secret.txt", "outside/secret.txt"},            // a link to a folder outside
      {"media/out-file", "outside/secret.txt"},                      // a link to a file outside
      {"media/dangling", "outside/planted.txt"},         // a link to a file not there yet
      {"media-not/secret.txt", "media-not/secret.txt"},  // a folder whose name begins alike
      {"media/out-dir/../../media-not/secret.txt", "media-not/secret.txt"},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.Name);
    WriteTextFile(Path("outside/secret.txt"), "secret");
    WriteTextFile(Path("media-not/secret.txt"), "secret");
    const std::u16string message = Outside(c.Name);
    TJson answer = PostForAnswer(kRequestPath, PrintJob("", {{c.Name, u"written"}}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), message);
    answer = PostForAnswer(kResponsePath, NameList("mediaResponses", {c.Name}, true));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), message);
    const auto read = Items(answer, u"mediaResponses");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(JsonReadText(read[0], u"mediaContent"), u"");
    EXPECT_EQ(JsonReadText(read[0], u"errorDescription"), message);
    answer = PostForAnswer(kCleanupPath, NameList("mediaCleanup", {c.Name}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), message);
    const auto cleaned = Items(answer, u"mediaCleanup");
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(JsonReadText(cleaned[0], u"errorDescription"), message);
    // Nothing touched: not written, read, erased or deleted, and no folder made.
    if (c.Target == "outside/planted.txt") {
      EXPECT_FALSE(fs::exists(Path(c.Target)));
    } else {
      EXPECT_EQ(ReadTextFile(Path(c.Target)), "secret");
    }
    EXPECT_FALSE(fs::exists(Path("media/new")));
  }

  // Names that lead inside are served as ever, links and ".." included.
  // The link comes last: the cleanup deletes the link itself.
  const std::string inside[] = {"media/in.txt",
                                Path("media/in.txt"),
                                "./media/sub/../in.txt",
                                "media-link/in.txt",
                                "media/out-dir/../media/in.txt",
                                "media/in-link"};
  for (const std::string& name : inside) {
    SCOPED_TRACE(name);
    WriteTextFile(Path("media/in.txt"), "before");
    TJson answer = PostForAnswer(kRequestPath, PrintJob("", {{name, u"written"}}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"");
    answer = PostForAnswer(kResponsePath, NameList("mediaResponses", {name}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"");
    ASSERT_EQ(Items(answer, u"mediaResponses").size(), 1u);
    EXPECT_EQ(JsonReadText(Items(answer, u"mediaResponses")[0], u"mediaContent"), u"written");
    answer = PostForAnswer(kCleanupPath, NameList("mediaCleanup", {name}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"");
    const fs::path deleted = name.starts_with("/") ? fs::path(name) : fs::path(Path(name));
    EXPECT_FALSE(fs::exists(fs::symlink_status(deleted)));
  }
  // A new folder inside is made as ever.
  const TJson made = PostForAnswer(kRequestPath, PrintJob("", {{"media/new/deep/r.txt", u"r"}}));
  EXPECT_EQ(JsonReadText(made, u"fiscErrors"), u"");
  EXPECT_EQ(ReadTextFile(Path("media/new/deep/r.txt")), "r");

  // Without the setting the same names reach outside again.
  Settings({});
  const TJson answer = PostForAnswer(kResponsePath, NameList("mediaResponses", {"media/out-file"}));
  EXPECT_EQ(JsonReadText(Items(answer, u"mediaResponses").at(0), u"mediaContent"), u"secret");
}

TEST_F(MediaLimitsTest, OnlyListedPrinterLibrariesAreLoaded) {
  const std::string record = TestPrinterLibrary("printer_record");
  const std::string bare = fs::path(record).filename().string();  // not on the loader's path
  fs::create_symlink(record, Path("record-link.so"));
  fs::copy_file(record, Path("record-copy.so"));
  fs::create_directory(Path("sub"));
  Settings({"PrinterLibraries=" + record + " ; " + bare});

  struct TCase {
    std::string Dll;
    std::u16string Errors;  // empty: loaded and driven
  };
  const std::u16string notFound = u"Error creating response: Error loading DLL library " +
                                  Utf8ToUtf16(bare) + u". Check DLL location and permissions";
  const TCase cases[] = {
      {record, u""},
      {Path("record-link.so"), u""},   // a link to the listed file
      {"sub/../record-link.so", u""},  // relative, through ".." and a link
      {Path("record-copy.so"), NotListed(Path("record-copy.so"))},  // same bytes, other file
      {TestPrinterLibrary("printer_refuse"), NotListed(TestPrinterLibrary("printer_refuse"))},
      {"libprinter_refuse.so", NotListed("libprinter_refuse.so")},  // a bare name not listed
      {"./" + bare, NotListed("./" + bare)},                        // a path is no bare name
      {bare, notFound},  // listed as a bare name: the loader's search decides, and finds nothing
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Dll);
    ForgetRecord();
    const TJson answer = PostForAnswer(kRequestPath, PrintJob(c.Dll, {{"COM2", u"Tx"}}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), c.Errors);
    if (c.Errors.empty()) {
      EXPECT_EQ(Record(), (std::vector<std::string>{LoadRecord(), InitCommRecord(2, 42),
                                                    WriteCommandRecord(42, 'T', "x"),
                                                    CloseCommRecord(42), UnloadRecord()}));
    } else {
      EXPECT_TRUE(Record().empty());
    }
  }
}

/// The program's peak memory measured as its own: under AddressSanitizer freed memory is given
/// back at once instead of being held in quarantine.
class MediaMemoryTest : public MediaLimitsTest {
 protected:
  TServerProcess::TEnvironment Environment() const override {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(options ? options : "") +
                                 ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
  }
};

TEST_F(MediaMemoryTest, TwentyListingsOfALargeFileStayWithinMaxAnswerBytes) {
  constexpr size_t kFileBytes = 11u << 20;
  constexpr uint64_t kBound = 30000000;
  Settings({"MaxAnswerBytes=" + std::to_string(kBound)});
  std::string text(kFileBytes, ' ');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + i % 26);  // written as it is: one byte of answer each
  WriteTextFile(Path("big.txt"), text);
  WriteTextFile(Path("small.txt"), "small");
  std::vector<std::string> names(20, "big.txt");
  // Refused like the listings before it, so not erased; a small file after them still fits.
  std::string body = NameList("mediaResponses", names);
  body.resize(body.size() - 2);
  body += R"(,{"mediaName":"big.txt","eraseAtEnd":true},{"mediaName":"small.txt"}]})";
  const long startKiB = StatusKiB(FService->Process().Pid(), "VmHWM");

  const TTestReply reply = Post(kResponsePath, body);
  const long peakKiB = StatusKiB(FService->Process().Pid(), "VmHWM");
  ASSERT_EQ(reply.Status, 200);
  EXPECT_LE(reply.Body.size(), kBound);
  const TJson answer = JsonParse(reply.Body);
  const auto items = Items(answer, u"mediaResponses");
  ASSERT_EQ(items.size(), 22u);
  const std::u16string message =
      u"File big.txt is not read: its content would take the answer past 30000000 bytes "
      u"(MaxAnswerBytes)";
  std::u16string errors;
  for (size_t i = 0; i < 21; ++i) {
    SCOPED_TRACE(i);
    const bool read = i < 2;  // two copies of 11 MiB fit in 30 MB
    EXPECT_EQ(JsonReadText(items[i], u"errorDescription"), read ? u"OK" : message);
    EXPECT_EQ(JsonReadText(items[i], u"mediaContent").size(), read ? kFileBytes : 0u);
    if (!read)
      errors += (errors.empty() ? u"" : u"\r\n") + message;
  }
  EXPECT_TRUE(JsonReadText(items[0], u"mediaContent") == Utf8ToUtf16(text));
  EXPECT_EQ(JsonReadText(items[21], u"mediaContent"), u"small");
  EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), errors);
  EXPECT_TRUE(fs::exists(Path("big.txt")));
  // Twenty listings read whole would make an answer of 230 MB (the program's peak then grew by
  // about 700 MB); the peak grows by less than twice the bound instead.
  RecordProperty("PeakKiB", std::to_string(peakKiB));
  RecordProperty("PeakBeforeKiB", std::to_string(startKiB));
  EXPECT_LT(peakKiB - startKiB, 2 * long(kBound) / 1024) << "peak " << peakKiB << " KiB";
}

TEST_F(MediaLimitsTest, TheBoundCountsEachCharacterAsItIsWritten) {
  // The answer for one file of N characters written as they are, without its content, and each
  // case's content: the bound leaves room for exactly 600 characters of the answer.
  const std::string empty =
      R"({"fiscErrors":"","fiscWarnings":"","mediaResponses":[{"errorDescription":"OK",)"
      R"("mediaContent":"","mediaName":"f.txt"}]})";
  Settings({"MaxAnswerBytes=" + std::to_string(empty.size() + 600)});
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Read;
  };
  const TCase cases[] = {
      {"600 plain", std::string(600, 'a'), true},
      {"601 plain", std::string(601, 'a'), false},
      {"100 accented, 6 each", std::string(100, '\xe9'), true},
      {"101 accented", std::string(101, '\xe9'), false},  // fewer bytes than room, more answer
      {"300 slashes, 2 each", std::string(300, '/'), true},
      {"100 angle brackets, 6 each", std::string(100, '<'), true},
      {"300 line ends, 2 each", std::string(300, '\n'), true},
      {"299 line ends and 3 plain", std::string(299, '\n') + "aaa", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteTextFile(Path("f.txt"), c.Bytes);
    const TTestReply reply = Post(kResponsePath, NameList("mediaResponses", {"f.txt"}, true));
    ASSERT_EQ(reply.Status, 200);
    const auto items = Items(JsonParse(reply.Body), u"mediaResponses");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(JsonReadText(items[0], u"errorDescription") == u"OK", c.Read);
    if (c.Read) {
      EXPECT_EQ(reply.Body.size(), empty.size() + 600);
      EXPECT_EQ(JsonReadText(items[0], u"mediaContent"), TCodePage::Get(1252).Decode(c.Bytes));
    }
    EXPECT_EQ(fs::exists(Path("f.txt")), !c.Read);  // erased only when read
  }

  // A file of many slices, escapes across their ends: it fits a bound of its exact size only.
  std::string mixed;
  for (int i = 0; i < 50000; ++i)
    mixed += std::string(1, '\xe9') + "a/";  // 6 + 1 + 2 characters
  const size_t exact = empty.size() + 50000 * 9;
  for (const size_t bound : {exact, exact - 1}) {
    SCOPED_TRACE(bound);
    Settings({"MaxAnswerBytes=" + std::to_string(bound)});
    WriteTextFile(Path("f.txt"), mixed);
    const TTestReply reply = Post(kResponsePath, NameList("mediaResponses", {"f.txt"}));
    const auto items = Items(JsonParse(reply.Body), u"mediaResponses");
    ASSERT_EQ(items.size(), 1u);
    const bool read = JsonReadText(items[0], u"errorDescription") == u"OK";
    EXPECT_EQ(read, bound == exact);
    if (read) {
      EXPECT_EQ(reply.Body.size(), exact);
      EXPECT_TRUE(JsonReadText(items[0], u"mediaContent") == TCodePage::Get(1252).Decode(mixed));
    }
  }
}

TEST_F(MediaLimitsTest, FifosDevicesAndFoldersAreNeverOpenedAsMedia) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  fs::create_symlink(Path("fifo"), Path("fifo-link"));
  fs::create_directory(Path("adir"));
  const std::vector<std::string> names = {Path("fifo"), "./fifo-link", "/dev/null", "./adir"};

  // Answered at once, one message each; the medium after them is written.
  std::vector<std::pair<std::string, std::u16string>> media;
  for (const std::string& name : names)
    media.emplace_back(name, u"x");
  media.emplace_back("./after.txt", u"after");
  const TTestReply written = Post(kRequestPath, PrintJob("", media));
  ASSERT_FALSE(written.TimedOut);
  EXPECT_EQ(written.Status, 200);
  std::u16string errors;
  for (const std::string& name : names)
    errors += (errors.empty() ? u"" : u"\r\n") + (u"Cannot create file " + Utf8ToUtf16(name));
  EXPECT_EQ(JsonReadText(JsonParse(written.Body), u"fiscErrors"), errors);
  EXPECT_EQ(ReadTextFile(Path("after.txt")), "after");

  // Reading and deleting them answer as for a file that is not there, and leave them.
  errors.clear();
  for (const std::string& name : names)
    errors +=
        (errors.empty() ? u"" : u"\r\n") + (u"File " + Utf8ToUtf16(name) + u" does not exists");
  for (const auto& [path, list] :
       {std::pair{kResponsePath, "mediaResponses"}, std::pair{kCleanupPath, "mediaCleanup"}}) {
    SCOPED_TRACE(path);
    const TTestReply reply = Post(path, NameList(list, names, true));
    ASSERT_FALSE(reply.TimedOut);
    EXPECT_EQ(JsonReadText(JsonParse(reply.Body), u"fiscErrors"), errors);
  }
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));
  EXPECT_TRUE(fs::is_directory(Path("adir")));

  // No worker was left waiting on the FIFO: the stop signal ends the program.
  FService->Process().Signal(SIGTERM);
  EXPECT_EQ(FService->Process().Wait(), 0);
}

std::u16string HardLinked(const std::string& AName) {
  return u"File " + Utf8ToUtf16(AName) +
         u" has more than one hard link, so it may lie outside the media folders (MediaFolders) as"
         u" well, and is not touched";
}

TEST_F(MediaLimitsTest, HardLinkedFilesAreRefusedOnlyWithMediaFolders) {
  fs::create_directories(Path("media"));
  fs::create_directories(Path("outside"));
  WriteTextFile(Path("outside/secret.txt"), "secret");
  fs::create_hard_link(Path("outside/secret.txt"), Path("media/hard.txt"));
  fs::create_symlink("hard.txt", Path("media/to-hard"));
  Settings({"MediaFolders=" + Path("media")});

  // Under its own name and through a link inside: not written, read, erased or deleted.
  for (const std::string name : {"media/hard.txt", "media/to-hard"}) {
    SCOPED_TRACE(name);
    const std::u16string message = HardLinked(name);
    TJson answer = PostForAnswer(kRequestPath, PrintJob("", {{name, u"written"}}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), message);
    answer = PostForAnswer(kResponsePath, NameList("mediaResponses", {name}, true));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), message);
    ASSERT_EQ(Items(answer, u"mediaResponses").size(), 1u);
    EXPECT_EQ(JsonReadText(Items(answer, u"mediaResponses")[0], u"mediaContent"), u"");
    EXPECT_EQ(JsonReadText(Items(answer, u"mediaResponses")[0], u"errorDescription"), message);
    answer = PostForAnswer(kCleanupPath, NameList("mediaCleanup", {name}));
    EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), message);
    ASSERT_EQ(Items(answer, u"mediaCleanup").size(), 1u);
    EXPECT_EQ(JsonReadText(Items(answer, u"mediaCleanup")[0], u"errorDescription"), message);
    EXPECT_EQ(ReadTextFile(Path("outside/secret.txt")), "secret");
    EXPECT_EQ(fs::hard_link_count(Path("media/hard.txt")), 2u);
  }
  // A file with one link is served as ever.
  WriteTextFile(Path("media/single.txt"), "single");
  const TJson single =
      PostForAnswer(kResponsePath, NameList("mediaResponses", {"media/single.txt"}));
  EXPECT_EQ(JsonReadText(single, u"fiscErrors"), u"");

  // Without the setting the hard link is read as any file.
  Settings({});
  const TJson answer = PostForAnswer(kResponsePath, NameList("mediaResponses", {"media/hard.txt"}));
  EXPECT_EQ(JsonReadText(Items(answer, u"mediaResponses").at(0), u"mediaContent"), u"secret");
}

/// How long the link race runs: FB_LINK_RACE_SECONDS, 60 s when unset.
std::chrono::seconds LinkRaceDuration() {
  const char* seconds = std::getenv("FB_LINK_RACE_SECONDS");
  return std::chrono::seconds(seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60);
}

/// The names and contents of the files in a folder, its sub-folders included.
std::map<std::string, std::string> Listing(const std::string& AFolder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder)) {
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(AFolder).string()] = ReadTextFile(entry.path());
  }
  return files;
}

// A user who may make links in the media folder swaps a folder link and a file link between a
// target inside and one outside as fast as it can, while clients write, read and clean up through
// them: whatever the moment of the swap, nothing outside is created, read or deleted.
TEST_F(MediaLimitsTest, LinksSwappedBetweenCheckAndUseNeverReachOutside) {
  constexpr int kVictims = 300;
  const std::string outside = Path("outside");
  fs::create_directories(Path("media/in"));
  fs::create_directories(outside);
  for (int i = 0; i < kVictims; ++i)
    WriteTextFile(outside + "/victim-" + std::to_string(i) + ".txt", "victim");
  WriteTextFile(outside + "/answer.txt", "OUTSIDE-SECRET");
  WriteTextFile(Path("media/in/answer.txt"), "inside");
  fs::create_directory_symlink("in", Path("media/flip"));
  fs::create_symlink("in/answer.txt", Path("media/flip-file"));
  Settings({"MediaFolders=" + Path("media")});
  const auto before = Listing(outside);

  std::atomic<bool> stop{false};
  // Each link is replaced in one step (rename over it), so that it always exists.
  std::thread swapper([&] {
    const std::pair<std::string, std::string> links[] = {{"media/flip", "in"},
                                                         {"media/flip-file", "in/answer.txt"}};
    for (bool out = true; !stop; out = !out) {
      for (const auto& [link, inside] : links) {
        const std::string target =
            out ? outside + (link == "media/flip" ? "" : "/answer.txt") : inside;
        const std::string fresh = Path(link) + ".new";
        if (symlink(target.c_str(), fresh.c_str()) == 0)
          std::rename(fresh.c_str(), Path(link).c_str());
      }
    }
  });
  std::atomic<int> reads{0}, leaks{0}, insideReads{0}, writes{0}, cleanups{0};
  const auto deadline = std::chrono::steady_clock::now() + LinkRaceDuration();
  const auto client = [&](int AClient) {
    for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
      const std::string job = "media/flip/job-" + std::to_string(AClient) + ".txt";
      // The file link's target inside keeps its text, so that reads through it can be told apart.
      Post(kRequestPath, PrintJob("", {{job, u"job"}, {"media/flip-file", u"inside"}}));
      ++writes;
      const TTestReply read = Post(
          kResponsePath, NameList("mediaResponses", {"media/flip/answer.txt", "media/flip-file"}));
      for (const char* text : {"OUTSIDE-SECRET", "inside"}) {
        for (size_t at = read.Body.find(text); at != std::string::npos;
             at = read.Body.find(text, at + 1)) {
          ++(text[0] == 'O' ? leaks : insideReads);
        }
      }
      reads += 2;
      const std::string victim = "media/flip/victim-" + std::to_string(n % kVictims) + ".txt";
      Post(kCleanupPath, NameList("mediaCleanup", {victim, job}));
      ++cleanups;
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back(client, i);
  for (std::thread& thread : clients)
    thread.join();
  stop = true;
  swapper.join();

  const auto after = Listing(outside);
  int created = 0, temporary = 0, changed = 0, deleted = 0;
  for (const auto& [name, content] : after) {
    const auto old = before.find(name);
    if (old == before.end())
      ++(name.starts_with(".fb-") ? temporary : created);
    else if (old->second != content)
      ++changed;
  }
  for (const auto& [name, content] : before)
    deleted += after.count(name) == 0 ? 1 : 0;
  std::printf(
      "link race, %lld s: %d writes, %d reads (%d inside, %d outside), %d cleanups; outside: %d "
      "created, %d temporary files left, %d changed, %d of %d deleted\n",
      static_cast<long long>(LinkRaceDuration().count()), writes.load(), reads.load(),
      insideReads.load(), leaks.load(), cleanups.load(), created, temporary, changed, deleted,
      static_cast<int>(before.size()));
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(temporary, 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(deleted, 0);
  // The race was run: the links reached inside for some of the reads.
  EXPECT_GT(insideReads, 0);
}

}  // namespace
}  // namespace fb::test
