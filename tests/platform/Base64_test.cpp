/*
 * Tests DecodeBase64 against a table of fixed inputs and against a local encoder. The table pins
 * padded and unpadded tails, skipping of characters outside the alphabet, and leftover single
 * characters that yield nothing. The round trip feeds all 256 byte values, cut to three lengths,
 * each encoded with and without '=' padding.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace fb {
namespace {

struct TBase64Case {
  std::string Text;
  std::string Expected;
};

const TBase64Case kBase64Cases[] = {
    {"", ""},
    {"dXNlcjpwYXNz", "user:pass"},
    {"Og==", ":"},
    {"Og", ":"},
    {"YQ==", "a"},
    {"YQ", "a"},
    {"YWI=", "ab"},
    {"YWI", "ab"},
    {"YWJj", "abc"},
    {"/+/A", "\xFF\xEF\xC0"},
    {"AAAA", std::string(3, '\0')},
    // Characters outside the alphabet are skipped wherever they stand.
    {"dXNl\r\ncjpw YXNz", "user:pass"},
    {"\tdXNlcjpwYXNz\n", "user:pass"},
    {"=Y=Q=", "a"},
    {"YW\xC3\xA9Jj", "abc"},
    {"Y\x80\xFFQ", "a"},
    {"-_.*", ""},
    // A lone sixth of a byte group carries no whole byte.
    {"Y", ""},
    {"YWJjZ", "abc"},
};

class TBase64Test : public ::testing::TestWithParam<TBase64Case> {};

TEST_P(TBase64Test, Decodes) {
  EXPECT_EQ(DecodeBase64(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TBase64Test, ::testing::ValuesIn(kBase64Cases));

// A plain encoder to check the decoder against every byte value and every padding length.
std::string EncodeBase64(const std::string& ABytes, bool APadded) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  for (size_t i = 0; i < ABytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(ABytes[i]) << 16;
    // Bytes in this group, 1 to 3; only the last group can be short.
    const size_t count = std::min<size_t>(3, ABytes.size() - i);
    if (count > 1)
      group |= static_cast<unsigned char>(ABytes[i + 1]) << 8;
    if (count > 2)
      group |= static_cast<unsigned char>(ABytes[i + 2]);
    for (size_t k = 0; k < 4; ++k) {
      // A group of count bytes needs count + 1 characters: "a" (0x61) makes group 0x610000, whose
      // k = 0 and 1 give 24 "Y" and 16 "Q", then "==" when padded.
      if (k <= count) {
        result += kAlphabet[(group >> (18 - 6 * k)) & 0x3F];
      } else if (APadded) {
        result += '=';
      }
    }
  }
  return result;
}

TEST(TBase64RoundTrip, EveryByteValueWithEachTailLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  // Lengths 256, 255 and 254 leave 1, 0 and 2 bytes in the last group.
  for (size_t cut = 0; cut < 3; ++cut) {
    const std::string input = bytes.substr(0, bytes.size() - cut);
    for (const bool padded : {true, false}) {
      EXPECT_EQ(DecodeBase64(EncodeBase64(input, padded)), input)
          << "length " << input.size() << (padded ? " padded" : " unpadded");
    }
  }
}

}  // namespace
}  // namespace fb
