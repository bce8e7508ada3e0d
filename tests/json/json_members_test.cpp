/*
 * Checks how the JSON member readers treat each kind of value, a missing member and a missing
 * document, and checks TJsonValue's own Set, Get, Append, Walk and conversions. One table drives
 * the text, boolean, document and array readers through the member "m" of each case.
 * JsonWalkMember is tested separately, because it throws for a missing member and visits nothing
 * for a member of the wrong kind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"
#include "json/JsonCompare.h"

namespace fb {
namespace {

using test::Show;

// A failed parse is reported but still returned as a null document, so the readers are then
// exercised on a missing document as well.
TJson Read(std::string_view AText) {
  TJson doc = JsonParse(AText);
  EXPECT_TRUE(doc) << AText;
  return doc;
}

struct TMemberCase {
  std::string Document;  // read for its member "m"
  std::u16string Text;
  bool Boolean;
  std::optional<TJsonKind> Kind;  // of the member read as a document; none when missing
  // When true, JsonReadArray must hand back the same pointer as JsonReadDocument.
  bool IsArray;                   // whether reading it as an array gives it
};

// Names match exactly: in {"M":1,"m ":2} neither "M" nor "m " is "m". Text follows the value, so
// 0.0 reads as "0" and an object is written compactly with its escapes. Boolean is false only for
// false, null, empty text and zero: the string "false" reads as true.
const TMemberCase kMemberCases[] = {
    {R"({})", u"", false, std::nullopt, false},
    {R"({"M":1,"m ":2})", u"", false, std::nullopt, false},
    {R"({"m":null})", u"", false, TJsonKind::Null, false},
    {R"({"m":true})", u"true", true, TJsonKind::Boolean, false},
    {R"({"m":false})", u"false", false, TJsonKind::Boolean, false},
    {R"({"m":0})", u"0", false, TJsonKind::Integer, false},
    {R"({"m":-12})", u"-12", true, TJsonKind::Integer, false},
    {R"({"m":0.0})", u"0", false, TJsonKind::Double, false},
    {R"({"m":2.5})", u"2.5", true, TJsonKind::Double, false},
    {R"({"m":""})", u"", false, TJsonKind::String, false},
    {R"({"m":"false"})", u"false", true, TJsonKind::String, false},
    {R"({"m":"no"})", u"no", true, TJsonKind::String, false},
    {R"({"m":"a/\u00e9\"\\"})", u"a/\u00e9\"\\", true, TJsonKind::String, false},
    {R"({"m":{}})", u"{}", true, TJsonKind::Object, false},
    {R"({"m":{"p":"/\u00e9\"\u0000","q":[1]}})", u"{\"p\":\"/\u00e9\\\"\\u0000\",\"q\":[1]}", true,
     TJsonKind::Object, false},
    {R"({"m":[]})", u"[]", true, TJsonKind::Array, true},
    {R"({"m":[1,"x",null]})", u"[1,\"x\",null]", true, TJsonKind::Array, true},
    // Values that are not objects have no members.
    {R"(["m"])", u"", false, std::nullopt, false},
    {R"("m")", u"", false, std::nullopt, false},
};

TEST(JsonMembers, ReadsMembersByTheTable) {
  for (const auto& c : kMemberCases) {
    const TJson doc = Read(c.Document);
    EXPECT_EQ(JsonReadText(doc, u"m"), c.Text)
        << c.Document << " gave " << Show(JsonReadText(doc, u"m"));
    EXPECT_EQ(JsonReadBoolean(doc, u"m"), c.Boolean) << c.Document;
    const TJson member = JsonReadDocument(doc, u"m");
    EXPECT_EQ(member != nullptr, c.Kind.has_value()) << c.Document;
    if (member && c.Kind) {
      EXPECT_EQ(member->Kind(), *c.Kind) << c.Document;
    }
    const TJson array = JsonReadArray(doc, u"m");
    EXPECT_EQ(array != nullptr, c.IsArray) << c.Document;
    if (array) {
      // Pointer equality shows the array reader returns the stored member and makes no copy.
      EXPECT_EQ(array, member) << "the array is the member itself, not a copy";
    }
  }
}

TEST(JsonMembers, AMissingDocumentReadsLikeAMissingMember) {
  // A default TJson is null; every reader must give its empty answer instead of failing.
  const TJson none;
  EXPECT_EQ(JsonReadText(none, u"m"), u"");
  EXPECT_FALSE(JsonReadBoolean(none, u"m"));
  EXPECT_FALSE(JsonReadDocument(none, u"m"));
  EXPECT_FALSE(JsonReadArray(none, u"m"));
}

TEST(JsonMembers, ReadsEraseAtEndAsBoolean) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"eraseAtEnd":false})", false},
      {R"({"eraseAtEnd":null})", false},
      {R"({"eraseAtEnd":""})", false},
      {R"({"eraseAtEnd":0})", false},
      {R"({})", false},
      {R"({"eraseAtEnd":"false"})", true},
      {R"({"eraseAtEnd":"no"})", true},
      {R"({"eraseAtEnd":true})", true},
      {R"({"eraseAtEnd":0.5})", true},
      {R"({"eraseAtEnd":[]})", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(JsonReadBoolean(Read(text), u"eraseAtEnd"), expected) << text;
  }
}

// Each visited item is written back as JSON text, so the order and content of the visit can be
// compared as strings.
std::vector<std::string> WalkMember(const TJson& ADoc, std::u16string_view AName) {
  std::vector<std::string> visited;
  JsonWalkMember(ADoc, AName, [&](const TJson& AItem) { visited.push_back(JsonWrite(*AItem)); });
  return visited;
}

TEST(JsonMembers, WalksArraysInOrderAndObjectsInMemberOrder) {
  using TList = std::vector<std::string>;
  const std::pair<std::string, TList> cases[] = {
      {R"({"list":[3,"b",{"x":1},[],null]})", TList{"3", R"("b")", R"({"x":1})", "[]", "null"}},
      {R"({"list":{"b":2,"a":1,"c":{"d":3}}})", TList{"1", "2", R"({"d":3})"}},
      {R"({"list":[]})", TList{}},
      {R"({"list":{}})", TList{}},
      {R"({"list":null})", TList{}},
      {R"({"list":"x"})", TList{}},
      {R"({"list":12})", TList{}},
      {R"({"list":true})", TList{}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(WalkMember(Read(text), u"list"), expected) << text;
  }
}

TEST(JsonMembers, WalkingAMissingMemberIsAnError) {
  // "List" differs in case and "[[1]]" is not an object, so both count as missing, as does a null
  // document. Each must raise EJsonError whose message names "list".
  for (const TJson& doc : {Read("{}"), Read(R"({"List":[]})"), Read("[[1]]"), TJson()}) {
    try {
      WalkMember(doc, u"list");
      ADD_FAILURE() << "no error for " << (doc ? JsonWrite(*doc) : "nullptr");
    } catch (const EJsonError& error) {
      EXPECT_STREQ(ErrorClassName(error), "EJsonError");
      EXPECT_NE(std::string(error.what()).find("list"), std::string::npos) << error.what();
    }
  }
}

TEST(JsonMembers, SetReplacesAndKeepsNamesUnique) {
  const TJson object = TJsonValue::NewObject();
  object->SetString(u"a", u"1");
  object->Set(u"b", TJsonValue::NewInteger(2));
  // Setting an existing name replaces the value in place, so the count stays 3. A null pointer is
  // stored and written as JSON null.
  object->Set(u"a", TJsonValue::NewArray());
  object->Set(u"c", nullptr);
  EXPECT_EQ(object->Count(), 3u);
  EXPECT_EQ(JsonWrite(*object), R"({"a":[],"b":2,"c":null})");
  EXPECT_EQ(object->Get(u"a")->Kind(), TJsonKind::Array);
  // Get is case-sensitive and gives null for an absent name.
  EXPECT_FALSE(object->Get(u"A"));
  EXPECT_FALSE(object->Get(u"d"));
}

TEST(JsonMembers, ValuesOfOtherKindsRefuseMembersAndElements) {
  const TJson values[] = {TJsonValue::NewNull(),       TJsonValue::NewBoolean(true),
                          TJsonValue::NewInteger(1),   TJsonValue::NewDouble(1.5),
                          TJsonValue::NewString(u"s"), TJsonValue::NewArray()};
  for (const auto& value : values) {
    // Every value here that is not an object refuses Set, and Get on it returns null instead of
    // throwing.
    EXPECT_THROW(value->Set(u"a", TJsonValue::NewNull()), EJsonError) << JsonWrite(*value);
    EXPECT_FALSE(value->Get(u"a")) << JsonWrite(*value);
  }
  EXPECT_THROW(TJsonValue::NewObject()->Append(TJsonValue::NewNull()), EJsonError);
  EXPECT_THROW(TJsonValue::NewString(u"s")->Append(TJsonValue::NewNull()), EJsonError);
  int visits = 0;
  for (const auto& value : values) {
    // Walk and Count give nothing on scalars and on the empty array alike, so visits stays 0.
    value->Walk([&](const TJson&) { ++visits; });
    EXPECT_EQ(value->Count(), 0u);
  }
  EXPECT_EQ(visits, 0);
}

TEST(JsonMembers, ConvertsValuesOnRequest) {
  // AsInteger truncates toward zero (-2.9 gives -2) and saturates at the int64 limits instead of
  // overflowing.
  EXPECT_EQ(TJsonValue::NewDouble(-2.9)->AsInteger(), -2);
  EXPECT_EQ(TJsonValue::NewDouble(1e300)->AsInteger(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TJsonValue::NewDouble(-1e300)->AsInteger(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(TJsonValue::NewBoolean(true)->AsInteger(), 1);
  EXPECT_EQ(TJsonValue::NewInteger(-3)->AsDouble(), -3.0);
  // No text is parsed: the string "5" gives 0, and a non-string gives empty text.
  EXPECT_EQ(TJsonValue::NewString(u"5")->AsInteger(), 0);
  EXPECT_EQ(TJsonValue::NewInteger(5)->AsString(), u"");
  EXPECT_EQ(TJsonValue::NewString(u"x")->AsString(), u"x");
}

TEST(JsonMembers, AVisitorMayChangeTheValueItWalks) {
  const TJson array = Read("[1,2,3]");
  std::vector<int64_t> seen;
  array->Walk([&](const TJson& AItem) {
    seen.push_back(AItem->AsInteger());
    if (seen.size() == 1) {
      // The first visit appends 100 elements, which forces the element list to grow while the walk
      // is still inside it.
      for (int i = 0; i < 100; ++i) {
        array->Append(TJsonValue::NewInteger(9));  // reallocates the element list
      }
    }
  });
  // The walk may or may not reach the appended nines, but it must still see the original 2 and 3
  // in order.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1], 2);
  EXPECT_EQ(seen[2], 3);
}

}  // namespace
}  // namespace fb
