// The log: the form of its lines, where they go, rotation, and names that cannot be opened.

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "support/TestLog.h"

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

/// A log file in a folder of its own; the log is off again after each test.
class TLogTest : public ::testing::Test {
 protected:
  // Empty options leave the log with no destination, so no later test writes into this fixture's
  // file.
  void TearDown() override { ConfigureLog({}); }

  // The 10 MiB default is far above anything these tests write, so only a test passing a smaller
  // limit sees rotation.
  void LogToFile(std::uint64_t AMaxBytes = 10 * 1024 * 1024) {
    TLogOptions options;
    options.FileName = FFile;
    options.MaxBytes = AMaxBytes;
    ConfigureLog(options);
  }

  // FDir must stay declared before FFile: members are initialised in declaration order, and FFile
  // is built from FDir.
  test::TTempDir FDir;
  const std::string FFile = FDir / "service.log";
};

// The time of a line's prefix ("2026-12-13T06:20:01.123Z"), read as UTC.
sys_time<milliseconds> PrefixTime(const std::string& ALine) {
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  // EXPECT_EQ is used because gtest's ASSERT macros return from the function, which works only in
  // functions returning void.
  EXPECT_EQ(std::sscanf(ALine.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d.%3dZ", &year, &month, &day, &hour,
                        &minute, &second, &millisecond),
            7)
      << ALine;
  return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month),
                                 std::chrono::day(day))) +
         hours(hour) + minutes(minute) + seconds(second) + milliseconds(millisecond);
}

