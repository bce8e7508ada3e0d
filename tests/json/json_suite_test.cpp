// The JSONTestSuite parsing corpus: y_ files are standard JSON and must read and round-trip,
// n_ files are not, yet the lenient rules accept some of them (listed below with the rule that
// accepts each), i_ files may go either way. No file may crash or hang the reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json/Json.h"
#include "json/JsonCompare.h"
#include "support/TestPaths.h"

namespace fb {
namespace {

namespace fs = std::filesystem;

// The n_ files that the lenient reader accepts, and why.
const std::map<std::string, std::string> kAcceptedInvalid = {
    {"n_array_a_invalid_utf8.json", "bare word"},
    {"n_array_comma_after_close.json", "text after the first value is ignored"},
    {"n_array_extra_close.json", "text after the first value is ignored"},
    {"n_array_extra_comma.json", "\",\" before a closing bracket"},
    {"n_array_inner_array_no_comma.json", "bare word"},
    {"n_array_invalid_utf8.json", "bare word"},
    {"n_array_just_minus.json", "bare word"},
    {"n_array_number_and_comma.json", "\",\" before a closing bracket"},
    {"n_array_star_inside.json", "bare word"},
    {"n_incomplete_false.json", "bare word"},
    {"n_incomplete_null.json", "bare word"},
    {"n_incomplete_true.json", "bare word"},
    {"n_multidigit_number_then_00.json", "the text ends at the first zero byte"},
    {"n_number_++.json", "bare word"},
    {"n_number_+1.json", "bare word"},
    {"n_number_+Inf.json", "bare word"},
    {"n_number_-01.json", "bare word"},
    {"n_number_-1.0..json", "bare word"},
    {"n_number_-2..json", "bare word"},
    {"n_number_-NaN.json", "bare word"},
    {"n_number_.-1.json", "bare word"},
    {"n_number_.2e-3.json", "bare word"},
    {"n_number_0.1.2.json", "bare word"},
    {"n_number_0.3e+.json", "bare word"},
    {"n_number_0.3e.json", "bare word"},
    {"n_number_0.e1.json", "bare word"},
    {"n_number_0_capital_E+.json", "bare word"},
    {"n_number_0_capital_E.json", "bare word"},
    {"n_number_0e+.json", "bare word"},
    {"n_number_0e.json", "bare word"},
    {"n_number_1.0e+.json", "bare word"},
    {"n_number_1.0e-.json", "bare word"},
    {"n_number_1.0e.json", "bare word"},
    {"n_number_1eE2.json", "bare word"},
    {"n_number_2.e+3.json", "bare word"},
    {"n_number_2.e-3.json", "bare word"},
    {"n_number_2.e3.json", "bare word"},
    {"n_number_9.e+.json", "bare word"},
    {"n_number_Inf.json", "bare word"},
    {"n_number_NaN.json", "bare word"},
    {"n_number_U+FF11_fullwidth_digit_one.json", "bare word"},
    {"n_number_expression.json", "bare word"},
    {"n_number_hex_1_digit.json", "bare word"},
    {"n_number_hex_2_digits.json", "bare word"},
    {"n_number_infinity.json", "bare word"},
    {"n_number_invalid+-.json", "bare word"},
    {"n_number_invalid-negative-real.json", "bare word"},
    {"n_number_invalid-utf-8-in-bigger-int.json", "bare word"},
    {"n_number_invalid-utf-8-in-exponent.json", "bare word"},
    {"n_number_invalid-utf-8-in-int.json", "bare word"},
    {"n_number_minus_infinity.json", "bare word"},
    {"n_number_minus_sign_with_trailing_garbage.json", "bare word"},
    {"n_number_minus_space_1.json", "bare word"},
    {"n_number_neg_int_starting_with_zero.json", "bare word"},
    {"n_number_neg_real_without_int_part.json", "bare word"},
    {"n_number_neg_with_garbage_at_end.json", "bare word"},
    {"n_number_real_garbage_after_e.json", "bare word"},
    {"n_number_real_with_invalid_utf8_after_e.json", "bare word"},
    {"n_number_real_without_fractional_part.json", "bare word"},
    {"n_number_starting_with_dot.json", "bare word"},
    {"n_number_with_alpha.json", "bare word"},
    {"n_number_with_alpha_char.json", "bare word"},
    {"n_number_with_leading_zero.json", "bare word"},
    {"n_object_bad_value.json", "bare word"},
    {"n_object_bracket_key.json", "unquoted member name, up to the next \":\""},
    {"n_object_double_colon.json", "bare word"},
    {"n_object_key_with_single_quotes.json",
     "unquoted member name, up to the next \":\"; single quotes"},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json",
     "\",\" before a closing bracket"},
    {"n_object_missing_key.json", "unquoted member name, up to the next \":\""},
    {"n_object_non_string_key.json", "unquoted member name, up to the next \":\""},
    {"n_object_non_string_key_but_huge_number_instead.json",
     "unquoted member name, up to the next \":\""},
    {"n_object_repeated_null_null.json", "unquoted member name, up to the next \":\""},
    {"n_object_single_quote.json", "single quotes"},
    {"n_object_trailing_comma.json", "\",\" before a closing bracket"},
    {"n_object_trailing_comment.json", "comments count as whitespace"},
    {"n_object_trailing_comment_slash_open.json", "comments count as whitespace"},
    {"n_object_two_commas_in_a_row.json", "unquoted member name, up to the next \":\""},
    {"n_object_unquoted_key.json", "unquoted member name, up to the next \":\""},
    {"n_object_with_trailing_garbage.json", "text after the first value is ignored"},
    {"n_single_space.json", "empty text reads as the empty string"},
    {"n_string_accentuated_char_no_quotes.json", "bare word"},
    {"n_string_leading_uescaped_thinspace.json", "bare word"},
    {"n_string_no_quotes_with_bad_escape.json", "bare word"},
    {"n_string_single_quote.json", "single quotes"},
    {"n_string_single_string_no_double_quotes.json", "bare word"},
    {"n_string_unescaped_newline.json", "raw control characters inside strings"},
    {"n_string_unescaped_tab.json", "raw control characters inside strings"},
    {"n_string_with_trailing_garbage.json", "text after the first value is ignored"},
    {"n_structure_U+2060_word_joined.json", "bare word"},
    {"n_structure_UTF8_BOM_no_data.json", "bare word"},
    {"n_structure_angle_bracket_..json", "bare word"},
    {"n_structure_angle_bracket_null.json", "bare word"},
    {"n_structure_array_trailing_garbage.json", "text after the first value is ignored"},
    {"n_structure_array_with_extra_array_close.json", "text after the first value is ignored"},
    {"n_structure_ascii-unicode-identifier.json", "bare word"},
    {"n_structure_capitalized_True.json", "bare word"},
    {"n_structure_close_unopened_array.json", "text after the first value is ignored"},
    {"n_structure_double_array.json", "text after the first value is ignored"},
    {"n_structure_end_array.json", "bare word"},
    {"n_structure_incomplete_UTF8_BOM.json", "bare word"},
    {"n_structure_lone-invalid-utf-8.json", "bare word"},
    {"n_structure_no_data.json", "empty text reads as the empty string"},
    {"n_structure_number_with_trailing_garbage.json", "bare word"},
    {"n_structure_object_followed_by_closing_object.json", "text after the first value is ignored"},
    {"n_structure_object_with_comment.json", "comments count as whitespace"},
    {"n_structure_object_with_trailing_garbage.json", "text after the first value is ignored"},
    {"n_structure_single_eacute.json", "bare word"},
    {"n_structure_single_star.json", "bare word"},
    {"n_structure_trailing_#.json", "text after the first value is ignored"},
    {"n_structure_uescaped_LF_before_string.json", "bare word"},
    {"n_structure_unicode-identifier.json", "bare word"},
    {"n_structure_whitespace_U+2060_word_joiner.json", "bare word"},
    {"n_structure_whitespace_formfeed.json", "bare word"},
};

// One corpus file: its file name, which the tests use as the key into kAcceptedInvalid and in
// failure messages, and its raw bytes.
struct TCorpusFile {
  std::string Name;
  std::string Text;
};

// Lists JSONTestSuite/test_parsing under the test data directory and keeps the files whose names
// start with APrefix, each read whole. Results are sorted by name because directory_iterator gives
// no fixed order. A missing directory makes directory_iterator throw, so the test fails instead of
// passing over an empty list.
std::vector<TCorpusFile> CorpusFiles(std::string_view APrefix) {
  std::vector<TCorpusFile> files;
  const fs::path dir = fs::path(test::TestDataDir()) / "JSONTestSuite" / "test_parsing";
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can only match at the start, so this is a starts-with test:
    // "n_number_0e.json" gives 0 for "n_" and npos for "y_".
    if (name.rfind(APrefix, 0) != 0) {
      continue;
    }
    // Binary mode and a copy through rdbuf keep every byte, including zero bytes and CR
    // characters, which several corpus files depend on.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files.push_back({name, text.str()});
  }
  std::sort(files.begin(), files.end(),
            [](const auto& A, const auto& B) { return A.Name < B.Name; });
  return files;
}

