#pragma once

#include <cstdint>
#include <string_view>

namespace fb {

/// Reads AText as a signed 32-bit integer: leading blanks, an optional sign, then decimal digits or
/// hexadecimal digits after "$", "x" or "0x"; false (AValue untouched) when it is no such number.
bool TryStrToInt(std::string_view AText, int32_t& AValue);

/// Like TryStrToInt, but raises EConvertError "'<text>' is not a valid integer value" on failure.
int32_t StrToInt(std::string_view AText);

}  // namespace fb
