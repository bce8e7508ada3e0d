#include "platform/ProfileReader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestFiles.h"

namespace fb {
namespace {

struct TProfileCase {
  std::string Name;
  std::string Content;
  std::string Key;  // looked up in section "Service" with the default "<default>"
  std::string Expected;
};

const std::string kDefault = "<default>";

std::string Repeat(const std::string& AText, size_t ACount) {
  std::string result;
  for (size_t i = 0; i < ACount; ++i)
    result += AText;
  return result;
}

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

class TProfileReaderTest : public ::testing::TestWithParam<TProfileCase> {
 protected:
  test::TTempDir FDir;
};

TEST_P(TProfileReaderTest, ReadsValue) {
  const std::string file = FDir / "settings.ini";
  test::WriteTextFile(file, GetParam().Content);
  EXPECT_EQ(ReadProfileString(file, "Service", GetParam().Key, kDefault), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TProfileReaderTest, ::testing::ValuesIn(kProfileCases),
                         [](const auto& AInfo) { return AInfo.param.Name; });

TEST(TProfileReaderFileTest, MissingFileGivesDefault) {
  test::TTempDir dir;
  EXPECT_EQ(ReadProfileString(dir / "none.ini", "Service", "Port", "8080"), "8080");
  EXPECT_EQ(ReadProfileString(dir.Path(), "Service", "Port", "8080"), "8080");  // a folder
}

TEST(TProfileReaderFileTest, ReadsTheFileAnewOnEachCall) {
  test::TTempDir dir;
  const std::string file = dir / "settings.ini";
  test::WriteTextFile(file, "[Service]\nHttps=false\n");
  EXPECT_EQ(ReadProfileString(file, "Service", "Https", ""), "false");
  test::WriteTextFile(file, "[Service]\nHttps=true\n");
  EXPECT_EQ(ReadProfileString(file, "Service", "Https", ""), "true");
}

}  // namespace
}  // namespace fb