// Writes a document, checks that the text is pure ASCII and reads back as the same document.
void ExpectRoundTrip(const std::string& AName, const TJson& ADoc) {
  const std::string written = JsonWrite(*ADoc);
  // Every written byte must lie between 0x20 and 0x7F. A byte of 0x80 or above fails whether char
  // is signed or unsigned: negative values fail the lower bound, large ones the upper. Raw tabs
  // and newlines fail too, so the writer must escape them.
  EXPECT_TRUE(
      std::all_of(written.begin(), written.end(), [](char c) { return c >= 0x20 && c <= 0x7F; }))
      << AName << " written as " << written;
  // An ASSERT in this void helper returns only from the helper, so the calling loop goes on to the
  // next file.
  const TJson again = JsonParse(written);
  ASSERT_TRUE(again) << AName << " written as " << written;
  // The document is compared with the one read back, not the text with itself, so the original
  // file's spacing and escapes don't matter.
  EXPECT_TRUE(test::JsonEqual(*ADoc, *again))
      << AName << " written as " << written << " reads back as " << JsonWrite(*again);
}

// Every y_ file must be read, and the ASSERT ends the test at the first one that isn't. The fixed
// count of 95 keeps a missing or partly copied corpus from passing with too few files.
TEST(JsonSuite, ReadsEveryValidFileAndWritesItBack) {
  const auto files = CorpusFiles("y_");
  ASSERT_EQ(files.size(), 95u);
  for (const auto& file : files) {
    const TJson doc = JsonParse(file.Text);
    ASSERT_TRUE(doc) << file.Name;
    ExpectRoundTrip(file.Name, doc);
  }
}

