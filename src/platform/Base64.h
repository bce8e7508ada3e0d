#pragma once

#include <string>
#include <string_view>

namespace fb {

/// Decodes Base64 text leniently: characters outside the alphabet (padding, blanks, line breaks,
/// bytes from 0x80) are skipped and missing padding is accepted; never fails.
std::string DecodeBase64(std::string_view AText);

}  // namespace fb
