#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "platform/AppendFile.h"
#include "platform/EventLog.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

// How many rotated files are kept: "<name>.1" (the newest) to "<name>.3".
constexpr int kKeptFiles = 3;

// The most bytes of a JSON line's other strings (a path, a label): the message has
// kLogTextMaxBytes.
constexpr size_t kFieldMaxBytes = 1024;

// "2026-12-13T06:20:01.123Z": the time of the line in UTC, with milliseconds; written digit by
// digit, since a formatted print of it cost as much as the rest of the line.
void AppendTime(std::string& ALine, std::chrono::system_clock::time_point ANow) {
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
  ALine += 'Z';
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

void AppendCutMark(std::string& ALine, uint64_t ACut) {
  if (ACut > 0) {
    ALine += "... (";
    ALine += std::to_string(ACut);
    ALine += " bytes cut)";
  }
}

// One whole line: the time, then the parts as one text, cut at kLogTextMaxBytes; ACutBefore
// bytes were left out by the caller already.
std::string MakeTextLine(std::initializer_list<std::string_view> AParts, uint64_t ACutBefore = 0) {
  // The time prefix has 25 characters (more only past the year 9999), the mark of a cut 36 at most.
  size_t size = 0;
  for (const std::string_view part : AParts)
    size += part.size();
  std::string line;
  line.reserve(32 + std::min(size, kLogTextMaxBytes) + 40 + 1);
  AppendTime(line, std::chrono::system_clock::now());
  line += ' ';
  size_t budget = kLogTextMaxBytes;
  uint64_t cut = ACutBefore;
  for (const std::string_view part : AParts)
    AppendEscaped(line, part, budget, cut);
  AppendCutMark(line, cut);
  line += '\n';
  return line;
}

// Printable ASCII that a JSON string holds as it is.
bool IsPlainJson(char AChar) {
  return AChar >= 0x20 && AChar < 0x7F && AChar != '"' && AChar != '\\';
}

// Appends AText as the inside of a JSON string: quote and backslash escaped, control characters
// (DEL too) as \n, \r, \t or \u00XX, an invalid UTF-8 sequence as U+FFFD, so that any byte a peer
// sent still makes a line that a JSON reader takes. Only as much goes in as leaves the escaped
// text within ABudget bytes; the bytes of AText left out are added to ACut.
void AppendJsonText(std::string& ALine, std::string_view AText, size_t& ABudget, uint64_t& ACut) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* pos = AText.data();
  const char* const end = pos + AText.size();
  while (pos < end) {
    const char* const run = std::find_if_not(pos, end, IsPlainJson);
    const size_t taken = std::min(size_t(run - pos), ABudget);
    ALine.append(pos, taken);
    ABudget -= taken;
    pos += taken;
    if (pos < run || pos == end)
      break;
    char escaped[6];
    size_t length = 2;
    size_t read = 1;
    const auto byte = static_cast<unsigned char>(*pos);
    escaped[0] = '\\';
    switch (byte) {
      case '"':
        escaped[1] = '"';
        break;
      case '\\':
        escaped[1] = '\\';
        break;
      case '\n':
        escaped[1] = 'n';
        break;
      case '\r':
        escaped[1] = 'r';
        break;
      case '\t':
        escaped[1] = 't';
        break;
      default:
        if (byte < 0x80) {
          const char unicode[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          std::copy_n(unicode, 6, escaped);
          length = 6;
        } else {
          const TUtf8Char decoded = DecodeUtf8Char(pos, end);
          read = decoded.Length;
          // A valid U+FFFD reads the same as the replacement of an invalid sequence.
          if (decoded.CodePoint == 0xFFFD) {
            std::copy_n("\xEF\xBF\xBD", 3, escaped);
            length = 3;
          } else {
            std::copy_n(pos, read, escaped);
            length = read;
          }
        }
    }
    if (length > ABudget)
      break;
    ALine.append(escaped, length);
    ABudget -= length;
    pos += read;
  }
  if (pos < end) {
    ACut += uint64_t(end - pos);
    ABudget = 0;
  }
}

// Appends ,"AName":"AText" with AText escaped and cut at kFieldMaxBytes.
void AppendJsonMember(std::string& ALine, std::string_view AName, std::string_view AText) {
  ALine += ",\"";
  ALine += AName;
  ALine += "\":\"";
  size_t budget = kFieldMaxBytes;
  uint64_t cut = 0;
  AppendJsonText(ALine, AText, budget, cut);
  AppendCutMark(ALine, cut);
  ALine += '"';
}

void AppendJsonStringField(std::string& ALine, std::string_view AName, std::string_view AText) {
  if (!AText.empty())
    AppendJsonMember(ALine, AName, AText);
}

template <class TNumber, class... TFormat>
void AppendJsonNumber(std::string& ALine, std::string_view AName, TNumber AValue,
                      TFormat... AFormat) {
  if (AValue < 0)
    return;
  char figures[32];
  const auto end = std::to_chars(figures, figures + sizeof figures, AValue, AFormat...).ptr;
  ALine += ",\"";
  ALine += AName;
  ALine += "\":";
  ALine.append(figures, end);
}

std::string_view LevelName(TLogLevel ALevel) {
  switch (ALevel) {
    case TLogLevel::Warning:
      return "warning";
    case TLogLevel::Error:
      return "error";
    case TLogLevel::Info:
      break;
  }
  return "info";
}

// The members of every JSON line, in their order; the labels come before the message.
constexpr std::string_view kMemberNames[] = {"time", "level",   "event", "peer",   "method",
                                             "path", "status",  "ms",    "bytes",  "bytes_in",
                                             "port", "library", "step",  "message"};

// The labels as the members they make: ,"shop":"12","till":"3".
std::string LabelMembers(const std::vector<std::pair<std::string, std::string>>& ALabels) {
  std::string members;
  for (const auto& [name, value] : ALabels) {
    if (name.empty() || IsLogMemberName(name))
      continue;
    std::string escapedName;
    size_t budget = kFieldMaxBytes;
    uint64_t cut = 0;
    AppendJsonText(escapedName, name, budget, cut);
    AppendJsonMember(members, escapedName, value);
  }
  return members;
}

// One whole JSON line: the record's fields that are set, the labels, and the parts as the message,
// cut at kLogTextMaxBytes of escaped text as the text form's line is.
std::string MakeJsonLine(const TLogRecord& ARecord, std::string_view ALabels,
                         std::initializer_list<std::string_view> AParts, uint64_t ACutBefore) {
  size_t size = 0;
  for (const std::string_view part : AParts)
    size += part.size();
  std::string line;
  line.reserve(160 + ALabels.size() + ARecord.Path.size() + std::min(size, kLogTextMaxBytes) + 40);
  line += "{\"time\":\"";
  AppendTime(line, std::chrono::system_clock::now());
  line += "\",\"level\":\"";
  line += LevelName(ARecord.Level);
  line += '"';
  AppendJsonStringField(line, "event", ARecord.Event);
  AppendJsonStringField(line, "peer", ARecord.Peer);
  AppendJsonStringField(line, "method", ARecord.Method);
  AppendJsonStringField(line, "path", ARecord.Path);
  AppendJsonNumber(line, "status", ARecord.Status);
  AppendJsonNumber(line, "ms", ARecord.Milliseconds, std::chars_format::fixed, 3);
  AppendJsonNumber(line, "bytes", ARecord.Bytes);
  AppendJsonNumber(line, "bytes_in", ARecord.BytesIn);
  AppendJsonStringField(line, "port", ARecord.Port);
  AppendJsonStringField(line, "library", ARecord.Library);
  AppendJsonStringField(line, "step", ARecord.Step);
  line += ALabels;
  line += ",\"message\":\"";
  size_t budget = kLogTextMaxBytes;
  uint64_t cut = ACutBefore;
  for (const std::string_view part : AParts)
    AppendJsonText(line, part, budget, cut);
  AppendCutMark(line, cut);
  line += "\"}\n";
  return line;
}

// The process's one log: where lines go, the open file, and the form of the lines.
class TLog {
 public:
  bool Enabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }

  void Configure(const TLogOptions& AOptions) {
    auto form = std::make_shared<TLineForm>();
    form->Json = AOptions.Format == TLogFormat::Json;
    form->Labels = LabelMembers(AOptions.Labels);
    {
      const std::lock_guard lock(FFormLock);
      FJson.store(form->Json, std::memory_order_release);
      FForm = std::move(form);
    }
    const std::lock_guard lock(FLock);
    const bool sameSource = FOptions.EventSource == AOptions.EventSource;
    FOptions = AOptions;
    if (!sameSource) {
      FEventSource.reset();
      if (!FOptions.EventSource.empty())
        FEventSource = std::make_unique<TEventSource>(FOptions.EventSource);
    }
    // Opened anew even for the same name: a file removed or renamed by someone else is replaced.
    FFile.Close();
    if (!FOptions.FileName.empty())
      OpenFile();
    else
      FReportedFailure.clear();
    UpdateEnabled();
  }

  // Makes the line in the form set now, outside the lock: lines are made by many threads at once.
  std::string MakeLine(const TLogRecord& ARecord, std::initializer_list<std::string_view> AParts,
                       uint64_t ACutBefore) const {
    if (!FJson.load(std::memory_order_acquire))
      return MakeTextLine(AParts, ACutBefore);
    std::shared_ptr<const TLineForm> form;
    {
      const std::lock_guard lock(FFormLock);
      form = FForm;
    }
    if (form && form->Json)
      return MakeJsonLine(ARecord, form->Labels, AParts, ACutBefore);
    return MakeTextLine(AParts, ACutBefore);
  }

  void Write(const std::string& ALine) {
    const std::lock_guard lock(FLock);
    WriteLocked(ALine);
  }

  // An error's line, which also goes to the event log as its text: the parts without the time,
  // cut as the line's text is.
  void WriteError(const std::string& ALine, std::initializer_list<std::string_view> AParts) {
    const std::lock_guard lock(FLock);
    WriteLocked(ALine);
    if (!FEventSource)
      return;
    std::string text;
    for (const std::string_view part : AParts) {
      text.append(part.substr(0, kLogTextMaxBytes - std::min(text.size(), kLogTextMaxBytes)));
    }
    FEventSource->ReportError(text);
  }

 private:
  struct TLineForm {
    bool Json = false;
    std::string Labels;  // the members the labels make
  };

  void WriteLocked(const std::string& ALine) {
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
    TLogRecord record;
    record.Level = TLogLevel::Error;
    record.Event = "failure";
    WriteStandardError(FOptions.Format == TLogFormat::Json
                           ? MakeJsonLine(record, LabelMembers(FOptions.Labels), {report}, 0)
                           : MakeTextLine({report}));
    FReportedFailure = std::move(report);
  }

  void UpdateEnabled() {
    FEnabled.store(FOptions.ToStandardError || FFile.IsOpen(), std::memory_order_release);
  }

  std::atomic<bool> FEnabled{false};
  // The text form is made without taking FFormLock: a line per request costs no lock more.
  std::atomic<bool> FJson{false};
  mutable std::mutex FFormLock;
  std::shared_ptr<const TLineForm> FForm;
  std::mutex FLock;
  TLogOptions FOptions;
  TAppendFile FFile;
  std::unique_ptr<TEventSource> FEventSource;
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
  LogLine(TLogRecord{}, AParts, ACutBefore);
}

