// The JSON value model and the rules by which handlers read members.

#include "json/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

const std::u16string kNoText;
const TJsonMembers kNoMembers;
const TJsonElements kNoElements;

// Compares a stored name with the sought one as UTF-16 code units, the same order that SortMembers
// gives through std::u16string's operator<, so lower_bound can search the sorted members.
bool NameLess(const TJsonMember& AMember, std::u16string_view AName) {
  return std::u16string_view(AMember.first) < AName;
}

// Turns a nullptr into a new null value, so no member or element is ever stored as nullptr and
// readers can dereference children without checking.
TJson OrNull(TJson AValue) {
  return AValue ? std::move(AValue) : TJsonValue::NewNull();
}

// Sorts members by name; of several members with one name the last one given stays.
void SortMembers(TJsonMembers& AMembers) {
  auto byName = [](const TJsonMember& A, const TJsonMember& B) { return A.first < B.first; };
  // `!(A < B)` is true for a pair that is out of order or has equal names; when no such pair
  // exists, the members are already sorted and unique.
  if (std::adjacent_find(AMembers.begin(), AMembers.end(), [](const auto& A, const auto& B) {
        return !(A.first < B.first);
      }) == AMembers.end()) {
    return;  // already strictly ascending: the usual case for small objects
  }
  // Stable sorting keeps members of equal name in the order given. For example, b=1, a=2, b=3
  // becomes a=2, b=1, b=3; the loop then drops b=1 because the next member is also named b,
  // leaving a=2, b=3.
  std::stable_sort(AMembers.begin(), AMembers.end(), byName);
  auto out = AMembers.begin();
  for (auto it = AMembers.begin(); it != AMembers.end(); ++it) {
    auto next = std::next(it);
    if (next != AMembers.end() && next->first == it->first) {
      continue;  // a later member of the same name follows
    }
    // Skips a self-move while nothing has been dropped yet.
    if (out != it) {
      *out = std::move(*it);
    }
    ++out;
  }
  AMembers.erase(out, AMembers.end());
}

}  // namespace

TJsonValue::~TJsonValue() {
  auto* members = std::get_if<TJsonMembers>(&FData);
  auto* elements = std::get_if<TJsonElements>(&FData);
  // Scalars and empty containers have no children to free, so they return before allocating the
  // pending list.
  if ((!members || members->empty()) && (!elements || elements->empty())) {
    return;
  }
  // Children held only here are emptied into one flat list before they die, so that freeing a
  // document costs no stack per nesting level.
  std::vector<TJson> pending;
  auto detach = [&pending](TJsonValue& AValue) {
    if (auto* m = std::get_if<TJsonMembers>(&AValue.FData)) {
      for (auto& member : *m) {
        pending.push_back(std::move(member.second));
      }
      m->clear();
    } else if (auto* e = std::get_if<TJsonElements>(&AValue.FData)) {
      for (auto& element : *e) {
        pending.push_back(std::move(element));
      }
      e->clear();
    }
  };
  detach(*this);
  while (!pending.empty()) {
    TJson value = std::move(pending.back());
    pending.pop_back();
    // A use count of 1 means pending held the last reference, so its children can be moved out as
    // well. A value still shared elsewhere is left whole, and when this reference goes it only
    // loses a count.
    if (value && value.use_count() == 1) {
      detach(*value);
    }
  }
}

TJson TJsonValue::NewNull() {
  // The private TKey restricts construction to these New operations. An empty TData holds
  // std::monostate, the variant's index 0, which Kind maps to TJsonKind::Null; the variant's
  // alternatives must stay in the enum's order.
  return std::make_shared<TJsonValue>(TKey{}, TData{});
}
TJson TJsonValue::NewBoolean(bool AValue) {
  return std::make_shared<TJsonValue>(TKey{}, TData{AValue});
}
TJson TJsonValue::NewInteger(int64_t AValue) {
  return std::make_shared<TJsonValue>(TKey{}, TData{AValue});
}
TJson TJsonValue::NewDouble(double AValue) {
  return std::make_shared<TJsonValue>(TKey{}, TData{AValue});
}
TJson TJsonValue::NewString(std::u16string AText) {
  return std::make_shared<TJsonValue>(TKey{}, TData{std::move(AText)});
}
TJson TJsonValue::NewObject() {
  return NewObject(TJsonMembers{});
}
TJson TJsonValue::NewArray() {
  return NewArray(TJsonElements{});
}

