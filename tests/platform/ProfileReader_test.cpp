/*
 * Checks how ReadProfileString and ReadProfileStrings read a value from INI text, mostly through a
 * table of cases that the parameterised test writes one by one into its own temporary folder.
 * Every case looks up its key in section "Service", with a default that no case stores as a value.
 * The file tests that follow cover a missing path or a folder, which give the default. They also
 * check that an edit made right after a read is seen by the next read, that a multi-key read
 * matches single reads, and that a file that cannot be read is logged once per run of failures.
 * The logging test points the global log at a file in its own folder and resets it at the end.
 */
#include "platform/ProfileReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/Log.h"
#include "support/TestFiles.h"
#include "support/TestLog.h"

namespace fb {
namespace {

namespace fs = std::filesystem;

// One table row. Name becomes the suffix of the generated test name, so it must be unique and made
// only of letters, digits or underscores, or gtest rejects it.
struct TProfileCase {
  std::string Name;
  std::string Content;
  std::string Key;  // looked up in section "Service" with the default "<default>"
  std::string Expected;
};

// No case stores this text as a value, so a result equal to it can only be the default. This is
// what separates "EmptyValueIsNoDefault", which reads "", from "MissingKey".
const std::string kDefault = "<default>";

// Joins ACount copies of AText; a count of zero gives "". Repeat of a two-byte sequence 2047 times
// gives 4094 bytes but 2047 characters, so the cut cases can be counted in characters.
std::string Repeat(const std::string& AText, size_t ACount) {
  std::string result;
  for (size_t i = 0; i < ACount; ++i)
    result += AText;
  return result;
}

// The rules these rows pin down: section and key names match without case and with blanks trimmed,
// CR before LF is dropped, and only the first matching section is searched. The first matching key
// wins, one pair of matching outer quotes is removed, and the value is cut to 2047 UTF-16 units
// after the quotes go. Traced: "LongValueCut" stores 3000 letters and gets 2047.
// "QuotesGoBeforeTheCut" stores 2049 characters with the quotes, and loses only the quotes.
// "CutDropsHalfAPair" leaves room for one unit, but a four-byte character needs two, so the whole
// character goes.
const TProfileCase kProfileCases[] = {
    {"Plain", "[Service]\nPort=1234\n", "Port", "1234"},
    {"NamesWithoutCase", "[sERVICE]\nPORT=1\n", "port", "1"},
    {"BlanksAroundNamesAndValue", "[ Service ]\n  Port \t=  42  \n", "Port", "42"},
    {"CrLf", "[Service]\r\nA=1\r\nPort=42\r\n", "Port", "42"},
    {"NoFinalLineEnd", "[Service]\nPort=42", "Port", "42"},
    {"Utf8Bom", "\xEF\xBB\xBF[Service]\nPort=42\n", "Port", "42"},
    {"Utf8Value", "[Service]\nName=caf\xC3\xA9 \xE2\x82\xAC\n", "Name", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"EqualsInValue", "[Service]\nK=a=b\n", "K", "a=b"},
    {"BlankInKeyName", "[Service]\nmy key=1\n", "my key", "1"},
    {"EmptyValueIsNoDefault", "[Service]\nPort=\n", "Port", ""},
    {"DoubleQuotes", "[Service]\nK=\" a b \"\n", "K", " a b "},
    {"SingleQuotes", "[Service]\nK='a b'\n", "K", "a b"},
    {"OnlyOnePairOfQuotes", "[Service]\nK=\"\"x\"\"\n", "K", "\"x\""},
    {"MismatchedQuotes", "[Service]\nK=\"a b'\n", "K", "\"a b'"},
    {"LoneQuote", "[Service]\nK=\"\n", "K", "\""},
    {"QuoteInside", "[Service]\nK=a\"b\"\n", "K", "a\"b\""},
    {"CommentLine", "[Service]\n;Port=1\n  ; Port=2\nPort=3\n", "Port", "3"},
    {"FirstKeyWins", "[Service]\nPort=1\nport=2\n", "Port", "1"},
    {"FirstSectionWins", "[Service]\nA=1\n[Service]\nPort=2\n", "Port", kDefault},
    {"KeyInOtherSection", "[Other]\nPort=1\n[Service]\nA=2\n[Other2]\nPort=3\n", "Port", kDefault},
    {"KeyBeforeAnySection", "Port=1\n[Service]\n", "Port", kDefault},
    {"SectionNamePrefixOnly", "[Services]\nPort=1\n", "Port", kDefault},
    {"LineWithoutEquals", "[Service]\nPort\nPort=5\n", "Port", "5"},
    {"MissingSection", "[Other]\nPort=1\n", "Port", kDefault},
    {"MissingKey", "[Service]\nA=1\n", "Port", kDefault},
    {"EmptyFile", "", "Port", kDefault},
    {"LongValueCut", "[Service]\nK=" + std::string(3000, 'a') + "\n", "K", std::string(2047, 'a')},
    {"LongestValueKept", "[Service]\nK=" + std::string(2047, 'b') + "\n", "K",
     std::string(2047, 'b')},
    {"QuotesGoBeforeTheCut", "[Service]\nK=\"" + std::string(2047, 'c') + "\"\n", "K",
     std::string(2047, 'c')},
    // The cut counts UTF-16 units, not bytes.
    {"CutCountsCharacters", "[Service]\nK=" + std::string(2046, 'd') + "\xC3\xA9xyz\n", "K",
     std::string(2046, 'd') + "\xC3\xA9"},
    {"CutDropsHalfAPair", "[Service]\nK=" + std::string(2046, 'e') + "\xF0\x9F\x98\x80\n", "K",
     std::string(2046, 'e')},
    {"TwoByteCharactersKept", "[Service]\nK=" + Repeat("\xC3\xA9", 2047) + "\n", "K",
     Repeat("\xC3\xA9", 2047)},
    {"TwoByteCharactersCut", "[Service]\nK=" + Repeat("\xC3\xA9", 2100) + "\n", "K",
     Repeat("\xC3\xA9", 2047)},
};

// gtest builds a new fixture for every case, so each case gets an empty folder of its own.
class TProfileReaderTest : public ::testing::TestWithParam<TProfileCase> {
 protected:
  test::TTempDir FDir;
};

TEST_P(TProfileReaderTest, ReadsValue) {
  const std::string file = FDir / "settings.ini";
  test::WriteTextFile(file, GetParam().Content);
  EXPECT_EQ(ReadProfileString(file, "Service", GetParam().Key, kDefault), GetParam().Expected);
}

// The lambda names each instance after its row, so a failure shows as, for example,
// Cases/TProfileReaderTest.ReadsValue/CrLf.
INSTANTIATE_TEST_SUITE_P(Cases, TProfileReaderTest, ::testing::ValuesIn(kProfileCases),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// Neither a missing path nor a path naming a folder throws; both give the caller's default.
TEST(TProfileReaderFileTest, MissingFileGivesDefault) {
  test::TTempDir dir;
  EXPECT_EQ(ReadProfileString(dir / "none.ini", "Service", "Port", "8080"), "8080");
  EXPECT_EQ(ReadProfileString(dir.Path(), "Service", "Port", "8080"), "8080");  // a folder
}

// What happens to a file between two reads, and what the second read gives ("8080" is the default).
struct TEditCase {
  std::string Name;
  // Gets the time the file was first given, so an edit can set the modification time back to it,
  // or before it.
  std::function<void(const std::string& AFile, fs::file_time_type AFirstTime)> Edit;
  std::string Expected;
};

// Each edit leaves a kept answer looking valid in a different way. "1111" and "2222" have the same
// length, so the SameSize cases keep the file size. SameSizeOtherTime then moves the time back a
// minute, not forward, so a reader that only looks for a newer time would miss it.
const TEditCase kEditCases[] = {
    {"LongerValue",
     [](const std::string& AFile, fs::file_time_type) {
       test::WriteTextFile(AFile, "[Service]\nPort=22222\n");
     },
     "22222"},
    {"SameSizeOtherTime",
     [](const std::string& AFile, fs::file_time_type AFirstTime) {
       test::WriteTextFile(AFile, "[Service]\nPort=2222\n");
       fs::last_write_time(AFile, AFirstTime - std::chrono::minutes(1));
     },
     "2222"},
    // A copy that keeps the time of its source: the change time tells.
    {"SameSizeSameTime",
     [](const std::string& AFile, fs::file_time_type AFirstTime) {
       test::WriteTextFile(AFile, "[Service]\nPort=2222\n");
       fs::last_write_time(AFile, AFirstTime);
     },
     "2222"},
    {"Deleted", [](const std::string& AFile, fs::file_time_type) { fs::remove(AFile); }, "8080"},
    {"ReplacedByFolder",
     [](const std::string& AFile, fs::file_time_type) {
       fs::remove(AFile);
       fs::create_directory(AFile);
     },
     "8080"},
};

// An edit counts at once, also after a read that the reader keeps: the files are written with an
// old time and read only after the step in which file times advance has passed.
TEST(TProfileReaderFileTest, AnEditBetweenTwoReadsCountsAtOnce) {
  test::TTempDir dir;
  // An hour back, so every file looks long unchanged when it is read.
  const fs::file_time_type firstTime = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const TEditCase& c : kEditCases) {
    test::WriteTextFile(dir / (c.Name + ".ini"), "[Service]\nPort=1111\n");
    fs::last_write_time(dir / (c.Name + ".ini"), firstTime);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const TEditCase& c : kEditCases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir / (c.Name + ".ini");
    EXPECT_EQ(ReadProfileString(file, "Service", "Port", "8080"), "1111");
    // A second read before the edit, so that the edit is tested against an answer the reader may
    // have kept, not against a first read.
    EXPECT_EQ(ReadProfileString(file, "Service", "Port", "8080"), "1111");
    // No pause comes between the edit and the next read, so the change must be noticed at once.
    c.Edit(file, firstTime);
    EXPECT_EQ(ReadProfileString(file, "Service", "Port", "8080"), c.Expected);
  }
}

// Several keys read as one give what each read alone gives, in the order asked, before and after
// an edit, and their defaults for a missing file.
TEST(TProfileReaderFileTest, SeveralKeysReadAsOne) {
  test::TTempDir dir;
  const std::string file = dir / "several.ini";
  // The file lists Port before User, but the results follow the order of this request.
  const auto read = [&] {
    return ReadProfileStrings(file, "Service", {{"User", ""}, {"Port", "8080"}, {"Nope", "d"}});
  };
  // The file does not exist yet, so each key gets its own default.
  EXPECT_EQ(read(), (std::vector<std::string>{"", "8080", "d"}));
  test::WriteTextFile(file, "[Service]\nPort=1\nUser=anna\n");
  EXPECT_EQ(read(), (std::vector<std::string>{"anna", "1", "d"}));
  EXPECT_EQ(read(), (std::vector<std::string>{"anna", "1", "d"}));
  test::WriteTextFile(file, "[Service]\nPort=2\nNope=x\n");
  // User is gone and falls back to "", and Nope now comes from the file. The new text also has a
  // different length from the old.
  EXPECT_EQ(read(), (std::vector<std::string>{"", "2", "x"}));
  // A single-key read after the multi-key read agrees with it, whichever of the two the reader
  // answers from what it keeps.
  EXPECT_EQ(ReadProfileString(file, "Service", "Port", "8080"), "2");
}

// The service reads its settings for every request: a file that exists but cannot be read is
// logged when it starts failing, and again only after it was read in between.
TEST(TProfileReaderFileTest, AFileThatCannotBeReadIsLoggedOncePerFailure) {
  test::TTempDir dir;
  const std::string log = dir / "service.log";
  TLogOptions options;
  options.FileName = log;
  // Sends log lines to a file in this test's folder, so the test can count them. The call at the
  // end resets the log, so later tests do not write into a folder that is removed.
  ConfigureLog(options);
  const std::string file = dir / "settings.ini";
  const auto read = [&] { return ReadProfileString(file, "Service", "Port", "8080"); };
  const auto makeFolder = [&] {
    fs::remove(file);
    fs::create_directory(file);
  };
  const auto makeFile = [&] {
    fs::remove(file);
    test::WriteTextFile(file, "[Service]\nPort=1111\n");
  };
  const struct {
    const char* Step;
    std::function<void()> Change;
    std::string Value;
    size_t Lines;  // logged up to then
  } steps[] = {
      {"missing", [] {}, "8080", 0},
      {"readable", makeFile, "1111", 0},
      {"a folder", makeFolder, "8080", 1},
      {"still a folder", [] {}, "8080", 1},
      {"missing again", [&] { fs::remove(file); }, "8080", 1},
      {"a folder again, never read between", makeFolder, "8080", 1},
      {"readable again", makeFile, "1111", 1},
      {"a folder after a read", makeFolder, "8080", 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Step);
    step.Change();
    // Three reads per step show that repeated failures add no line and that every read gives the
    // same value.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(read(), step.Value);
    const std::vector<std::string> lines = test::ReadLogLines(log);
    EXPECT_EQ(lines.size(), step.Lines);
    // Every line is the exact message: the path plus the system text for reading a folder.
    for (const std::string& line : lines)
      EXPECT_EQ(line, "Settings file " + file + " cannot be read: Is a directory");
  }
  ConfigureLog({});
}

}  // namespace
}  // namespace fb
