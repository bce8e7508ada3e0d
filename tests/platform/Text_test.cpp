// The shared text helpers that the request path uses for every answer and log line.

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace fb {
namespace {

TEST(TextTest, AppendZeroPaddedWritesAtLeastTheWidth) {
  const struct {
    std::uint64_t Number;
    int Width;
    std::string_view Written;
  } cases[] = {
      {0, 1, "0"},
      {0, 3, "000"},
      {7, 2, "07"},
      {42, 0, "42"},
      {123, 2, "123"},
      {5, 4, "0005"},
      {2026, 4, "2026"},
      {65535, 1, "65535"},
      {std::numeric_limits<std::uint64_t>::max(), 1, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::string text = "x";
    AppendZeroPadded(text, c.Number, c.Width);
    EXPECT_EQ(text, "x" + std::string(c.Written)) << c.Number << " width " << c.Width;
  }
}

TEST(TextTest, AppendSignedZeroPaddedGivesTheSignOneOfThePlaces) {
  const struct {
    std::int64_t Number;
    int Width;
    std::string_view Written;
  } cases[] = {
      {2026, 4, "2026"},   {-5, 4, "-005"},
      {-2026, 4, "-2026"}, {-1, 1, "-1"},
      {0, 4, "0000"},      {std::numeric_limits<std::int64_t>::min(), 1, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::string text = "x";
    AppendSignedZeroPadded(text, c.Number, c.Width);
    EXPECT_EQ(text, "x" + std::string(c.Written)) << c.Number << " width " << c.Width;
  }
}

}  // namespace
}  // namespace fb