void LogLine(const TLogRecord& ARecord, std::initializer_list<std::string_view> AParts,
             uint64_t ACutBefore) noexcept {
  TLog& log = TheLog();
  if (!log.Enabled())
    return;
  try {
    const std::string line = log.MakeLine(ARecord, AParts, ACutBefore);
    if (ARecord.Level == TLogLevel::Error)
      log.WriteError(line, AParts);
    else
      log.Write(line);
  } catch (...) {
    // No memory for the line, or the lock failed: the line is lost, the caller goes on.
  }
}

void LogFailure(std::string_view AWhat, std::string_view ACause) noexcept {
  TLogRecord record;
  record.Event = "failure";
  LogFailure(record, AWhat, ACause);
}

void LogFailure(const TLogRecord& ARecord, std::string_view AWhat,
                std::string_view ACause) noexcept {
  TLog& log = TheLog();
  if (!log.Enabled())
    return;
  try {
    TLogRecord record = ARecord;
    record.Level = TLogLevel::Error;
    log.WriteError(log.MakeLine(record, {AWhat, ": ", ACause}, 0), {AWhat, ": ", ACause});
  } catch (...) {
    // As in LogLine: the line is lost.
  }
}

bool IsLogMemberName(std::string_view AName) noexcept {
  return std::find(std::begin(kMemberNames), std::end(kMemberNames), AName) !=
         std::end(kMemberNames);
}

std::string UtcTimeText(std::chrono::system_clock::time_point ATime) {
  std::string text;
  AppendTime(text, ATime);
  return text;
}

}  // namespace fb