TEST_F(TLogTest, ALineIsTheUtcTimeWithMillisecondsABlankAndTheText) {
  LogToFile();
  // Both bounds are cut to whole milliseconds, like the prefix, so a line written in the same
  // millisecond as before still compares as not earlier.
  const auto before = floor<milliseconds>(system_clock::now());
  LogLine("Something happened");
  LogFailure("Printer library x.so failed to load", "x.so: cannot open shared object file");
  const auto after = floor<milliseconds>(system_clock::now());

  const std::string content = test::ReadTextFile(FFile);
  const std::vector<std::string> texts = test::ReadLogLines(FFile);
  ASSERT_EQ(texts,
            (std::vector<std::string>{
                "Something happened",
                "Printer library x.so failed to load: x.so: cannot open shared object file"}));
  // The prefix takes 24 characters. The 20 that follow are the blank, the 18 of the text and the
  // line end.
  ASSERT_EQ(content.substr(24, 20), " Something happened\n");
  // Every figure has its full width, with zeros in front.
  EXPECT_TRUE(std::regex_search(
      content, std::regex(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z Something happened\n)")))
      << content;
  const auto time = PrefixTime(content);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
}

// Each byte below 0x20, and 0x7F, becomes a backslash, x and two upper-case hex digits. The blank,
// bytes from 0x80 up and the backslash stay, so a CR LF inside a text cannot start what looks like
// a line of its own.
TEST_F(TLogTest, ControlCharactersAreWrittenAsHexEscapes) {
  const struct {
    std::string Text;
    std::string Written;
  } cases[] = {
      {"GET /a\r\n2026-01-01T00:00:00.000Z forged",
       "GET /a\\x0D\\x0A2026-01-01T00:00:00.000Z forged"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
      {"tab\there", "tab\\x09here"},
      {"\x1F \x20", "\\x1F  "},
      {"caf\xC3\xA9 \\x41 ~", "caf\xC3\xA9 \\x41 ~"},  // UTF-8 and a backslash stay as they are
  };
  LogToFile();
  for (const auto& c : cases)
    LogLine(c.Text);
  // Both parts of a failure are escaped, while the colon and blank that join them stay plain.
  LogFailure("what\n", "cause\r");
  std::vector<std::string> expected;
  for (const auto& c : cases)
    expected.push_back(c.Written);
  expected.push_back("what\\x0A: cause\\x0D");
  EXPECT_EQ(test::ReadLogLines(FFile), expected);
}

TEST_F(TLogTest, ATextPast4KiBIsCutWithoutSplittingACharacterAndSaysHowMuch) {
  const std::string full(kLogTextMaxBytes, 'x');
  const std::string most(kLogTextMaxBytes - 1, 'x');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The cut is counted in input bytes, plus the caller's CutBefore: 10000000 - 4096 gives 9995904,
  // and 2 + 10 gives 12. A character or escape that would cross the limit is dropped whole. So
  // 4095 x and a three-byte euro sign cut 3 bytes, and a newline after 4095 x cuts 1, since its
  // escape needs four. A cut by the caller alone still adds the note.
  const struct {
    const char* Name;
    std::string Text;
    uint64_t CutBefore;
    std::string Written;
  } cases[] = {
      {"4 KiB exactly", full, 0, full},
      {"one byte more", full + "y", 0, full + "... (1 bytes cut)"},
      {"10 MB", std::string(10'000'000, 'x'), 0, full + "... (9995904 bytes cut)"},
      {"a character across the end goes whole", most + euro, 0, most + "... (3 bytes cut)"},
      {"a character that ends at the end stays",
       std::string(kLogTextMaxBytes - 3, 'x') + euro + "z", 0,
       std::string(kLogTextMaxBytes - 3, 'x') + euro + "... (1 bytes cut)"},
      {"an escape that does not fit goes whole", most + "\n", 0, most + "... (1 bytes cut)"},
      {"cut by the caller before", "short", 7, "short... (7 bytes cut)"},
      {"cut by the caller and here", full + "yy", 10, full + "... (12 bytes cut)"},
  };
  LogToFile();
  for (const auto& c : cases)
    LogLine({c.Text}, c.CutBefore);
  const auto lines = test::ReadLogLines(FFile);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], cases[i].Written) << cases[i].Name;
}

TEST_F(TLogTest, LinesAreWrittenOnlyWhereTheOptionsSay) {
  EXPECT_FALSE(LogEnabled());
  LogLine("nowhere");  // no destination: nothing happens

  LogToFile();
  EXPECT_TRUE(LogEnabled());
  LogLine("one");

  // Standard error alone: the file is left alone.
  TLogOptions toStandardError;
  toStandardError.ToStandardError = true;
  // Standard error alone closes the file: "one" stays in it, and nothing else lands there until
  // the file is named again.
  ConfigureLog(toStandardError);
  EXPECT_TRUE(LogEnabled());

  ConfigureLog({});
  EXPECT_FALSE(LogEnabled());
  // With no destination, "two" reaches neither file.
  LogLine("two");

  // Another file takes the lines from now on; the first keeps what it has.
  const std::string other = FDir / "other.log";
  TLogOptions toOther;
  toOther.FileName = other;
  ConfigureLog(toOther);
  LogLine("three");
  // Naming the first file again appends to it, so "four" follows "one".
  LogToFile();
  LogLine("four");

  EXPECT_EQ(test::ReadLogLines(FFile), (std::vector<std::string>{"one", "four"}));
  EXPECT_EQ(test::ReadLogLines(other), (std::vector<std::string>{"three"}));
}

// "line 0042 " and padding to 50 bytes with the time and the line end.
std::string Numbered(int ANumber) {
  char text[16];
  std::snprintf(text, sizeof text, "line %04d ", ANumber);
  // The time and its blank take 25 bytes, the numbered part 10 and the line end 1. So 14 dots make
  // each line exactly 50 bytes.
  return text + std::string(50 - 25 - 10 - 1, '.');
}

TEST_F(TLogTest, RotationKeepsThreeOldFilesOfWholeLines) {
  constexpr std::uint64_t kMaxBytes = 1000;  // 20 lines of 50 bytes
  LogToFile(kMaxBytes);
  constexpr int kLines = 200;
  for (int i = 1; i <= kLines; ++i)
    LogLine(Numbered(i));

  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(fs::exists(FFile + suffix));
    EXPECT_LE(fs::file_size(FFile + suffix), kMaxBytes);
  }
  EXPECT_FALSE(fs::exists(FFile + ".4"));
  // Each old file was full: the next line would not have fitted.
  for (const char* suffix : {".1", ".2", ".3"})
    EXPECT_GT(fs::file_size(FFile + suffix) + 50, kMaxBytes) << suffix;

  // The newest lines, in order and without a gap, the last one in the file itself.
  const std::vector<std::string> kept = test::ReadAllLogLines(FFile);
  ASSERT_EQ(kept.size(), 80u);
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i], Numbered(kLines - int(kept.size()) + 1 + int(i)));
  EXPECT_EQ(test::ReadLogLines(FFile).back(), Numbered(kLines));
}

