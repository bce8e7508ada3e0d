#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

/// Where log lines go; with neither a file nor standard error, nothing is logged.
struct TLogOptions {
  bool ToStandardError = false;
  std::string FileName;                       // empty: no file
  std::uint64_t MaxBytes = 10 * 1024 * 1024;  // a file that would grow past this is rotated
};
/// Sets where lines go from now on; safe while other threads log.
void ConfigureLog(const TLogOptions& AOptions);
/// True when a line would be written anywhere: lets a caller skip building one.
bool LogEnabled() noexcept;
/// Writes one line, prefixed with the UTC time; never raises.
void LogLine(std::string_view AText) noexcept;

}  // namespace fb
