// The log's JSON lines (LogFormat=json): one object a line with the fields that apply and the
// labels, read back with the program's JSON reader; escaping, invalid UTF-8 and the cut of long
// texts; and the text form of the same lines, which the fields leave as it was.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json/Json.h"
#include "platform/Log.h"
#include "platform/Unicode.h"
#include "support/TestFiles.h"
#include "support/TestLog.h"

namespace fb {
namespace {

// Each test logs to service.log in its own temporary directory. TearDown calls ConfigureLog with
// default options, so one test's file, format and labels don't carry into the next.
class TLogJsonTest : public ::testing::Test {
 protected:
  void TearDown() override { ConfigureLog({}); }

  void LogToFile(TLogFormat AFormat,
                 std::vector<std::pair<std::string, std::string>> ALabels = {}) {
    TLogOptions options;
    options.FileName = FFile;
    options.Format = AFormat;
    options.Labels = std::move(ALabels);
    ConfigureLog(options);
  }

  // The file's lines, each checked to be one object on a line of its own in valid UTF-8 without
  // a control character: what a shipper that reads JSON lines takes.
  std::vector<std::string> RawLines() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadTextFile(FFile));
    for (std::string line; std::getline(in, line);) {
      // Each line must begin with the time member, so time is always the first member written.
      EXPECT_TRUE(line.starts_with("{\"time\":\"") && line.ends_with("}")) << line;
      // The line is walked one decoded character at a time, with pos advanced by the decoded
      // length.
      for (const char* pos = line.data(); pos < line.data() + line.size();) {
        const TUtf8Char decoded = DecodeUtf8Char(pos, line.data() + line.size());
        // A U+FFFD counts as a fault only when the bytes are not U+FFFD's own three-byte encoding,
        // so a logged U+FFFD that was valid input passes.
        const bool replaced =
            decoded.CodePoint == 0xFFFD && std::string_view(pos, decoded.Length) != "\xEF\xBF\xBD";
        EXPECT_FALSE(replaced) << "invalid UTF-8 at " << (pos - line.data()) << ": " << line;
        // Code points below 0x20 and DEL must not appear raw: the writer has to escape them.
        // Non-ASCII characters may appear as UTF-8.
        EXPECT_GE(decoded.CodePoint, 0x20u) << line;
        EXPECT_NE(decoded.CodePoint, 0x7Fu) << line;
        pos += decoded.Length;
      }
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<TJson> Objects() const {
    std::vector<TJson> objects;
    for (const std::string& line : RawLines()) {
      TJson object = JsonParse(line);
      // A line that doesn't parse as an object fails here and is left out, so the count checks in
      // the tests also catch it.
      EXPECT_TRUE(object && object->Kind() == TJsonKind::Object) << line;
      if (object)
        objects.push_back(std::move(object));
    }
    return objects;
  }

  test::TTempDir FDir;
  // FFile is declared after FDir, so it is initialized after it, because members are built in
  // declaration order.
  const std::string FFile = FDir / "service.log";
};

// Every member as text (numbers in their written form), to compare whole lines at once.
std::map<std::string, std::string> Members(const TJson& AObject) {
  std::map<std::string, std::string> members;
  for (const auto& [name, value] : AObject->Members()) {
    members[Utf16ToUtf8(name)] =
        value->Kind() == TJsonKind::String ? Utf16ToUtf8(value->AsString()) : JsonWrite(*value);
  }
  return members;
}

TLogRecord RequestRecord() {
  TLogRecord record;
  record.Event = "request";
  record.Peer = "127.0.0.1:50312";
  record.Method = "POST";
  record.Path = "/VIRAD/api/print";
  record.Status = 200;
  // 12.3456 ms is logged as 12.346, rounded to three decimals.
  record.Milliseconds = 12.3456;
  record.Bytes = 57;
  record.BytesIn = 310;
  return record;
}

TLogRecord LibraryRecord() {
  TLogRecord record;
  record.Event = "printer_library";
  record.Port = "COM2";
  record.Library = "C:\\Printers\\fp.dll";
  record.Step = "line 3";
  return record;
}

TEST_F(TLogJsonTest, EachLineIsAnObjectOfTheFieldsThatApplyWithTheLabels) {
  LogToFile(TLogFormat::Json, {{"shop", "12"}, {"till", "3"}});
  // The message passed with the record is the text line, and it goes into the message member as it
  // is.
  LogLine(RequestRecord(), {"127.0.0.1:50312 http POST /VIRAD/api/print 200 12.346ms"});
  LogFailure(LibraryRecord(), "Printer library C:\\Printers\\fp.dll on COM2, line 3",
             "the printer host ended");
  LogLine("Settings file x.ini cannot be read: denied");
  LogFailure("Job journal not opened", "disk full");

  const std::vector<TJson> objects = Objects();
  ASSERT_EQ(objects.size(), 4u);
  std::vector<std::map<std::string, std::string>> members;
  for (const TJson& object : objects) {
    members.push_back(Members(object));
    // The time is UTC, ISO 8601 with milliseconds and a trailing Z.
    EXPECT_TRUE(std::regex_match(members.back()["time"],
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << members.back()["time"];
    // The time is removed before the whole-map comparisons because it differs on each run.
    members.back().erase("time");
  }
  using TMembers = std::map<std::string, std::string>;
  // Only fields set in the record appear, so port, library and step are absent here. The labels
  // come after the fields as ordinary members.
  EXPECT_EQ(members[0],
            (TMembers{{"level", "info"},
                      {"event", "request"},
                      {"peer", "127.0.0.1:50312"},
                      {"method", "POST"},
                      {"path", "/VIRAD/api/print"},
                      {"status", "200"},
                      {"ms", "12.346"},
                      {"bytes", "57"},
                      {"bytes_in", "310"},
                      {"shop", "12"},
                      {"till", "3"},
                      {"message", "127.0.0.1:50312 http POST /VIRAD/api/print 200 12.346ms"}}));
  // A failure is an error whatever its record says.
  EXPECT_EQ(members[1], (TMembers{{"level", "error"},
                                  {"event", "printer_library"},
                                  {"port", "COM2"},
                                  {"library", "C:\\Printers\\fp.dll"},
                                  {"step", "line 3"},
                                  {"shop", "12"},
                                  {"till", "3"},
                                  {"message",
                                   "Printer library C:\\Printers\\fp.dll on COM2, line 3: the "
                                   "printer host ended"}}));
  // A line with text only gets the event "message" and the level info. A failure with text only
  // gets the event "failure", and its two texts are joined with ": ".
  EXPECT_EQ(members[2], (TMembers{{"level", "info"},
                                  {"event", "message"},
                                  {"shop", "12"},
                                  {"till", "3"},
                                  {"message", "Settings file x.ini cannot be read: denied"}}));
  EXPECT_EQ(members[3], (TMembers{{"level", "error"},
                                  {"event", "failure"},
                                  {"shop", "12"},
                                  {"till", "3"},
                                  {"message", "Job journal not opened: disk full"}}));
  // The figures are JSON numbers, not strings: a shipper can sum and compare them.
  EXPECT_EQ(objects[0]->Get(u"status")->Kind(), TJsonKind::Integer);
  EXPECT_EQ(objects[0]->Get(u"ms")->Kind(), TJsonKind::Double);
}

TEST_F(TLogJsonTest, TheTextFormStaysTheTextWhateverTheFieldsAndLabels) {
  LogToFile(TLogFormat::Text, {{"shop", "12"}});
  LogLine(RequestRecord(), {"127.0.0.1:50312 http POST /VIRAD/api/print 200 12.346ms"});
  LogFailure(LibraryRecord(), "Printer library fp.dll on COM2, line 3", "ended\n");
  // In the text form no field or label shows, and the newline in the failure detail is written as
  // \x0A so that the record stays on one line.
  EXPECT_EQ(test::ReadLogLines(FFile),
            (std::vector<std::string>{"127.0.0.1:50312 http POST /VIRAD/api/print 200 12.346ms",
                                      "Printer library fp.dll on COM2, line 3: ended\\x0A"}));
}

// Labels named level or message, and the label with an empty name, are dropped, so they can't
// replace a member of the line. A label whose name has a quote and whose value has a newline is
// kept and reads back unchanged.
TEST_F(TLogJsonTest, LabelsWithTheNameOfALinesOwnMemberOrNoNameAreLeftOut) {
  LogToFile(TLogFormat::Json,
            {{"level", "debug"}, {"message", "x"}, {"", "empty"}, {"till", "3"}, {"q\"n", "v\n"}});
  LogLine("one");
  const std::vector<TJson> objects = Objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ((Members(objects[0])),
            (std::map<std::string, std::string>{{"time", Members(objects[0])["time"]},
                                                {"level", "info"},
                                                {"event", "message"},
                                                {"till", "3"},
                                                {"q\"n", "v\n"},
                                                {"message", "one"}}));
}

TEST_F(TLogJsonTest, AnyBytesMakeAValidLineWithInvalidUtf8Replaced) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Read;  // the message as a JSON reader gives it back
  } cases[] = {
      {"a forged line", "GET /a\r\n{\"time\":\"x\"}", "GET /a\r\n{\"time\":\"x\"}"},
      {"quote and backslash", "C:\\x \"y\"", "C:\\x \"y\""},
      {"nul, escape, tab, delete", std::string("a\0b\x1B[31m\t\x7F", 10),
       std::string("a\0b\x1B[31m\t\x7F", 10)},
      {"valid UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"a lone lead byte", "a\xC3z", "a\xEF\xBF\xBDz"},
      {"bytes never in UTF-8", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a sequence cut at the end", "x\xE2\x82", "x\xEF\xBF\xBD"},
      {"code page bytes (Windows-1251)", "\xCF\xF0\xE8", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  LogToFile(TLogFormat::Json);
  for (const auto& c : cases) {
    TLogRecord record;
    record.Path = c.Text;
    // The text goes both into the path field and into the message, so fields and messages are
    // checked for the same escaping and UTF-8 replacement.
    LogLine(record, {c.Text});
  }
  const std::vector<TJson> objects = Objects();
  ASSERT_EQ(objects.size(), std::size(cases));
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(Utf16ToUtf8(JsonReadText(objects[i], u"message")), cases[i].Read) << cases[i].Name;
    EXPECT_EQ(Utf16ToUtf8(JsonReadText(objects[i], u"path")), cases[i].Read) << cases[i].Name;
  }
}

TEST_F(TLogJsonTest, LongTextsAreCutAsInTheTextFormAndSayHowMuch) {
  const std::string full(kLogTextMaxBytes, 'x');
  const struct {
    const char* Name;
    std::string Text;
    uint64_t CutBefore;
    std::string Read;
  } cases[] = {
      {"4 KiB exactly", full, 0, full},
      {"10 MB", std::string(10'000'000, 'x'), 0, full + "... (9995904 bytes cut)"},
      // Each escaped control character takes six of the 4096 bytes: 682 of them fit.
      {"escapes count as written", std::string(5000, '\x01'), 0,
       std::string(682, '\x01') + "... (4318 bytes cut)"},
      {"a character across the end goes whole",
       std::string(kLogTextMaxBytes - 1, 'x') + "\xE2\x82\xAC", 0,
       std::string(kLogTextMaxBytes - 1, 'x') + "... (3 bytes cut)"},
      {"cut by the caller before", "short", 7, "short... (7 bytes cut)"},
  };
  LogToFile(TLogFormat::Json);
  for (const auto& c : cases)
    LogLine(TLogRecord{}, {c.Text}, c.CutBefore);
  // A path past the field's limit is cut too: no field makes a line without bound.
  TLogRecord longPath;
  const std::string path = "/" + std::string(100'000, 'p');
  longPath.Path = path;
  LogLine(longPath, {"long path"});

  const std::vector<std::string> raw = RawLines();
  const std::vector<TJson> objects = Objects();
  ASSERT_EQ(objects.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Utf16ToUtf8(JsonReadText(objects[i], u"message")), cases[i].Read) << cases[i].Name;
    // The whole raw line stays under the limit plus 200, even in the escapes case, where 682
    // escapes take 4092 bytes.
    EXPECT_LT(raw[i].size(), kLogTextMaxBytes + 200) << cases[i].Name;
  }
  const std::string cutPath = Utf16ToUtf8(JsonReadText(objects.back(), u"path"));
  // The path is 100,001 bytes: 1024 are kept and 98,977 are reported as cut.
  EXPECT_EQ(cutPath, path.substr(0, 1024) + "... (98977 bytes cut)");
}

}  // namespace
}  // namespace fb
