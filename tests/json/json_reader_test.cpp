#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/Json.h"
#include "json/JsonCompare.h"

namespace fb {
namespace {

using namespace std::string_literals;

struct TReadCase {
  std::string Text;     // the UTF-8 input
  std::string Written;  // what the document reads as, written back with escaping
};

// Standard JSON, compact and with whitespace.
const TReadCase kStandardCases[] = {
    {R"({"a":"x"})", R"({"a":"x"})"},
    {" {\r\n\t\"a\" : [ 1 , 2.5 , -3 , true , false , null , { } , [ ] ] } ",
     R"({"a":[1,2.5,-3,true,false,null,{},[]]})"},
    {R"("top")", R"("top")"},
    {"42", "42"},
    {"null", "null"},
    {R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00"])",
     R"(["\"\\\/\b\f\n\r\tA\u00e9\u20ac\ud83d\ude00"])"},
    {"[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", R"(["\u00e9\u20ac\ud83d\ude00"])"},
};

// The lenient forms, one or more cases per rule.
const TReadCase kLenientCases[] = {
    // Comments count as whitespace; an unclosed comment runs to the end of the text.
    {"/*c*/{/*c*/\"a\"/*c*/:/*c*/1//c\n,//c\n\"b\":2}//end", R"({"a":1,"b":2})"},
    {"[1/* * / ** */]", "[1]"},
    {"[1]/* not closed", "[1]"},
    // Single quotes, unquoted names.
    {R"({'a':'x'})", R"({"a":"x"})"},
    {R"(['say "hi"', 'it\'s'])", R"(["say \"hi\"","it's"])"},
    {R"({a:"x"})", R"({"a":"x"})"},
    {"{ two words \t: 1, \xc3\xa9:2}", R"({"two words":1,"\u00e9":2})"},
    // Bare words, read as strings up to "," or the closing bracket, trailing blanks dropped.
    {R"({"a":x})", R"({"a":"x"})"},
    {"True", R"("True")"},
    {"NULL", R"("NULL")"},
    {"hello world, more]", R"("hello world, more]")"},
    {"[hello world , x\r\n ,Null]", R"(["hello world","x","Null"])"},
    {"{\"a\": two words \n}", R"({"a":"two words"})"},
    {R"([a}b,c])", R"(["a}b","c"])"},
    {R"([1"a"])", R"(["1\"a\""])"},
    {R"({"a":b]c})", R"({"a":"b]c"})"},
    {"[truex,nulls,-,+1,.5,01,1.,1e,Infinity,NaN,1abc]",
     R"(["truex","nulls","-","+1",".5","01","1.","1e","Infinity","NaN","1abc"])"},
    {"/x", R"("\/x")"},
    // A leading byte order mark starts a bare word: the whole text is one string.
    {"\xef\xbb\xbf{\"a\":1}", R"("\ufeff{\"a\":1}")"},
    // A "," before a closing bracket.
    {R"({"a":"x",})", R"({"a":"x"})"},
    {R"(["x",])", R"(["x"])"},
    // The later of two equal names wins.
    {R"({"a":1,"a":2})", R"({"a":2})"},
    {R"({"b":1,"a":2,"b":{"c":3},"a":4,"c":5})", R"({"a":4,"b":{"c":3},"c":5})"},
    // Reading ends after the first value and the whitespace and comments after it.
    {R"({"a":1}garbage)", R"({"a":1})"},
    {R"({"a":1}//note)", R"({"a":1})"},
    {R"({"a":1} /*x*/ [2])", R"({"a":1})"},
    {"{} {", "{}"},
    {"1 2", "1"},
    {"\"a\"b", R"("a")"},
    // Empty text, or only whitespace and comments: the empty string.
    {"", R"("")"},
    {" \r\n\t/* c */ // x", R"("")"},
    // The text ends at its first zero byte.
    {"[1]\0/"s, "[1]"},
    {"\0[1]"s, R"("")"},
    // Raw control characters inside strings are taken as they are.
    {"\"a\tb\nc\"", R"("a\tb\nc")"},
    // \u escapes give code units as written: lone and reversed surrogates survive.
    {R"(["\ud800","\udc00x","\udc00\ud800"])", R"(["\ud800","\udc00x","\udc00\ud800"])"},
    {R"("\u0000")", R"("\u0000")"},
    // Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
    {"\"a\xff"
     "b\"",
     R"("a\ufffdb")"},
    {"\"\xe2\x82\"", R"("\ufffd")"},
    {"\"\xe2\x82x\"", R"("\ufffdx")"},
    {"\"\xc0\xaf\"", R"("\ufffd\ufffd")"},
    {"\"\xed\xa0\x80\"", R"("\ufffd\ufffd\ufffd")"},
    {"\"\xf4\x90\x80\x80\"", R"("\ufffd\ufffd\ufffd\ufffd")"},
    {"\"\x80\xbf\"", R"("\ufffd\ufffd")"},
    {"\"\xf0\x9f\x98\"", R"("\ufffd")"},
    {"[\xff]", R"(["\ufffd"])"},
};

