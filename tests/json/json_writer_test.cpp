/*
 * These tests pin down the JSON writer's output: JsonWrite gives escaped ASCII text as a
 * std::string, and JsonWriteUnescaped gives a UTF-16 form that keeps most characters as they are.
 * Values are built with the TJsonValue factories and setters, written, and compared with fixed
 * expected text. Where the test is about round trips, the written text goes back through JsonParse
 * and must give the source string. The kEscapeCases table feeds both the escape test and the
 * JsonWrittenSize test, so a row added there is checked by both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/Json.h"
#include "json/JsonCompare.h"

namespace fb {
namespace {

using test::Show;

// One row of the escape table. Escaped is printable ASCII. Unescaped keeps every character as it
// is except the quote, the backslash and NUL, which the rows show escaped.
struct TEscapeCase {
  std::u16string Text;
  std::string Escaped;       // the string as JsonWrite writes it
  std::u16string Unescaped;  // the string as JsonWriteUnescaped writes it
};

// Code units are escaped one at a time: U+1F600 is written as the escapes of its two surrogate
// units, and unpaired surrogates such as 0xD800 and 0xDC00 are escaped in the same way. '/', '<',
// '>', '&' and every unit from 0x80 up use escapes in JsonWrite, while 0x7F stays raw in both
// forms.
const TEscapeCase kEscapeCases[] = {
    {u"", R"("")", u"\"\""},
    {u"plain text 123", R"("plain text 123")", u"\"plain text 123\""},
    {u"\b\t\n\f\r", R"("\b\t\n\f\r")", u"\"\b\t\n\f\r\""},
    {u"\"", R"("\"")", u"\"\\\"\""},
    {u"\\", R"("\\")", u"\"\\\\\""},
    {u"/a/b", R"("\/a\/b")", u"\"/a/b\""},
    {std::u16string(1, u'\0'), R"("\u0000")", u"\"\\u0000\""},
    {u"\x01\x0b\x1f", R"("\u0001\u000b\u001f")", u"\"\x01\x0b\x1f\""},
    {u" ~\x7f", "\" ~\x7f\"", u"\" ~\x7f\""},
    {u"\x80\u00e9\u00ff", R"("\u0080\u00e9\u00ff")", u"\"\x80\u00e9\u00ff\""},
    {u"\u0100\u20ac\uffff", R"("\u0100\u20ac\uffff")", u"\"\u0100\u20ac\uffff\""},
    {u"\U0001F600", R"("\ud83d\ude00")", u"\"\U0001F600\""},
    {u"\xd800x\xdc00", R"("\ud800x\udc00")", u"\"\xd800x\xdc00\""},
    {u"C:\\a\\b", R"("C:\\a\\b")", u"\"C:\\\\a\\\\b\""},
    // No markup in an answer: the same JSON value, written so that no page can be read from it.
    {u"<img src=x onerror=alert(1)>&amp;", R"("\u003cimg src=x onerror=alert(1)\u003e\u0026amp;")",
     u"\"<img src=x onerror=alert(1)>&amp;\""},
};

TEST(JsonWriter, EscapesEachCodeUnitByTheTable) {
  for (const auto& c : kEscapeCases) {
    const TJson value = TJsonValue::NewString(c.Text);
    EXPECT_EQ(JsonWrite(*value), c.Escaped) << "for " << Show(c.Text);
    EXPECT_EQ(JsonWriteUnescaped(*value), c.Unescaped) << "for " << Show(c.Text);
  }
}

// The counter is uint32_t because a 16-bit counter would wrap after 0xFFFF and the loop would
// never end. The string holds all 65536 code units, lone surrogates included, and must read back
// unit for unit.
TEST(JsonWriter, EveryCodeUnitIsWrittenAsAsciiAndReadsBack) {
  std::u16string all;
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    all += static_cast<char16_t>(unit);
  }
  const std::string text = JsonWrite(*TJsonValue::NewString(all));
  for (const char c : text) {
    // The byte is cast to unsigned char so a byte at 0x80 or above prints as its value and not as
    // a negative number.
    ASSERT_TRUE(c >= 0x20 && c <= 0x7F) << "byte " << int(static_cast<unsigned char>(c));
  }
  const TJson back = JsonParse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AsString(), all);
}

// JsonWrittenSize must equal the written length for strings, objects and arrays, and may only be
// larger for numbers, null and booleans.
TEST(JsonWriter, WrittenSizeIsTheLengthOfTheText) {
  // The print response's bound counts on it: exact for strings and structures, never short.
  std::vector<TJson> values;
  for (const auto& c : kEscapeCases)
    values.push_back(TJsonValue::NewString(c.Text));
  values.push_back(TJsonValue::NewObject());
  values.push_back(TJsonValue::NewArray());
  const TJson object = TJsonValue::NewObject();
  // The member name needs an escape for '/', and the value needs escapes for a non-ASCII character
  // and for '<', so the size must count escapes in both names and values.
  object->SetString(u"a/b", u"\u00e9<");
  object->SetString(u"c", u"");
  object->Set(u"list", TJsonValue::NewArray({TJsonValue::NewString(u"x"), TJsonValue::NewObject(),
                                             TJsonValue::NewArray({TJsonValue::NewArray()})}));
  values.push_back(object);
  for (const TJson& value : values)
    EXPECT_EQ(JsonWrittenSize(*value), JsonWrite(*value).size()) << JsonWrite(*value);
  // These are the widest scalars: int64 min is 20 characters, and the double needs all 17
  // significant digits plus an exponent.
  for (const TJson& value : {TJsonValue::NewInteger(std::numeric_limits<int64_t>::min()),
                             TJsonValue::NewDouble(-1.2345678901234567e-300), TJsonValue::NewNull(),
                             TJsonValue::NewBoolean(false)}) {
    EXPECT_GE(JsonWrittenSize(*value), JsonWrite(*value).size()) << JsonWrite(*value);
  }
}

TEST(JsonWriter, StringsAroundTheChunkSizeInTextsOfEverySize) {
  // The writer's working room is sized by the text it writes, and each string chunk asks room
  // for six characters per code unit: plain strings and strings whose every unit takes six
  // characters, alone and as names and values among others (an overrun shows under ASan).
  struct TUnitCase {
    char16_t Unit;
    std::string Written;
  };
  // 'x' is written as one character and U+0100 as six, so each count is tried with the smallest
  // and the largest written form of a unit.
  for (const TUnitCase& unit : {TUnitCase{u'x', "x"}, TUnitCase{u'\u0100', "\\u0100"}}) {
    // The counts sit just under, at and just over 4096 units, and 9000 spans more than two such
    // lengths.
    for (const size_t count : {1, 2, 7, 4095, 4096, 4097, 9000}) {
      const std::u16string text(count, unit.Unit);
      std::string written = "\"";
      for (size_t i = 0; i < count; ++i)
        written += unit.Written;
      written += "\"";
      EXPECT_EQ(JsonWrite(*TJsonValue::NewString(text)), written) << count;
      const TJson object = TJsonValue::NewObject();
      object->SetString(text, u"\x01");
      // Placing the long string after other values makes its text start partway into the output,
      // not at the start of the writer's room.
      const TJson array =
          TJsonValue::NewArray({TJsonValue::NewString(u"x"), object, TJsonValue::NewString(text)});
      EXPECT_EQ(JsonWrite(*array), "[\"x\",{" + written + ":\"\\u0001\"}," + written + "]")
          << count;
    }
  }
}

TEST(JsonWriter, MemberNamesAreEscapedLikeStrings) {
  // {"a/b":"é"} is written as {"a\/b":"\u00e9"}.
  const TJson object = TJsonValue::NewObject();
  object->SetString(u"a/b", u"\u00e9");
  EXPECT_EQ(JsonWrite(*object), R"({"a\/b":"\u00e9"})");
  EXPECT_EQ(JsonWriteUnescaped(*object), u"{\"a/b\":\"\u00e9\"}");
}

TEST(JsonWriter, WritesCompactStructures) {
  const TJson inner = TJsonValue::NewArray();
  inner->Append(TJsonValue::NewNull());
  inner->Append(TJsonValue::NewBoolean(true));
  inner->Append(TJsonValue::NewBoolean(false));
  inner->Append(TJsonValue::NewObject());
  inner->Append(TJsonValue::NewArray());
  const TJson outer = TJsonValue::NewObject();
  outer->Set(u"list", inner);
  outer->Set(u"n", TJsonValue::NewInteger(-7));
  outer->Set(u"s", TJsonValue::NewString(u"x y"));
  EXPECT_EQ(JsonWrite(*outer), R"({"list":[null,true,false,{},[]],"n":-7,"s":"x y"})");
  EXPECT_EQ(JsonWriteUnescaped(*outer),
            u"{\"list\":[null,true,false,{},[]],\"n\":-7,\"s\":\"x y\"}");
}

// Integers are written exactly across the whole int64 range, and doubles in the shortest text that
// reads back as the same double, with no trailing ".0" (100.0 is written as "100").
TEST(JsonWriter, WritesNumbersInTheirShortestForm) {
  struct TNumberCase {
    TJson Value;
    std::string Text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const TNumberCase cases[] = {
      {TJsonValue::NewInteger(0), "0"},
      {TJsonValue::NewInteger(-42), "-42"},
      {TJsonValue::NewInteger(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {TJsonValue::NewInteger(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {TJsonValue::NewDouble(0.5), "0.5"},
      {TJsonValue::NewDouble(-2.25), "-2.25"},
      {TJsonValue::NewDouble(0.1), "0.1"},
      {TJsonValue::NewDouble(1.0 / 3), "0.3333333333333333"},
      {TJsonValue::NewDouble(100.0), "100"},
      {TJsonValue::NewDouble(1e21), "1e+21"},
      {TJsonValue::NewDouble(5e-324), "5e-324"},
      // JSON has no infinity: these read back as infinities; NaN becomes null.
      {TJsonValue::NewDouble(inf), "1e999"},
      {TJsonValue::NewDouble(-inf), "-1e999"},
      {TJsonValue::NewDouble(std::nan("")), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonWrite(*c.Value), c.Text);
    // Number text is pure ASCII, so widening each char gives the expected UTF-16 form.
    EXPECT_EQ(JsonWriteUnescaped(*c.Value), std::u16string(c.Text.begin(), c.Text.end()));
  }
}

TEST(JsonWriter, MemberOrderDependsOnlyOnTheNames) {
  // Sorted by UTF-16 code units: upper case before lower case, surrogates before U+E000.
  const std::u16string names[] = {u"b", u"\uffff", u"a", u"\U0001F600", u"\u00e9", u"A", u"ab"};
  const std::string expected =
      R"({"A":1,"a":1,"ab":1,"b":1,"\u00e9":1,"\ud83d\ude00":1,"\uffff":1})";
  const TJson forward = TJsonValue::NewObject();
  for (const auto& name : names) {
    forward->Set(name, TJsonValue::NewInteger(1));
  }
  const TJson backward = TJsonValue::NewObject();
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) {
    backward->Set(*it, TJsonValue::NewInteger(1));
  }
  EXPECT_EQ(JsonWrite(*forward), expected);
  EXPECT_EQ(JsonWrite(*backward), expected);
  // The parsed object is written in the same order as the two built ones, so the order is set by
  // the names and not by how the members arrived.
  const TJson read = JsonParse(R"({"b":1,"\uffff":1,"a":1,"\ud83d\ude00":1,"é":1,"A":1,"ab":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(JsonWrite(*read), expected);
}

TEST(JsonWriter, LongMixedStringsWriteAndReadBack) {
  // Longer than the writer's chunks, with escapes of every length at every alignment.
  struct TPiece {
    std::u16string Text, Unescaped;
  };
  const TPiece pieces[] = {{u"abc", u"abc"},       {u"\u00e9", u"\u00e9"},
                           {u"\n", u"\n"},         {u"/", u"/"},
                           {u"\u20ac", u"\u20ac"}, {u"\U0001F600", u"\U0001F600"},
                           {u"\"", u"\\\""},       {std::u16string(1, u'\0'), u"\\u0000"}};
  std::u16string text, unescaped = u"\"";
  // Each step appends pieces i mod 8 and (i*7+3) mod 8: i=0 adds "abc" then "/", and i=1 adds the
  // é piece then "\n". Neighbours vary in this way until the text holds at least 50000 units.
  for (size_t i = 0; text.size() < 50000; ++i) {
    for (const auto& piece :
         {pieces[i % std::size(pieces)], pieces[(i * 7 + 3) % std::size(pieces)]}) {
      text += piece.Text;
      unescaped += piece.Unescaped;
    }
  }
  unescaped += u"\"";
  const TJson value = TJsonValue::NewString(text);
  // The escaped text is checked by reading it back, and the unescaped text against the expected
  // string built alongside.
  const TJson back = JsonParse(JsonWrite(*value));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AsString(), text);
  EXPECT_EQ(JsonWriteUnescaped(*value), unescaped);
}

}  // namespace
}  // namespace fb