// Nullptr values are made null before sorting, so the sorted, unique order that Set and Get rely
// on holds from the start.
TJson TJsonValue::NewObject(TJsonMembers AMembers) {
  for (auto& member : AMembers) {
    member.second = OrNull(std::move(member.second));
  }
  SortMembers(AMembers);
  return std::make_shared<TJsonValue>(TKey{}, TData{std::move(AMembers)});
}

TJson TJsonValue::NewArray(TJsonElements AElements) {
  for (auto& element : AElements) {
    element = OrNull(std::move(element));
  }
  return std::make_shared<TJsonValue>(TKey{}, TData{std::move(AElements)});
}

bool TJsonValue::AsBoolean() const {
  switch (Kind()) {
    case TJsonKind::Null:
      return false;
    case TJsonKind::Boolean:
      return std::get<bool>(FData);
    case TJsonKind::Integer:
      return std::get<int64_t>(FData) != 0;
    case TJsonKind::Double:
      return std::get<double>(FData) != 0.0;
    case TJsonKind::String:
      return !std::get<std::u16string>(FData).empty();
    case TJsonKind::Object:
    case TJsonKind::Array:
      return true;
  }
  // Reached only if Kind yields a value outside the enum.
  return false;
}

int64_t TJsonValue::AsInteger() const {
  switch (Kind()) {
    case TJsonKind::Boolean:
      return std::get<bool>(FData) ? 1 : 0;
    case TJsonKind::Integer:
      return std::get<int64_t>(FData);
    case TJsonKind::Double: {
      // Truncation cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
      const double value = std::trunc(std::get<double>(FData));
      // Converting a double outside the int64 range is undefined, so limit it first.
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      if (std::isnan(value)) {
        return 0;
      }
      // 2^63 itself is one past INT64_MAX, so it is clamped with >=, as is positive infinity; 1e19
      // gives INT64_MAX. -2^63 is representable, so only values below it clamp.
      if (value >= kLimit) {
        return std::numeric_limits<int64_t>::max();
      }
      if (value < -kLimit) {
        return std::numeric_limits<int64_t>::min();
      }
      return static_cast<int64_t>(value);
    }
    default:
      return 0;
  }
}

double TJsonValue::AsDouble() const {
  switch (Kind()) {
    case TJsonKind::Boolean:
      return std::get<bool>(FData) ? 1.0 : 0.0;
    case TJsonKind::Integer:
      // Integers above 2^53 in magnitude may round to the nearest double.
      return static_cast<double>(std::get<int64_t>(FData));
    case TJsonKind::Double:
      return std::get<double>(FData);
    default:
      return 0.0;
  }
}

const std::u16string& TJsonValue::AsString() const {
  const auto* text = std::get_if<std::u16string>(&FData);
  return text ? *text : kNoText;
}

void TJsonValue::Set(std::u16string_view AName, TJson AValue) {
  auto* members = std::get_if<TJsonMembers>(&FData);
  if (!members) {
    throw EJsonError("A member can only be set in a JSON object");
  }
  // Binary search keeps the members sorted. With members a and c, setting b inserts it between
  // them, and setting c again replaces its value, so names stay unique.
  auto it = std::lower_bound(members->begin(), members->end(), AName, NameLess);
  if (it != members->end() && it->first == AName) {
    it->second = OrNull(std::move(AValue));
  } else {
    members->emplace(it, std::u16string(AName), OrNull(std::move(AValue)));
  }
}

