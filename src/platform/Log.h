#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb {

/// How a line is written: "text" is the time, a blank and the text; "json" one JSON object a line
/// (JSON lines) with the line's fields as members, for log shippers that read no free text.
enum class TLogFormat { Text, Json };

/// Where log lines go; with neither a file nor standard error, nothing is logged.
struct TLogOptions {
  bool ToStandardError = false;
  std::string FileName;                       // empty: no file
  std::uint64_t MaxBytes = 10 * 1024 * 1024;  // a file that would grow past this is rotated
  TLogFormat Format = TLogFormat::Text;
  /// Names and values every JSON line carries as members of its own ("shop": "12"); a name that is
  /// empty or one of the line's own members is left out.
  std::vector<std::pair<std::string, std::string>> Labels{};
  /// Where failures also go on a system that keeps an event log (Windows): the source's name;
  /// empty: nowhere else.
  std::string EventSource{};
};

/// How grave a line is: a failure is an error; a refusal of a peer a warning.
enum class TLogLevel { Info, Warning, Error };

/// What a line is about besides its text: a JSON line has a member for each field that is set (a
/// string not empty, a figure not negative); the text form shows the text alone, as it always did.
struct TLogRecord {
  TLogLevel Level = TLogLevel::Info;
  std::string_view Event = "message";  // what kind of line: "request", "failure", "login", ...
  std::string_view Peer;               // the client's address
  std::string_view Method;
  std::string_view Path;  // as logged: secrets already left out
  int Status = -1;
  double Milliseconds = -1;  // the time a request took
  std::int64_t Bytes = -1;   // the bytes sent back
  std::int64_t BytesIn = -1;
  std::string_view Port;  // a printer's serial port, "COM2"
  std::string_view Library;
  std::string_view Step;  // what a printer library was doing when it failed
};

/// The names of a JSON line's own members, which no label may take.
bool IsLogMemberName(std::string_view AName) noexcept;

/// Sets where lines go from now on; safe while other threads log.
void ConfigureLog(const TLogOptions& AOptions);

/// True when a line would be written anywhere: lets a caller skip building one (cheap: an atomic
/// load).
bool LogEnabled() noexcept;

/// The most bytes of text a line holds: the rest of a longer text is left out and the line ends in
/// "... (N bytes cut)", N being the bytes left out.
inline constexpr std::size_t kLogTextMaxBytes = 4096;

/// A time as log lines write it, "2026-12-13T06:20:01.123Z" (UTC, milliseconds); the journal and
/// the health answer write times the same way.
std::string UtcTimeText(std::chrono::system_clock::time_point ATime);

/// Writes one line: "<UTC time with ms, e.g. 2026-12-13T06:20:01.123Z> <AText>\n", AText cut at
/// kLogTextMaxBytes. Never raises; a failing write (disk full, file gone) is dropped and never
/// fails the caller.
void LogLine(std::string_view AText) noexcept;
/// LogLine with the parts one after another as its text, without joining them first.
void LogLine(std::initializer_list<std::string_view> AParts) noexcept;
/// LogLine for a text of which the caller has already left out ACutBefore bytes at the end: they
/// count among the bytes cut, and the line ends in the mark even when the parts fit.
void LogLine(std::initializer_list<std::string_view> AParts, std::uint64_t ACutBefore) noexcept;

/// LogLine with the fields of ARecord besides the text (the text form is the same line); a line
/// whose level is an error also goes to the event source when one is set.
void LogLine(const TLogRecord& ARecord, std::initializer_list<std::string_view> AParts,
             std::uint64_t ACutBefore = 0) noexcept;

/// Writes the line "<AWhat>: <ACause>", the form of every failure's line, such as
/// "Printer library x.so failed to load: <the loader's reason>"; never raises either. Its level is
/// an error and its event "failure", and it also goes to the event source when one is set.
void LogFailure(std::string_view AWhat, std::string_view ACause) noexcept;
/// LogFailure with the fields of ARecord; its level is an error whatever ARecord says.
void LogFailure(const TLogRecord& ARecord, std::string_view AWhat,
                std::string_view ACause) noexcept;

}  // namespace fb
