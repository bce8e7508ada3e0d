#pragma once

#include <string>
#include <string_view>

namespace fb {

/// Reads one value from a profile (INI) file, read anew on each call: section and key names without
/// regard to ASCII case, first match wins, blanks and one pair of matching quotes around the value
/// dropped, at most 2047 characters; ADefault when the file, section or key is missing.
std::string ReadProfileString(const std::string& AFileName, std::string_view ASection,
                              std::string_view AKey, std::string_view ADefault);

}  // namespace fb
