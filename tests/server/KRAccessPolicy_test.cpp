// The origin list of the settings file's access policy.

#include "server/KRAccessPolicy.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The list is split at commas, and each entry is trimmed and compared with the whole origin. "*"
// allows any origin and letter case is ignored, while a different port, a different scheme or a
// longer host is refused. "null" matches only an entry reading "null", and empty entries, as in ""
// or ",,", match nothing, not even an empty origin.
TEST(OriginInList, ComparesEachEntryWhole) {
  struct TCase {
    const char* Origin;
    const char* List;
    bool Allowed;
  };
  const TCase cases[] = {
      {"https://shop.example", "*", true},
      {"https://shop.example", "https://shop.example", true},
      {"https://shop.example", " http://a.example , https://shop.example ", true},
      {"https://SHOP.example", "https://shop.example", true},
      {"https://shop.example", "https://shop.example:8443", false},
      {"https://shop.example.evil", "https://shop.example", false},
      {"http://shop.example", "https://shop.example", false},
      {"null", "https://shop.example", false},
      {"null", "null", true},
      {"https://shop.example", "", false},
      {"https://shop.example", ",,", false},
      {"", "https://shop.example,", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(OriginInList(test.Origin, test.List), test.Allowed)
        << test.Origin << " in " << test.List;
  }
}

}  // namespace
}  // namespace fb