// The n_ outcomes are gathered into one message, each file marked accepted or rejected, so a
// single run reports every file that disagrees with kAcceptedInvalid. The count of 188 guards the
// corpus the same way as the y_ test.
TEST(JsonSuite, RejectsTheInvalidFilesExceptThoseTheLenientRulesAccept) {
  const auto files = CorpusFiles("n_");
  ASSERT_EQ(files.size(), 188u);
  std::string unexpected;
  for (const auto& file : files) {
    const TJson doc = JsonParse(file.Text);
    const bool listed = kAcceptedInvalid.count(file.Name) > 0;
    // An accepted invalid file must still write out and read back the same, whatever rule let it
    // in.
    if (doc) {
      ExpectRoundTrip(file.Name, doc);
    }
    // The mismatch is reported in both directions: accepted but not listed, or listed but
    // rejected.
    if ((doc != nullptr) != listed) {
      unexpected += "\n  " + file.Name + (doc ? " accepted as " + JsonWrite(*doc) : " rejected");
    }
  }
  EXPECT_TRUE(unexpected.empty()) << unexpected;
  // The reverse check makes sure every listed name exists in the corpus, so a misspelt or stale
  // entry in kAcceptedInvalid fails instead of sitting there unnoticed.
  for (const auto& [name, rule] : kAcceptedInvalid) {
    EXPECT_TRUE(
        std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.Name == name; }))
        << name << " is listed but not in the corpus";
  }
}