TEST_F(TLogTest, AFileThereAlreadyIsAppendedToAndCountsTowardsTheLimit) {
  LogToFile();
  LogLine("from the last run");
  ConfigureLog({});

  // The limit counts the file as found. "from the last run" took 24 + 1 + 17 + 1 = 43 bytes and
  // "appended" takes 34, 77 in all. Adding "past the limit" (40) would make 117, so that line
  // rotates the file.
  LogToFile(100);
  LogLine("appended");
  EXPECT_EQ(test::ReadLogLines(FFile), (std::vector<std::string>{"from the last run", "appended"}));
  EXPECT_FALSE(fs::exists(FFile + ".1"));
  LogLine("past the limit");
  EXPECT_EQ(test::ReadLogLines(FFile + ".1"),
            (std::vector<std::string>{"from the last run", "appended"}));
  EXPECT_EQ(test::ReadLogLines(FFile), (std::vector<std::string>{"past the limit"}));
}

TEST_F(TLogTest, ALineLongerThanTheLimitGoesWholeIntoAFileOfItsOwn) {
  LogToFile(100);
  const std::string longText(300, 'x');
  LogLine("short");
  // This 326-byte line does not fit after "short" (31 bytes), so the file rotates, yet the line is
  // still written whole. "after" does not fit behind it either, which pushes "short" on to .2.
  LogLine(longText);
  LogLine("after");
  EXPECT_EQ(test::ReadLogLines(FFile + ".2"), (std::vector<std::string>{"short"}));
  EXPECT_EQ(test::ReadLogLines(FFile + ".1"), (std::vector<std::string>{longText}));
  EXPECT_EQ(test::ReadLogLines(FFile), (std::vector<std::string>{"after"}));
}

TEST_F(TLogTest, AFileThatCannotBeOpenedTurnsFileLoggingOffWithoutRaising) {
  fs::create_directory(FDir / "folder.log");
  const std::string names[] = {FDir / "no-such-folder/service.log", FDir / "folder.log"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TLogOptions options;
    options.FileName = name;
    // Neither name throws: the log is left off, and later calls drop their text.
    EXPECT_NO_THROW(ConfigureLog(options));
    EXPECT_FALSE(LogEnabled());
    EXPECT_NO_THROW(LogLine("lost"));
    EXPECT_NO_THROW(LogFailure("lost", "too"));
  }
  EXPECT_FALSE(fs::exists(FDir / "no-such-folder"));
  EXPECT_TRUE(fs::is_directory(FDir / "folder.log"));

  // The next configuration tries again.
  fs::create_directory(FDir / "no-such-folder");
  TLogOptions options;
  options.FileName = names[0];
  // A failed name is not remembered; once its folder exists, the same options open it.
  ConfigureLog(options);
  EXPECT_TRUE(LogEnabled());
  LogLine("found");
  EXPECT_EQ(test::ReadLogLines(names[0]), (std::vector<std::string>{"found"}));
}

}  // namespace
}  // namespace fb
