#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

/// True when a line would be written anywhere: lets a caller skip building one (cheap: an atomic
/// load).
bool LogEnabled() noexcept;

/// The most bytes of text a line holds: the rest of a longer text is left out and the line ends in
/// "... (N bytes cut)", N being the bytes left out.
inline constexpr std::size_t kLogTextMaxBytes = 4096;

/// Writes one line: "<UTC time with ms, e.g. 2026-12-13T06:20:01.123Z> <AText>\n", AText cut at
/// kLogTextMaxBytes. Never raises; a failing write (disk full, file gone) is dropped and never
/// fails the caller.
void LogLine(std::string_view AText) noexcept;
/// LogLine with the parts one after another as its text, without joining them first.
void LogLine(std::initializer_list<std::string_view> AParts) noexcept;
/// LogLine for a text of which the caller has already left out ACutBefore bytes at the end: they
/// count among the bytes cut, and the line ends in the mark even when the parts fit.
void LogLine(std::initializer_list<std::string_view> AParts, std::uint64_t ACutBefore) noexcept;

/// Writes the line "<AWhat>: <ACause>", the form of every failure's line, such as
/// "Printer library x.so failed to load: <the loader's reason>"; never raises either.
void LogFailure(std::string_view AWhat, std::string_view ACause) noexcept;

}  // namespace fb
