// Password hashes of the settings file and the constant-time comparison.

#include "access/PasswordHash.h"

#include <gtest/gtest.h>

#include <string>

namespace fb {
namespace {

// Few iterations: the tests check the form and the matching, not the cost.
constexpr int kFast = 1000;

// Two hashes of one password with the same iteration count must differ, which can only come from
// the salt.
TEST(PasswordHash, HasTheDocumentedFormAndAFreshSaltEachTime) {
  const std::string first = MakePasswordHash("s3cret", kFast);
  const std::string second = MakePasswordHash("s3cret", kFast);
  EXPECT_NE(first, second);
  for (const std::string& hash : {first, second}) {
    // pbkdf2-sha256$1000$<16 bytes: 24 Base64 characters>$<32 bytes: 44 characters>
    ASSERT_TRUE(hash.starts_with("pbkdf2-sha256$1000$")) << hash;
    // The prefix is 19 characters: 13 for the scheme name, a dollar, four digits and a dollar.
    const std::string rest = hash.substr(19);
    // Padded Base64 turns 16 bytes into ceil(16/3)=6 groups of four, 24 characters, and 32 bytes
    // into 11 groups, 44 characters.
    ASSERT_EQ(rest.size(), 24u + 1u + 44u) << hash;
    EXPECT_EQ(rest[24], '$');
    EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  }
  // Without a count the hash uses 200000 iterations, and a count of zero throws.
  EXPECT_TRUE(MakePasswordHash("x").starts_with("pbkdf2-sha256$200000$"));
  EXPECT_THROW(MakePasswordHash("x", 0), EPasswordHashError);
}

TEST(PasswordHash, MatchesOnlyTheRightPassword) {
  const std::string hash = MakePasswordHash("s3cret:with colon", kFast);
  EXPECT_TRUE(PasswordMatches("s3cret:with colon", hash));
  EXPECT_TRUE(PasswordMatches("s3cret:with colon", hash));  // remembered
  // Empty, a prefix, a trailing space and a change of case each fail, so the whole text must match
  // byte for byte.
  for (const char* wrong : {"", "s3cret", "s3cret:with colon ", "S3cret:with colon"}) {
    EXPECT_FALSE(PasswordMatches(wrong, hash)) << wrong;
  }
  // A hash written by hand in the documented form: the published PBKDF2-HMAC-SHA256 vector for
  // P=password, S=salt, c=4096, 32 bytes (c5e478d5...).
  EXPECT_TRUE(PasswordMatches(
      "password", "pbkdf2-sha256$4096$c2FsdA==$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o="));
  EXPECT_FALSE(PasswordMatches(
      "passwore", "pbkdf2-sha256$4096$c2FsdA==$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o="))
      << "a neighbouring password";
}

TEST(PasswordHash, TextThatIsNoHashMatchesNothing) {
  const std::string good = MakePasswordHash("pw", kFast);
  // The scheme name ends at the first dollar, index 13, so this keeps the three fields after it
  // with their dollars.
  const std::string fields = good.substr(good.find('$'));  // "$1000$salt$key"
  // The cases are no dollar at all, a scheme named otherwise or in other case, counts of zero,
  // negative, non-numeric or 99999999 spliced before the salt, a fourth field, no key field, an
  // empty key and an empty salt.
  const std::string cases[] = {
      "",
      "pw",
      "pbkdf2-sha1" + fields,
      "PBKDF2-SHA256" + fields,
      "pbkdf2-sha256$0" + good.substr(good.find('$', 15)),
      "pbkdf2-sha256$-5" + good.substr(good.find('$', 15)),
      "pbkdf2-sha256$abc" + good.substr(good.find('$', 15)),
      "pbkdf2-sha256$99999999" + good.substr(good.find('$', 15)),
      good + "$extra",
      good.substr(0, good.rfind('$')),
      good.substr(0, good.rfind('$') + 1),
      "pbkdf2-sha256$1000$$" + good.substr(good.rfind('$') + 1),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(PasswordMatches("pw", text)) << text;
  }
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  struct TCase {
    std::string A;
    std::string B;
    bool Equal;
  };
  const TCase cases[] = {
      {"", "", true},         {"anna", "anna", true},   {"anna", "Anna", false},
      {"anna", "ann", false}, {"anna", "anna ", false}, {std::string("a\0b", 3), "a", false},
  };
  for (const auto& test : cases) {
    // The text with a NUL inside is three bytes long, so it must differ from "a" even though both
    // begin with the same byte.
    EXPECT_EQ(ConstantTimeEqual(test.A, test.B), test.Equal) << test.A << " / " << test.B;
  }
}

}  // namespace
}  // namespace fb
