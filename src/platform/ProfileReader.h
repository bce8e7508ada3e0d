#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileStamp.h"

namespace fb {

/// Reads one value from a profile (INI) file, looked at anew on each call so that an edit counts at
/// once: section and key names without regard to ASCII case, first match wins, blanks and one pair
/// of matching quotes around the value dropped, at most 2047 characters; ADefault when the file,
/// section or key is missing. Answers are given again from memory while the file's stamp shows it
/// unchanged. A file that exists but cannot be read is logged once, and again only after it was
/// read in between.
std::string ReadProfileString(const std::string& AFileName, std::string_view ASection,
                              std::string_view AKey, std::string_view ADefault);

/// One key of a section and the value it reads as when missing.
struct TProfileKey {
  std::string_view Key;
  std::string_view Default;
};

/// ReadProfileString for several keys of one section at once, with one look at the file's stamp:
/// the values in the order of AKeys.
std::vector<std::string> ReadProfileStrings(const std::string& AFileName, std::string_view ASection,
                                            std::initializer_list<TProfileKey> AKeys);

/// A value read by the platform's own reader.
struct TProfileReading {
  std::string Value;
  std::optional<TFileStamp> Stamp;  // of the very file read; nothing when it could not be read
  std::string Failure;  // why a file that exists could not be read; empty when read or missing
};

/// ReadProfileString with the file itself read on this call.
TProfileReading ReadProfileStringFromFile(const std::string& AFileName, std::string_view ASection,
                                          std::string_view AKey, std::string_view ADefault);

}  // namespace fb
