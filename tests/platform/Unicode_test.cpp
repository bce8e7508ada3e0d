/*
 * Checks conversion between UTF-8 and UTF-16 and the helpers beneath it. Valid texts must convert
 * both ways unchanged. Invalid UTF-8 and unpaired UTF-16 surrogates must turn into U+FFFD, one for
 * each maximal invalid subpart. DecodeUtf8Char is tested alone, one sequence at a time with a
 * limit on how far it may read, and the surrogate tests probe the edges of their ranges. Two round
 * trips, over every scalar value and over a large mixed text, check that nothing is lost at scale.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fb {
namespace {

// Name becomes the test's parameter name through the generators below, so it must stay unique
// within its suite and use only letters, digits and underscores.
struct TUtf8Case {
  std::string Name;
  std::string Utf8;
  std::u16string Utf16;
};

// Valid texts convert both ways; the boundaries of each encoded length are included.
const TUtf8Case kValidCases[] = {
    {"Empty", "", u""},
    {"Ascii", "Hello, world", u"Hello, world"},
    {"Nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"TwoBytes", "h\xC3\xA9llo", u"h\u00E9llo"},
    {"Limits1And2", "\x7F\xC2\x80\xDF\xBF", u"\u007F\u0080\u07FF"},
    {"Limits3", "\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
    {"Euro", "\xE2\x82\xAC", u"\u20AC"},
    {"BeforeAndAfterSurrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
    {"Supplementary", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"Limits4", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
    {"AsciiRunsAroundOthers", "abcdefghijkl\xC3\xA9mnopqrstuvwxyz0123\xF0\x9F\x98\x80xyz",
     u"abcdefghijkl\u00E9mnopqrstuvwxyz0123\U0001F600xyz"},
};

class TUnicodeValidTest : public ::testing::TestWithParam<TUtf8Case> {};

// Checking both directions makes every valid case a round trip.
TEST_P(TUnicodeValidTest, ConvertsBothWays) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().Utf8), GetParam().Utf16);
  EXPECT_EQ(Utf16ToUtf8(GetParam().Utf16), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, TUnicodeValidTest, ::testing::ValuesIn(kValidCases),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// Each maximal invalid subpart becomes one U+FFFD; a byte that breaks a sequence starts anew.
const TUtf8Case kInvalidUtf8Cases[] = {
    {"LoneContinuation", "\x80", u"\uFFFD"},
    {"InvalidByteInText",
     "a\xFF"
     "b",
     u"a\uFFFDb"},
    {"NeverValidLeads", "\xC0\xC1\xF5\xFE", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"Overlong2", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"Overlong3", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"Overlong4", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"AboveU10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"TruncatedAtEnd3", "x\xE2\x82", u"x\uFFFD"},
    {"TruncatedAtEnd4", "\xF0\x9F\x98", u"\uFFFD"},
    {"TruncatedBeforeAscii",
     "\xE2\x82"
     "A",
     u"\uFFFDA"},
    {"TruncatedBeforeLead", "\xE2\xC3\xA9", u"\uFFFD\u00E9"},
    {"AfterAsciiRun", "abcdefgh\x80ijklmnop", u"abcdefgh\uFFFDijklmnop"},
};

class TUnicodeInvalidTest : public ::testing::TestWithParam<TUtf8Case> {};

// Only the UTF-8 to UTF-16 direction is checked. The replacement loses the original bytes, so
// converting back would give EF BF BD for each U+FFFD, not the input.
TEST_P(TUnicodeInvalidTest, ReplacesInvalidSequences) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().Utf8), GetParam().Utf16);
}

INSTANTIATE_TEST_SUITE_P(Cases, TUnicodeInvalidTest, ::testing::ValuesIn(kInvalidUtf8Cases),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// One sequence at a time, as the JSON reader decodes: its code point and the bytes it took, the
// maximal invalid subpart for an invalid one.
TEST(TUnicodeDecodeChar, TakesOneSequenceOrItsMaximalInvalidSubpart) {
  // Available lets a case cut a sequence short without shortening Bytes, and Length is the count
  // of bytes the decoder took.
  const struct {
    std::string Bytes;
    size_t Available;  // the bytes before the end given to the decoder
    char32_t CodePoint;
    size_t Length;
  } cases[] = {
      {"Ab", 2, U'A', 1},
      {"\xC3\xA9x", 3, 0xE9, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\x80", 1, 0xFFFD, 1},
      {"\xC0\xAF", 2, 0xFFFD, 1},
      {"\xE0\x9F\xBF", 3, 0xFFFD, 1},      // overlong
      {"\xED\xA0\x80", 3, 0xFFFD, 1},      // a surrogate
      {"\xF4\x90\x80\x80", 4, 0xFFFD, 1},  // above U+10FFFF
      {"\xF0\x9F\x98"
       "A",
       4, 0xFFFD, 3},
      {"\xE2\xC3\xA9", 3, 0xFFFD, 1},
      {"\xE2\x82\xAC", 2, 0xFFFD, 2},  // the end comes first
      {"\xF0\x9F\x98\x80", 1, 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    // The end pointer is data + Available. So "\xE2\x82\xAC" with Available 2 stops before its
    // last byte: the two bytes are a valid prefix, and the result is U+FFFD with Length 2. In
    // "\xE2\xC3\xA9", C3 is no continuation byte, so only E2 is taken (Length 1).
    const TUtf8Char decoded = DecodeUtf8Char(c.Bytes.data(), c.Bytes.data() + c.Available);
    EXPECT_EQ(decoded.CodePoint, c.CodePoint) << testing::PrintToString(c.Bytes);
    EXPECT_EQ(decoded.Length, c.Length) << testing::PrintToString(c.Bytes);
  }
}

TEST(TUnicodeSurrogates, HighAndLowHalvesAndNothingAround) {
  const struct {
    uint32_t Code;
    bool High;
    bool Low;
  } cases[] = {
      {0x0000, false, false}, {0xD7FF, false, false}, {0xD800, true, false},
      {0xDBFF, true, false},  {0xDC00, false, true},  {0xDFFF, false, true},
      {0xE000, false, false}, {0xFFFD, false, false}, {0x1D800, false, false},
  };
  // 0x1D800 has D800 in its low 16 bits and must still count as no surrogate.
  for (const auto& c : cases) {
    EXPECT_EQ(IsHighSurrogate(c.Code), c.High) << std::hex << c.Code;
    EXPECT_EQ(IsLowSurrogate(c.Code), c.Low) << std::hex << c.Code;
    EXPECT_EQ(IsSurrogate(c.Code), c.High || c.Low) << std::hex << c.Code;
  }
}

// Same shape as TUtf8Case with the fields swapped, since UTF-16 is the input here.
struct TUtf16Case {
  std::string Name;
  std::u16string Utf16;
  std::string Utf8;
};

// Each unpaired half becomes U+FFFD, three bytes in UTF-8. A high half just before a valid pair
// leaves the pair whole. A low half before a high one forms no pair.
const TUtf16Case kLoneSurrogateCases[] = {
    {"High", u"\xD800", "\xEF\xBF\xBD"},
    {"LowInText",
     u"a\xDC00"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"HighAtEndAfterAscii", u"abcdefgh\xDBFF", "abcdefgh\xEF\xBF\xBD"},
    {"HighBeforePair", u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {"Reversed", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class TUnicodeLoneSurrogateTest : public ::testing::TestWithParam<TUtf16Case> {};

TEST_P(TUnicodeLoneSurrogateTest, BecomesReplacementCharacter) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().Utf16), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, TUnicodeLoneSurrogateTest, ::testing::ValuesIn(kLoneSurrogateCases),
                         [](const auto& AInfo) { return AInfo.param.Name; });

TEST(TUnicodeRoundTrip, EveryCodePoint) {
  std::u16string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogate code points are no scalar values and cannot stand alone in valid UTF-16, so they
    // are left out.
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    if (c < 0x10000) {
      all += static_cast<char16_t>(c);
    } else {
      // For U+1F600: 0x1F600 − 0x10000 = 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its low
      // ten bits, 0x200, give 0xDE00.
      all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  // The three-byte count is U+0800..U+FFFF less the 2048 surrogates: 63488 − 2048 = 61440.
  const std::string utf8 = Utf16ToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte characters.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_EQ(Utf8ToUtf16(utf8), all);
}

TEST(TUnicodeRoundTrip, LargeMixedText) {
  std::string utf8;
  for (int i = 0; i < 100000; ++i) {
    utf8 += "line ";
    utf8 += std::to_string(i);
    utf8 += (i % 7 == 0) ? "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n" : "\r\n";
  }
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  // No U+FFFD may appear, since every sequence in the input is valid.
  EXPECT_EQ(utf16.find(u'\uFFFD'), std::u16string::npos);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

}  // namespace
}  // namespace fb