// Texts that are unreadable.
const std::string kUnreadable[] = {
    "[1 2]",
    R"({"a" "x"})",
    R"({"a":"x")",
    R"({"a":"x",)",
    "[",
    "[1,",
    "{",
    R"({"a")",
    R"({"a":)",
    R"({"a":1}/x)",
    "[1]/",
    R"("abc)",
    "'abc",
    R"({"a":'x})",
    "{a}",
    "{a,b}",
    "[,]",
    "[1,,2]",
    R"({"a":})",
    R"({,})",
    R"(["\x"])",
    R"(["\u12"])",
    R"(["\u12G4"])",
    R"("\)",
    "[true false]",
    "[null 1]",
    "\"ab\0cd\""s,
    "[\"a\" 1]",
    "{\"a\":1 \"b\":2}",
    "[1]/x",
    "[1,\0 2]"s,
    "[abc",
    "{\"a\":abc",
    "{\"a\":[}",
    "[{]",
};

TEST(JsonReader, ReadsStandardJson) {
  for (const auto& c : kStandardCases) {
    const TJson doc = JsonParse(c.Text);
    ASSERT_TRUE(doc) << c.Text;
    EXPECT_EQ(JsonWrite(*doc), c.Written) << c.Text;
  }
}

TEST(JsonReader, ReadsTheLenientForms) {
  for (const auto& c : kLenientCases) {
    const TJson doc = JsonParse(c.Text);
    ASSERT_TRUE(doc) << c.Text;
    EXPECT_EQ(JsonWrite(*doc), c.Written) << c.Text;
  }
}

TEST(JsonReader, RejectsUnreadableTexts) {
  for (const auto& text : kUnreadable) {
    const TJson doc = JsonParse(text);
    EXPECT_FALSE(doc) << text << " read as " << JsonWrite(*doc);
  }
}

TEST(JsonReader, ReadsNumbersAsIntegersOrDoubles) {
  struct TNumberCase {
    std::string Text;
    TJsonKind Kind;
    double Value;  // compared with AsDouble; integers also with AsInteger
  };
  const double inf = std::numeric_limits<double>::infinity();
  const TNumberCase cases[] = {
      {"0", TJsonKind::Integer, 0},
      {"-0", TJsonKind::Integer, 0},
      {"-17", TJsonKind::Integer, -17},
      {"9007199254740993", TJsonKind::Integer, 9007199254740993.0},
      {"9223372036854775807", TJsonKind::Integer, 9223372036854775807.0},
      {"-9223372036854775808", TJsonKind::Integer, -9223372036854775808.0},
      {"9223372036854775808", TJsonKind::Double, 9223372036854775808.0},
      {"-9223372036854775809", TJsonKind::Double, -9223372036854775809.0},
      {"1.5", TJsonKind::Double, 1.5},
      {"1E+2", TJsonKind::Double, 100},
      {"-2.5e-3", TJsonKind::Double, -0.0025},
      {"1e400", TJsonKind::Double, inf},
      {"-1e400", TJsonKind::Double, -inf},
      {"1" + std::string(400, '0'), TJsonKind::Double, inf},
      {"1e-400", TJsonKind::Double, 0},
      {"0." + std::string(400, '0') + "1", TJsonKind::Double, 0},
      {"123e-330", TJsonKind::Double, 0},
      {"0.000001e310", TJsonKind::Double, 1e304},
      {"1e99999999999999999999999", TJsonKind::Double, inf},
      {"-1e-99999999999999999999999", TJsonKind::Double, -0.0},
  };
  for (const auto& c : cases) {
    const TJson doc = JsonParse(c.Text);
    ASSERT_TRUE(doc) << c.Text;
    EXPECT_EQ(doc->Kind(), c.Kind) << c.Text;
    EXPECT_EQ(doc->AsDouble(), c.Value) << c.Text;
    EXPECT_EQ(std::signbit(doc->AsDouble()), std::signbit(c.Value)) << c.Text;
    if (c.Kind == TJsonKind::Integer) {
      EXPECT_EQ(static_cast<double>(doc->AsInteger()), c.Value) << c.Text;
    }
    // Written and read again, the number keeps its value.
    const TJson again = JsonParse(JsonWrite(*doc));
    ASSERT_TRUE(again) << c.Text;
    EXPECT_EQ(again->AsDouble(), c.Value) << c.Text;
  }
}

TEST(JsonReader, ReadsAHugeNumberWithoutTrouble) {
  const std::string digits(5'000'000, '7');
  const TJson doc = JsonParse("[" + digits + "." + digits + "e-9999999]");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Count(), 1u);
  EXPECT_EQ(doc->Elements()[0]->AsDouble(), 0.0);
}