// Either outcome is allowed for the 35 i_ files. Only an accepted file is checked, by the round
// trip, and the test passes as long as reading returns.
TEST(JsonSuite, ReadsOrRejectsTheOpenFilesWithoutHarm) {
  const auto files = CorpusFiles("i_");
  ASSERT_EQ(files.size(), 35u);
  for (const auto& file : files) {
    if (const TJson doc = JsonParse(file.Text)) {
      ExpectRoundTrip(file.Name, doc);
    }
  }
}

// Reads AText from a buffer of exactly its size, so that a sanitizer sees any read past its end.
TJson ParseExact(std::string_view AText) {
  // The buffer holds exactly AText.size() bytes with no terminator after them, so any read one
  // past the end falls outside the allocation. For an empty text this is a zero-length array.
  const auto buffer = std::make_unique<char[]>(AText.size());
  std::copy(AText.begin(), AText.end(), buffer.get());
  return JsonParse(std::string_view(buffer.get(), AText.size()));
}

TEST(JsonSuite, EveryPrefixAndMutationOfTheCorpusReadsOrFailsCleanly) {
  // Each prefix ends the text in another place; each mutation puts a character that matters to
  // the reader at each position. Whatever is accepted must write text that reads back the same.
  const char kMutations[] = {'"', '\'', '\\', '/',  '*',  '[',    ']',    '{',    '}',
                             ',', ':',  'u',  '\n', '\0', '\x80', '\xc3', '\xef', '\xff'};
  size_t accepted = 0, rejected = 0;
  // A rejection is only counted. An acceptance must write text that reads back equal. ASSERT
  // inside the lambda returns from the lambda only, so the loops carry on.
  auto check = [&](const std::string& AName, std::string_view AText) {
    const TJson doc = ParseExact(AText);
    if (!doc) {
      ++rejected;
      return;
    }
    ++accepted;
    // The written text is read back through plain JsonParse, because only the first read of each
    // input needs the exact-size buffer.
    const TJson again = JsonParse(JsonWrite(*doc));
    ASSERT_TRUE(again) << AName << ": " << JsonWrite(*doc);
    ASSERT_TRUE(test::JsonEqual(*doc, *again)) << AName << ": " << JsonWrite(*doc);
  };
  // CorpusFiles(prefix) returns a temporary vector, and the range-for keeps it alive for the whole
  // loop, so the string_view built from file.Text below stays valid.
  for (const std::string prefix : {"y_", "n_", "i_"}) {
    for (const auto& file : CorpusFiles(prefix)) {
      // The first bytes hold every construct of the small files; long ones repeat themselves.
      const std::string_view text = std::string_view(file.Text).substr(0, 100);
      // Lengths run from 0 through text.size() inclusive, so the empty text and the whole prefix
      // are both tried: a 100-byte view gives 101 calls.
      for (size_t length = 0; length <= text.size(); ++length) {
        check(file.Name, text.substr(0, length));
      }
      std::string mutated(text);
      for (size_t i = 0; i < mutated.size(); ++i) {
        const char original = mutated[i];
        // Each of the 18 mutation characters is placed at this position, so a 100-byte prefix
        // gives 1800 mutated reads on top of its 101 prefixes.
        for (const char c : kMutations) {
          mutated[i] = c;
          check(file.Name, mutated);
        }
        // Restoring the byte keeps exactly one position different from the file at a time.
        mutated[i] = original;
      }
    }
  }
  // Both outcomes occur, so the checks above ran on real documents.
  EXPECT_GT(accepted, 1000u);
  // Without these lower bounds, a reader that rejected everything would pass every round-trip
  // check above.
  EXPECT_GT(rejected, 1000u);
}

}  // namespace
}  // namespace fb
