/*
 * Gives tests a structural equality for JSON values and a printable form of UTF-16 text. JsonEqual
 * settles numbers first, so an Integer and a Double of equal value match; other values must share
 * a kind. Objects are then compared pair by pair by position and arrays index by index, recursing
 * into each child. Show wraps the text in a new string value and writes it with JSON escapes.
 */
#include "json/JsonCompare.h"

namespace fb::test {

namespace {

bool IsNumber(const TJsonValue& AValue) {
  return AValue.Kind() == TJsonKind::Integer || AValue.Kind() == TJsonKind::Double;
}

}  // namespace

bool JsonEqual(const TJsonValue& A, const TJsonValue& B) {
  // Two integers compare as int64, so 9007199254740993 and 9007199254740992 stay unequal; both
  // would round to the same double.
  if (IsNumber(A) && IsNumber(B)) {
    if (A.Kind() == TJsonKind::Integer && B.Kind() == TJsonKind::Integer) {
      return A.AsInteger() == B.AsInteger();
    }
    return A.AsDouble() == B.AsDouble();
  }
  if (A.Kind() != B.Kind()) {
    return false;
  }
  switch (A.Kind()) {
    case TJsonKind::Null:
      return true;
    case TJsonKind::Boolean:
      return A.AsBoolean() == B.AsBoolean();
    case TJsonKind::String:
      return A.AsString() == B.AsString();
    case TJsonKind::Object: {
      const auto& a = A.Members();
      const auto& b = B.Members();
      if (a.size() != b.size()) {
        return false;
      }
      for (size_t i = 0; i < a.size(); ++i) {
        // Members match only at the same position with the same name, so equal member sets held in
        // different orders compare unequal.
        if (a[i].first != b[i].first || !JsonEqual(*a[i].second, *b[i].second)) {
          return false;
        }
      }
      return true;
    }
    case TJsonKind::Array: {
      const auto& a = A.Elements();
      const auto& b = B.Elements();
      if (a.size() != b.size()) {
        return false;
      }
      for (size_t i = 0; i < a.size(); ++i) {
        if (!JsonEqual(*a[i], *b[i])) {
          return false;
        }
      }
      return true;
    }
    // Any kind not listed compares unequal, even to itself.
    default:
      return false;
  }
}

std::string Show(std::u16string_view AText) {
  return JsonWrite(*TJsonValue::NewString(std::u16string(AText)));
}

}  // namespace fb::test
