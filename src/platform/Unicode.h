#pragma once

#include <string>
#include <string_view>

namespace fb {

/// Decodes UTF-8; each maximal invalid subpart (also overlong forms and encoded surrogates)
/// becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view AText);

/// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view AText);

}  // namespace fb
