#pragma once

#include <string>
#include <string_view>

#include "json/Json.h"

namespace fb::test {

/// True when two documents hold the same values: numbers compare by value (an integer equals the
/// decimal number of the same value), objects by their members, arrays element by element.
bool JsonEqual(const TJsonValue& A, const TJsonValue& B);

/// UTF-16 text shown as ASCII (JSON escapes), for test messages.
std::string Show(std::u16string_view AText);

}  // namespace fb::test
