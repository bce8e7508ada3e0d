#pragma once

// JSON documents as requests and answers carry them: the value model, the lenient reader, the
// compact writer with its two escaping variants, and the rules by which handlers read members.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Errors.h"

namespace fb {

enum class TJsonKind { Null, Boolean, Integer, Double, String, Object, Array };

class TJsonValue;
/// Documents are shared by reference; a value lives as long as a reference holds it.
using TJson = std::shared_ptr<TJsonValue>;

/// A JSON operation that cannot be done, e.g. walking a missing member.
FB_DECLARE_ERROR(EJsonError, EError);

/// One member of an object: its name and its value.
using TJsonMember = std::pair<std::u16string, TJson>;
/// The members of an object, sorted by name code unit by code unit, names unique.
using TJsonMembers = std::vector<TJsonMember>;
/// The elements of an array, in the order they were added.
using TJsonElements = std::vector<TJson>;

/// A JSON value: null, Boolean, integer, decimal number, string, object or array.
///
/// Object members are kept sorted by name (UTF-16 code units compared as unsigned numbers), so
/// the order in which they are written and walked depends only on the names present, never on
/// the order in which they were set or read.
class TJsonValue {
  struct TKey {};  // lets only the New... operations construct values

 public:
  using TData = std::variant<std::monostate, bool, int64_t, double, std::u16string, TJsonMembers,
                             TJsonElements>;

  /// Builds a value holding AData; use the New... operations instead.
  TJsonValue(TKey, TData AData) : FData(std::move(AData)) {}
  TJsonValue(const TJsonValue&) = delete;
  TJsonValue& operator=(const TJsonValue&) = delete;
  /// Frees nested values without recursing once per level, so deep documents cannot overflow.
  ~TJsonValue();

  /// A new null value.
  static TJson NewNull();
  /// A new Boolean value.
  static TJson NewBoolean(bool AValue);
  /// A new integer value.
  static TJson NewInteger(int64_t AValue);
  /// A new decimal number.
  static TJson NewDouble(double AValue);
  /// A new string value.
  static TJson NewString(std::u16string AText);
  /// A new object without members.
  static TJson NewObject();
  /// A new array without elements.
  static TJson NewArray();
  /// A new object with the given members; a later member wins over an earlier one of equal name.
  static TJson NewObject(TJsonMembers AMembers);
  /// A new array with the given elements.
  static TJson NewArray(TJsonElements AElements);

  /// The value's kind.
  TJsonKind Kind() const { return static_cast<TJsonKind>(FData.index()); }
  /// The value as Boolean: false for null, zero, the empty string; true for objects and arrays.
  bool AsBoolean() const;
  /// The value as integer: decimal numbers cut towards zero (and limited), Booleans 0 or 1, else 0.
  int64_t AsInteger() const;
  /// The value as decimal number: integers converted, Booleans 0 or 1, else 0.
  double AsDouble() const;
  /// The string's text; empty for values that are not strings.
  const std::u16string& AsString() const;

  /// Sets the member AName of an object, replacing a member of that name; raises EJsonError for
  /// other kinds. A nullptr value is stored as null.
  void Set(std::u16string_view AName, TJson AValue);
  /// Sets the member AName of an object to a string.
  void SetString(std::u16string_view AName, std::u16string AText);
  /// The member AName; nullptr when it is missing or this is not an object.
  TJson Get(std::u16string_view AName) const;
  /// Appends a value to an array; raises EJsonError for other kinds. nullptr is stored as null.
  void Append(TJson AValue);
  /// The number of members or elements; 0 for other kinds.
  size_t Count() const;
  /// Visits the array's elements in order, or the object's member values in member order;
  /// visits nothing for other kinds.
  void Walk(const std::function<void(const TJson&)>& AVisit) const;

  /// The object's members in member order; empty for other kinds.
  const TJsonMembers& Members() const;
  /// The array's elements; empty for other kinds.
  const TJsonElements& Elements() const;

 private:
  TData FData;
};

/// Reads JSON text given as UTF-8 bytes, leniently; nullptr when the text is unreadable.
TJson JsonParse(std::string_view AUtf8Text);
/// Writes a value as compact JSON text, escaped so that the result is pure ASCII.
std::string JsonWrite(const TJsonValue& AValue);
/// The length of JsonWrite's text for a value, or more: exact for strings, objects and arrays, a
/// number or other single value counts 32.
size_t JsonWrittenSize(const TJsonValue& AValue);
/// Writes a value as compact JSON text escaping only U+0000, the double quote and the backslash.
std::u16string JsonWriteUnescaped(const TJsonValue& AValue);

// Member reading: ADoc may be nullptr, which reads like a missing member.

/// The member as text: empty when missing or null, a string's own text, otherwise the value's
/// compact text without escaping.
std::u16string JsonReadText(const TJson& ADoc, std::u16string_view AName);
/// The member as Boolean: false when missing, otherwise TJsonValue::AsBoolean.
bool JsonReadBoolean(const TJson& ADoc, std::u16string_view AName);
/// The member's value, of any kind; nullptr when missing.
TJson JsonReadDocument(const TJson& ADoc, std::u16string_view AName);
/// The member's value when it is an array; nullptr otherwise.
/// For extension: no caller in this program; the handlers walk arrays with JsonReadDocument.
TJson JsonReadArray(const TJson& ADoc, std::u16string_view AName);
/// Walks a member's value; raises EJsonError when the member is missing (or ADoc is nullptr).
void JsonWalkMember(const TJson& ADoc, std::u16string_view AName,
                    const std::function<void(const TJson&)>& AVisit);

}  // namespace fb