void TJsonValue::SetString(std::u16string_view AName, std::u16string AText) {
  Set(AName, NewString(std::move(AText)));
}

TJson TJsonValue::Get(std::u16string_view AName) const {
  const auto* members = std::get_if<TJsonMembers>(&FData);
  if (!members) {
    return nullptr;
  }
  auto it = std::lower_bound(members->begin(), members->end(), AName, NameLess);
  if (it != members->end() && it->first == AName) {
    return it->second;
  }
  return nullptr;
}

void TJsonValue::Append(TJson AValue) {
  auto* elements = std::get_if<TJsonElements>(&FData);
  if (!elements) {
    throw EJsonError("An element can only be appended to a JSON array");
  }
  elements->push_back(OrNull(std::move(AValue)));
}

size_t TJsonValue::Count() const {
  // At most one of the two is non-empty, because the other is a shared empty vector, so the sum is
  // the count of whichever kind this value is.
  return Members().size() + Elements().size();
}

void TJsonValue::Walk(const std::function<void(const TJson&)>& AVisit) const {
  // By index, and on a copy of each reference, so that a visitor that changes this value
  // cannot make the walk read freed memory.
  if (const auto* members = std::get_if<TJsonMembers>(&FData)) {
    for (size_t i = 0; i < members->size(); ++i) {
      // The copied reference keeps the child alive even if the visitor removes or replaces it, and
      // the size is re-read on every step.
      const TJson value = (*members)[i].second;
      AVisit(value);
    }
  } else if (const auto* elements = std::get_if<TJsonElements>(&FData)) {
    for (size_t i = 0; i < elements->size(); ++i) {
      const TJson value = (*elements)[i];
      AVisit(value);
    }
  }
}

const TJsonMembers& TJsonValue::Members() const {
  const auto* members = std::get_if<TJsonMembers>(&FData);
  return members ? *members : kNoMembers;
}

const TJsonElements& TJsonValue::Elements() const {
  const auto* elements = std::get_if<TJsonElements>(&FData);
  return elements ? *elements : kNoElements;
}

// Member reading

namespace {

TJson Member(const TJson& ADoc, std::u16string_view AName) {
  // A nullptr document reads like one without the member.
  return ADoc ? ADoc->Get(AName) : nullptr;
}

}  // namespace

std::u16string JsonReadText(const TJson& ADoc, std::u16string_view AName) {
  const TJson value = Member(ADoc, AName);
  if (!value || value->Kind() == TJsonKind::Null) {
    return {};
  }
  if (value->Kind() == TJsonKind::String) {
    return value->AsString();
  }
  // Numbers, Booleans, objects and arrays are returned as their compact JSON text, produced by
  // JsonWriteUnescaped.
  return JsonWriteUnescaped(*value);
}

bool JsonReadBoolean(const TJson& ADoc, std::u16string_view AName) {
  const TJson value = Member(ADoc, AName);
  // A missing member is false; a present one follows AsBoolean, so an empty string is also false.
  return value && value->AsBoolean();
}

TJson JsonReadDocument(const TJson& ADoc, std::u16string_view AName) {
  return Member(ADoc, AName);
}

TJson JsonReadArray(const TJson& ADoc, std::u16string_view AName) {
  TJson value = Member(ADoc, AName);
  // Unlike JsonReadDocument, a present member that is not an array also gives nullptr.
  return (value && value->Kind() == TJsonKind::Array) ? value : nullptr;
}

void JsonWalkMember(const TJson& ADoc, std::u16string_view AName,
                    const std::function<void(const TJson&)>& AVisit) {
  const TJson value = Member(ADoc, AName);
  if (!value) {
    // A missing member raises an error, while a present scalar walks nothing, so callers can tell
    // the two apart.
    throw EJsonError(Format("JSON member \"%s\" not found", Utf16ToUtf8(AName)));
  }
  value->Walk(AVisit);
}

}  // namespace fb
