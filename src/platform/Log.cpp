#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>

#include "platform/AppendFile.h"
#include "platform/Text.h"

namespace fb {

namespace {

// How many rotated files are kept: "<name>.1" (the newest) to "<name>.3".
constexpr int kKeptFiles = 3;

// "2026-12-13T06:20:01.123Z ": the time of the line in UTC, with milliseconds; written digit by
// digit, since a formatted print of it cost as much as the rest of the line.
void AppendTimePrefix(std::string& ALine, std::chrono::system_clock::time_point ANow) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(ANow);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss time{milliseconds - day};
  AppendSignedZeroPadded(ALine, int(date.year()), 4);
  ALine += '-';
  AppendZeroPadded(ALine, unsigned(date.month()), 2);
  ALine += '-';
  AppendZeroPadded(ALine, unsigned(date.day()), 2);
  ALine += 'T';
  AppendZeroPadded(ALine, unsigned(time.hours().count()), 2);
  ALine += ':';
  AppendZeroPadded(ALine, unsigned(time.minutes().count()), 2);
  ALine += ':';
  AppendZeroPadded(ALine, unsigned(time.seconds().count()), 2);
  ALine += '.';
  AppendZeroPadded(ALine, unsigned(time.subseconds().count()), 3);
  ALine += "Z ";
}

bool IsControl(char AChar) {
  const auto byte = static_cast<unsigned char>(AChar);
  return byte < 0x20 || byte == 0x7F;
}

bool IsContinuation(char AChar) {
  return (static_cast<unsigned char>(AChar) & 0xC0) == 0x80;
}

// How many of the first AMost bytes of AText can go without splitting a UTF-8 sequence: when the
// byte after them continues a sequence, the sequence's lead byte and what follows it stay out.
size_t WholeSequences(std::string_view AText, size_t AMost) {
  if (AMost >= AText.size())
    return AText.size();
  size_t end = AMost;
  // A sequence has at most three bytes after its lead byte.
  while (end > 0 && AMost - end < 3 && IsContinuation(AText[end]))
    --end;
  return IsContinuation(AText[end]) ? AMost : end;
}

// Appends AText with control characters written as \xNN: a line break inside a request path, for
// one, must not start a line of its own. The runs between them go in whole. Only as much goes in
// as leaves the line's text within ABudget bytes; the bytes of AText left out are added to ACut.
void AppendEscaped(std::string& ALine, std::string_view AText, size_t& ABudget, uint64_t& ACut) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (!AText.empty()) {
    const auto stop = std::find_if(AText.begin(), AText.end(), IsControl);
    const size_t run = static_cast<size_t>(stop - AText.begin());
    const size_t taken = WholeSequences(AText, std::min(run, ABudget));
    ALine.append(AText.data(), taken);
    ABudget -= taken;
    AText.remove_prefix(taken);
    if (taken < run || AText.empty())
      break;
    if (ABudget < 4)
      break;
    const auto byte = static_cast<unsigned char>(AText.front());
    ALine += "\\x";
    ALine += kHex[byte >> 4];
    ALine += kHex[byte & 0xF];
    ABudget -= 4;
    AText.remove_prefix(1);
  }
  if (!AText.empty()) {
    ACut += AText.size();
    ABudget = 0;
  }
}

// One whole line: the time, then the parts as one text, cut at kLogTextMaxBytes; ACutBefore
// bytes were left out by the caller already.
std::string MakeLine(std::initializer_list<std::string_view> AParts, uint64_t ACutBefore = 0) {
  // The time prefix has 25 characters (more only past the year 9999), the mark of a cut 36 at most.
  size_t size = 0;
  for (const std::string_view part : AParts)
    size += part.size();
  std::string line;
  line.reserve(32 + std::min(size, kLogTextMaxBytes) + 40 + 1);
  AppendTimePrefix(line, std::chrono::system_clock::now());
  size_t budget = kLogTextMaxBytes;
  uint64_t cut = ACutBefore;
  for (const std::string_view part : AParts)
    AppendEscaped(line, part, budget, cut);
  if (cut > 0) {
    line += "... (";
    line += std::to_string(cut);
    line += " bytes cut)";
  }
  line += '\n';
  return line;
}

// The process's one log: where lines go, and the open file.
class TLog {
 public:
  bool Enabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }

  void Configure(const TLogOptions& AOptions) {
    const std::lock_guard lock(FLock);
    FOptions = AOptions;
    // Opened anew even for the same name: a file removed or renamed by someone else is replaced.
    FFile.Close();
    if (!FOptions.FileName.empty())
      OpenFile();
    else
      FReportedFailure.clear();
    UpdateEnabled();
  }

  void Write(const std::string& ALine) {
    const std::lock_guard lock(FLock);
    if (FOptions.ToStandardError)
      WriteStandardError(ALine);
    if (!FFile.IsOpen())
      return;
    // A line longer than the limit still goes whole into a file of its own.
    if (FFile.Size() > 0 && FFile.Size() + ALine.size() > FOptions.MaxBytes) {
      Rotate();
      if (!FFile.IsOpen())
        return;
    }
    FFile.Append(ALine);
  }

 private:
  std::string RotatedName(int ANumber) const {
    return FOptions.FileName + "." + std::to_string(ANumber);
  }

  // The file is closed before it is renamed: Windows renames no open file. A rename that fails
  // (no older file yet) leaves the rest to go on.
  void Rotate() {
    FFile.Close();
    for (int number = kKeptFiles - 1; number >= 1; --number)
      RenameReplacing(RotatedName(number), RotatedName(number + 1));
    RenameReplacing(FOptions.FileName, RotatedName(1));
    OpenFile();
    UpdateEnabled();
  }

  // A file that cannot be opened is told on standard error once, not for every line, and the
  // file stays off until the next Configure; the same failure again is not told again.
  void OpenFile() {
    std::string reason;
    if (FFile.Open(FOptions.FileName, reason)) {
      FReportedFailure.clear();
      return;
    }
    std::string report = "Log file " + FOptions.FileName + " cannot be opened: " + reason;
    if (report == FReportedFailure)
      return;
    WriteStandardError(MakeLine({report}));
    FReportedFailure = std::move(report);
  }

  void UpdateEnabled() {
    FEnabled.store(FOptions.ToStandardError || FFile.IsOpen(), std::memory_order_release);
  }

  std::atomic<bool> FEnabled{false};
  std::mutex FLock;
  TLogOptions FOptions;
  TAppendFile FFile;
  std::string FReportedFailure;
};

TLog& TheLog() {
  static TLog log;
  return log;
}

}  // namespace

void ConfigureLog(const TLogOptions& AOptions) {
  TheLog().Configure(AOptions);
}

bool LogEnabled() noexcept {
  return TheLog().Enabled();
}

void LogLine(std::string_view AText) noexcept {
  LogLine({AText});
}

void LogLine(std::initializer_list<std::string_view> AParts) noexcept {
  LogLine(AParts, 0);
}

void LogLine(std::initializer_list<std::string_view> AParts, uint64_t ACutBefore) noexcept {
  TLog& log = TheLog();
  if (!log.Enabled())
    return;
  try {
    log.Write(MakeLine(AParts, ACutBefore));
  } catch (...) {
    // No memory for the line, or the lock failed: the line is lost, the caller goes on.
  }
}

void LogFailure(std::string_view AWhat, std::string_view ACause) noexcept {
  TLog& log = TheLog();
  if (!log.Enabled())
    return;
  try {
    log.Write(MakeLine({AWhat, ": ", ACause}));
  } catch (...) {
    // As in LogLine: the line is lost.
  }
}

}  // namespace fb