std::string Nested(int ADepth, std::string_view AOpen, std::string_view AClose) {
  std::string text;
  for (int i = 0; i < ADepth; ++i) {
    text += AOpen;
  }
  text += "1";
  for (int i = 0; i < ADepth; ++i) {
    text += AClose;
  }
  return text;
}

TEST(JsonReader, LimitsNestingTo1000Levels) {
  EXPECT_TRUE(JsonParse(Nested(1000, "[", "]")));
  EXPECT_FALSE(JsonParse(Nested(1001, "[", "]")));
  EXPECT_TRUE(JsonParse(Nested(1000, "{\"a\":", "}")));
  EXPECT_FALSE(JsonParse(Nested(1001, "{\"a\":", "}")));
  EXPECT_TRUE(JsonParse(Nested(500, "{a:[", "]}")));
  EXPECT_FALSE(JsonParse(Nested(501, "{a:[", "]}")));
  // Far deeper openings, closed or not, end reading without exhausting the stack.
  EXPECT_FALSE(JsonParse(std::string(1'000'000, '[')));
  EXPECT_FALSE(JsonParse(Nested(1'000'000, "[", "]")));
  EXPECT_FALSE(JsonParse(Nested(300'000, "{'':", "}")));
}

TEST(JsonReader, ReadsADocumentNestedToTheLimitAndWritesItBack) {
  const std::string text = Nested(500, "{\"a\":[", "]}");  // 1000 levels
  const TJson doc = JsonParse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(JsonWrite(*doc), text);
}

// Builds the UTF-8 text and the UTF-16 string it must read as from the same pieces.
struct TStringBuilder {
  std::string Utf8 = "\"";
  std::u16string Expected;
  void Add(std::string_view AUtf8, std::u16string_view AUtf16) {
    Utf8 += AUtf8;
    Expected += AUtf16;
  }
};

TEST(JsonReader, DecodesLongStringsAcrossChunkBoundaries) {
  struct TPiece {
    std::string_view Utf8;
    std::u16string_view Utf16;
  };
  const TPiece pieces[] = {
      {"abcdefghij", u"abcdefghij"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\\n", u"\n"},
      {"\\u00e9", u"\u00e9"},
      {"'", u"'"},
      {"\\\"", u"\""},
      {"\\\\", u"\\"},
      {"\xff", u"\ufffd"},
      {"x", u"x"},
  };
  TStringBuilder builder;
  for (size_t i = 0; builder.Utf8.size() < 300'000; ++i) {
    const auto& piece = pieces[(i * i + i / 7) % std::size(pieces)];
    builder.Add(piece.Utf8, piece.Utf16);
  }
  // Escaped backslashes right before the closing quote: the quote still closes the string.
  builder.Add("\\\\", u"\\");
  const TJson doc = JsonParse(builder.Utf8 + "\"");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->AsString() == builder.Expected);
  // The same text in single quotes, inside an array.
  std::string quoted = builder.Utf8;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\'') {
      quoted.replace(i, 1, "\\'");
      ++i;
    }
  }
  quoted[0] = '\'';
  const TJson array = JsonParse("[" + quoted + "',1]");
  ASSERT_TRUE(array);
  ASSERT_EQ(array->Count(), 2u);
  EXPECT_TRUE(array->Elements()[0]->AsString() == builder.Expected);
  EXPECT_FALSE(JsonParse(builder.Utf8)) << "a string without its closing quote";
}

TEST(JsonReader, FreesVeryDeepDocumentsWithoutRecursion) {
  // Programs may build documents deeper than the reader allows; freeing them must not recurse.
  TJson root = TJsonValue::NewArray();
  TJson node = root;
  for (int i = 0; i < 1'000'000; ++i) {
    TJson child = (i % 2) ? TJsonValue::NewArray() : TJsonValue::NewObject();
    if (node->Kind() == TJsonKind::Array) {
      node->Append(child);
    } else {
      node->Set(u"a", child);
    }
    node = child;
  }
  node.reset();
  TJson keep = root->Elements()[0]->Get(u"a");  // shared parts stay alive and intact
  root.reset();
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->Kind(), TJsonKind::Array);
  EXPECT_EQ(keep->Count(), 1u);
  keep.reset();
}

TEST(JsonReader, DocumentsAreSharedByReference) {
  const TJson doc = JsonParse(R"({"list":[{"x":1}]})");
  ASSERT_TRUE(doc);
  const TJson item = doc->Get(u"list")->Elements()[0];
  item->SetString(u"y", u"z");
  EXPECT_EQ(JsonWrite(*doc), R"({"list":[{"x":1,"y":"z"}]})");
}

}  // namespace
}  // namespace fb
