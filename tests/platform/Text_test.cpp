// The shared text helpers that the request path uses for every answer and log line.

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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

TEST(TextTest, ListItemsTrimsEachItemAndDropsEmptyOnes) {
  using TItems = std::vector<std::string_view>;
  const struct {
    std::string_view List;
    char Separator;
    TItems Items;
  } cases[] = {
      {"", ',', {}},
      {" ", ',', {}},
      {",", ',', {}},
      {" , ,\t,", ',', {}},
      {"a", ',', {"a"}},
      {"a,", ',', {"a"}},                         // a trailing separator adds nothing
      {",a", ',', {"a"}},                         // nor a leading one
      {"a,,b", ',', {"a", "b"}},                  // an empty item is left out
      {" a , b\t,\r\nc ", ',', {"a", "b", "c"}},  // blanks and control characters around go
      {"a b,c", ',', {"a b", "c"}},               // those inside stay
      {"\x7f,a", ',', {"\x7f", "a"}},             // code 127 is no control character here
      {"a;b,c", ',', {"a;b", "c"}},               // only the separator splits
      {"a;b,c", ';', {"a", "b,c"}},
      {" /srv/in ; ;C:\\In;", ';', {"/srv/in", "C:\\In"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ListItems(c.List, c.Separator), c.Items) << "\"" << c.List << "\" " << c.Separator;
}

}  // namespace
}  // namespace fb
