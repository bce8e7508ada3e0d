/*
 * Tests TCodePage for the single-byte Windows pages: which page numbers are supported, how single
 * bytes decode and encode, how characters a page lacks are encoded, that all 256 bytes of each
 * page round-trip, and the process-wide ANSI page setting. Get never fails: any number it does not
 * know gives the 1252 page.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace fb {
namespace {

// The pages IsSupported must accept; the round-trip test walks the same list.
const int kSupported[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

TEST(TCodePageTest, KnowsExactlyTheSingleByteWindowsPages) {
  for (const int number : kSupported) {
    EXPECT_TRUE(TCodePage::IsSupported(number)) << number;
    EXPECT_EQ(TCodePage::Get(number).Number(), number);
  }
  // Neighbours of supported numbers, 0, a negated page and other encodings are each refused, yet
  // Get still hands back a usable page, numbered 1252.
  for (const int number : {0, 437, 850, 875, 1249, 1259, 28591, 65001, -1252}) {
    EXPECT_FALSE(TCodePage::IsSupported(number)) << number;
    EXPECT_EQ(TCodePage::Get(number).Number(), 1252) << number;
  }
}

// One byte of one page and the UTF-16 unit it decodes to; encoding that unit must give back the
// same byte.
struct TCharCase {
  int Page;
  unsigned char Byte;
  char16_t Char;
};

// Known characters of several pages, and bytes the page leaves undefined (same code point).
const TCharCase kCharCases[] = {
    {1252, 0x41, u'A'},      {1252, 0x80, u'\u20AC'}, {1252, 0x9F, u'\u0178'},
    {1252, 0xE9, u'\u00E9'}, {1252, 0x81, u'\u0081'}, {1252, 0x8D, u'\u008D'},
    {1251, 0xC0, u'\u0410'}, {1251, 0xFF, u'\u044F'}, {1251, 0x88, u'\u20AC'},
    {1251, 0x98, u'\u0098'}, {1250, 0x8A, u'\u0160'}, {1250, 0x81, u'\u0081'},
    {1253, 0xC1, u'\u0391'}, {1254, 0xD0, u'\u011E'}, {1255, 0xE0, u'\u05D0'},
    {1256, 0xC7, u'\u0627'}, {1257, 0xE6, u'\u0119'}, {1258, 0xD2, u'\u0309'},
    {874, 0xA1, u'\u0E01'},  {874, 0xDB, u'\u00DB'},
};

class TCodePageCharTest : public ::testing::TestWithParam<TCharCase> {};

TEST_P(TCodePageCharTest, DecodesAndEncodes) {
  const TCharCase& c = GetParam();
  const TCodePage& page = TCodePage::Get(c.Page);
  // DecodeChar, Decode and Encode are each checked, so the single-byte path and the string paths
  // must agree.
  EXPECT_EQ(page.DecodeChar(c.Byte), c.Char);
  const std::string byte(1, static_cast<char>(c.Byte));
  EXPECT_EQ(page.Decode(byte), std::u16string(1, c.Char));
  EXPECT_EQ(page.Encode(std::u16string(1, c.Char)), byte);
}

INSTANTIATE_TEST_SUITE_P(Cases, TCodePageCharTest, ::testing::ValuesIn(kCharCases));

struct TEncodeCase {
  int Page;
  std::u16string Text;
  std::string Expected;
};

const TEncodeCase kEncodeCases[] = {
    {1252, u"", ""},
    {1252, std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {1252, u"caf\u00E9 \u20AC5",
     "caf\xE9 \x80"
     "5"},
    {1252, u"\u0416", "?"},            // Cyrillic is not in 1252
    {1251, u"\u0416\u00E9", "\xC6?"},  // é is not in 1251
    {1252, u"a\U0001F600b", "a?b"},    // a surrogate pair is one missing character
    {1252,
     u"a\xD800"
     "b\xDC00",
     "a?b?"},  // lone surrogates
    {1252, u"\u0100\uFFFD\uFFFF", "???"},
    {874, u"\u0E01\u00E9", "\xA1?"},
};

class TCodePageEncodeTest : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(TCodePageEncodeTest, WritesQuestionMarkForMissingCharacters) {
  const TEncodeCase& c = GetParam();
  EXPECT_EQ(TCodePage::Get(c.Page).Encode(c.Text), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TCodePageEncodeTest, ::testing::ValuesIn(kEncodeCases));

// Decoding the bytes 0 to 255 must give 256 distinct units, with bytes below 128 decoding to
// themselves, and encoding them must give back the same 256 bytes. No two bytes may share a
// character, bytes the page leaves undefined included.
TEST(TCodePageTest, EveryByteOfEveryPageRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  for (const int number : kSupported) {
    const TCodePage& page = TCodePage::Get(number);
    const std::u16string text = page.Decode(bytes);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(std::set<char16_t>(text.begin(), text.end()).size(), 256u)
        << number << ": two bytes share a character";
    for (int i = 0; i < 128; ++i)
      EXPECT_EQ(text[i], i) << number << ": ASCII differs";
    EXPECT_EQ(page.Encode(text), bytes) << number;
  }
}

// Changes global state: the starting page is saved and set again at the end. Only EXPECT is used,
// so a failed check does not skip that restore. 65001 is not a supported page, so AnsiCodePage
// reports 1252.
TEST(TCodePageTest, AnsiCodePageFollowsTheSettingAndFallsBackTo1252) {
  const int original = AnsiCodePage().Number();
  SetAnsiCodePage(1251);
  EXPECT_EQ(AnsiCodePage().Number(), 1251);
  EXPECT_EQ(AnsiCodePage().Encode(u"\u0416"), "\xC6");
  SetAnsiCodePage(65001);
  EXPECT_EQ(AnsiCodePage().Number(), 1252);
  SetAnsiCodePage(original);
}

}  // namespace
}  // namespace fb
