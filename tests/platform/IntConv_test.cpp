/*
 * Table-driven tests of TryStrToInt and StrToInt, both run over the same case table. It covers
 * decimal and hexadecimal forms, the 32-bit limits, leading blanks and malformed text. TryStrToInt
 * must leave its output alone on failure; StrToInt raises EConvertError with a message naming the
 * text.
 */
#include "platform/IntConv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/Errors.h"

namespace fb {
namespace {

struct TIntCase {
  std::string Text;
  // Every case is run through both functions, so a nullopt here means both must refuse the text.
  std::optional<int32_t> Expected;  // nullopt: not an integer
};

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Hex reads all 32 bits before the sign: "$80000000" is 2147483648 unsigned and becomes kMin,
// "$FFFFFFFF" becomes -1, and "-$10" is -16. "$100000000" needs 33 bits and is refused, while
// leading zeros do not count. Decimal "2147483648" is refused although it equals "$80000000" as
// bits.
const TIntCase kIntCases[] = {
    // Decimal.
    {"0", 0},
    {"8080", 8080},
    {"0012", 12},
    {"-5", -5},
    {"+7", 7},
    {"-1", -1},
    {"65601", 65601},
    {"2147483647", kMax},
    {"-2147483648", kMin},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    // Hexadecimal after "$", "x" or "0x", any case; the full 32 bits, sign applied afterwards.
    {"$1F90", 8080},
    {"$1f90", 8080},
    {"0x1F90", 8080},
    {"0X1F90", 8080},
    {"x41", 65},
    {"X41", 65},
    {"-$10", -16},
    {"+x10", 16},
    {"-0x10", -16},
    {"$7FFFFFFF", kMax},
    {"$80000000", kMin},
    {"$FFFFFFFF", -1},
    {"$00000000FFFFFFFF", -1},
    {"$100000000", std::nullopt},
    // Leading blanks are skipped; nothing may follow the digits.
    {" 12", 12},
    {"\t 12", 12},
    {"  -$A", -10},
    {"12 ", std::nullopt},
    {"12\n", std::nullopt},
    {"1 2", std::nullopt},
    {"- 5", std::nullopt},
    // Empty, bare signs and prefixes, and foreign characters.
    {"", std::nullopt},
    {" ", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"0x", std::nullopt},
    {"-$", std::nullopt},
    {"$-5", std::nullopt},
    {"--5", std::nullopt},
    {"abc", std::nullopt},
    {"1a", std::nullopt},
    {"$1G", std::nullopt},
    {"0x0x1", std::nullopt},
    {"1.0", std::nullopt},
};

class TIntConvTest : public ::testing::TestWithParam<TIntCase> {};

TEST_P(TIntConvTest, TryStrToIntReadsOrRefuses) {
  const TIntCase& c = GetParam();
  // Any write on failure would show as a changed sentinel.
  int32_t value = 4711;  // must stay untouched on failure
  const bool ok = TryStrToInt(c.Text, value);
  EXPECT_EQ(ok, c.Expected.has_value());
  EXPECT_EQ(value, c.Expected.value_or(4711));
}

TEST_P(TIntConvTest, StrToIntAgreesAndNamesTheTextOnFailure) {
  const TIntCase& c = GetParam();
  if (c.Expected) {
    EXPECT_EQ(StrToInt(c.Text), *c.Expected);
    return;
  }
  try {
    StrToInt(c.Text);
    ADD_FAILURE() << "no error for '" << c.Text << "'";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + c.Text + "' is not a valid integer value");
    // The class name must be EConvertError, and the message names the text even when it is empty.
    EXPECT_STREQ(ErrorClassName(e), "EConvertError");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TIntConvTest, ::testing::ValuesIn(kIntCases));

}  // namespace
}  // namespace fb
