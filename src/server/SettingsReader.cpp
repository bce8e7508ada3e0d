// Readers of the settings file.

#include "server/SettingsReader.h"

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/IntConv.h"
#include "platform/ProfileReader.h"
#include "platform/Text.h"

#include <charconv>
#include <optional>
#include <utility>

namespace fb {

namespace {

constexpr int32_t kDefaultPort = 8080;
constexpr uint64_t kDefaultLogMaxBytes = 10 * 1024 * 1024;
// In the current folder: the service's state folder under systemd, which it may write.
constexpr std::string_view kDefaultJournalFolder = "job-journal";

// A positive decimal integer of 64 bits; ADefault for anything else.
uint64_t PositiveOr(std::string_view AText, uint64_t ADefault) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  // The whole text must parse: "4096" gives 4096, while "4k", " 4096", "0" and anything past 64
  // bits give ADefault.
  if (error != std::errc() || end != AText.data() + AText.size() || value == 0)
    return ADefault;
  return value;
}

}  // namespace

std::string IniFileNameFor(std::string_view AExecutablePath, const TPathSeparators& ASeps) {
  return ChangeFileExt(AExecutablePath, ".ini", ASeps);
}

std::string CompleteFileName(std::string_view AFileName, std::string_view AExecutableFolder,
                             const TPathSeparators& ASeps) {
  if (!AFileName.empty() && !HasSeparator(AFileName, ASeps)) {
    return std::string(AExecutableFolder) + std::string(AFileName);
  }
  return std::string(AFileName);
}

// A missing settings file reads as every key's default, so no getter looks for it first.

int32_t TSettingsReader::GetPort() {
  // The integer reading takes "0x1F90" as hexadecimal like "$1F90".
  int32_t port = kDefaultPort;
  // A value that is not an integer gives 8080; the default text "8080" applies only when the key
  // is absent.
  if (!TryStrToInt(ReadServiceString("Port", "8080"), port))
    return kDefaultPort;
  return port;
}

bool TSettingsReader::GetHttps() {
  return SameTextAscii(ReadServiceString("Https", "false"), "true");
}

void TSettingsReader::GetKeyFileNames(std::string& ARootCertFileName, std::string& ACertFileName,
                                      std::string& AKeyFileName) {
  ARootCertFileName.clear();
  ACertFileName.clear();
  AKeyFileName.clear();
  // An error ends the reading; the names stored up to then stand.
  const std::pair<std::string_view, std::string*> names[] = {
      {"rootCertificateFileName", &ARootCertFileName},
      {"certificateFileName", &ACertFileName},
      {"privateKeyFileName", &AKeyFileName},
  };
  // Keys are read in the order root, certificate, key. A failed reading returns at once, so later
  // names stay empty and the existence check below is skipped.
  for (const auto& [key, name] : names) {
    const std::optional<std::string> value = ReadServiceValue(key, "");
    if (!value)
      return;
    *name = GetFullFileName(*value);
  }
  // The root certificate is optional, but without both the certificate and the key file all three
  // names are cleared, and TConsoleServer then takes that as TLS without a certificate.
  if (!FileExists(ACertFileName) || !FileExists(AKeyFileName)) {
    ARootCertFileName.clear();
    ACertFileName.clear();
    AKeyFileName.clear();
  }
}

int TSettingsReader::GetCodePage() {
  int32_t number = 0;
  // Any unreadable or unsupported value gives the system ANSI code page.
  if (TryStrToInt(ReadServiceString("CodePage", ""), number) && TCodePage::IsSupported(number))
    return number;
  return SystemAnsiCodePage();
}

std::optional<std::string> TSettingsReader::ReadServiceValue(std::string_view AKey,
                                                             std::string_view ADefault) {
  // Only a thrown std::exception yields nullopt; a missing key yields ADefault, so callers can
  // tell a failed reading from an unset key.
  try {
    return ReadProfileString(GetIniFileName(), kSettingsSection, AKey, ADefault);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string TSettingsReader::ReadServiceString(std::string_view AKey, std::string_view ADefault) {
  std::optional<std::string> value = ReadServiceValue(AKey, ADefault);
  // Folds a failed reading into ADefault, for getters that need no such distinction.
  return value ? std::move(*value) : std::string(ADefault);
}

TAccessSettings TSettingsReader::GetAccessSettings() {
  try {
    // Asked for every request: the keys in one reading.
    std::vector<std::string> values = ReadProfileStrings(GetIniFileName(), kSettingsSection,
                                                         {{"User", ""},
                                                          {"PasswordHash", ""},
                                                          {"AllowedOrigins", ""},
                                                          {"AllowedHosts", ""},
                                                          {"Bind", ""}});
    // The five values follow the order of the keys above and fill TAccessSettings in that order;
    // any failure gives an empty TAccessSettings.
    return {std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3]),
            std::move(values[4])};
  } catch (const std::exception&) {
    return {};
  }
}

std::string TSettingsReader::GetBind() {
  return ReadServiceString("Bind", "");
}

int32_t TSettingsReader::ReadServiceInteger(std::string_view AKey, int32_t ADefault,
                                            int32_t AMinimum) {
  int32_t value = 0;
  // Unreadable values and values below AMinimum give ADefault. RequestTimeoutSeconds=0 gives 120,
  // while StopGraceSeconds=0 stays 0 because its minimum is 0.
  if (!TryStrToInt(ReadServiceString(AKey, ""), value) || value < AMinimum)
    return ADefault;
  return value;
}

int32_t TSettingsReader::GetRequestTimeoutSeconds() {
  return ReadServiceInteger("RequestTimeoutSeconds", 120, 1);
}

bool TSettingsReader::GetPrinterIsolation() {
  // Only "false", in any letter case, turns isolation off; an empty or misspelled value keeps it
  // on.
  return !SameTextAscii(ReadServiceString("PrinterIsolation", "true"), "false");
}

int32_t TSettingsReader::GetPrinterCallTimeoutSeconds() {
  constexpr int32_t kDefault = 30;
  int32_t seconds = 0;
  // Zero, negative or unreadable values give 30 seconds.
  if (!TryStrToInt(ReadServiceString("PrinterCallTimeout", ""), seconds) || seconds <= 0)
    return kDefault;
  return seconds;
}

void TSettingsReader::GetMetrics(bool& AEnabled, std::string& AAllowFrom) {
  AEnabled = false;
  AAllowFrom.clear();
  try {
    // Asked for every request to /metrics: both keys in one reading.
    std::vector<std::string> values = ReadProfileStrings(
        GetIniFileName(), kSettingsSection, {{"Metrics", ""}, {"MetricsAllowFrom", ""}});
    // Metrics is trimmed before the comparison, while MetricsAllowFrom is passed on untrimmed; a
    // failed reading leaves metrics off.
    AEnabled = SameTextAscii(TrimControl(values[0]), "true");
    AAllowFrom = std::move(values[1]);
  } catch (const std::exception&) {
  }
}

std::string TSettingsReader::GetMetricsFile() {
  try {
    // A name that is empty after trimming comes back empty, since CompleteFileName leaves an empty
    // name alone.
    return GetFullFileName(std::string(TrimControl(ReadServiceString("MetricsFile", ""))));
  } catch (const std::exception&) {
  }
  return {};
}

int32_t TSettingsReader::GetStallTimeoutMs() {
  return ReadServiceInteger("StallTimeoutMs", 0, 0);
}

std::string TSettingsReader::GetJournalFolder() {
  const std::string folder = ReadServiceString("JournalFolder", "");
  // An empty JournalFolder gives the relative "job-journal", which is resolved against the current
  // folder and not the executable's.
  return folder.empty() ? std::string(kDefaultJournalFolder) : folder;
}

int32_t TSettingsReader::GetJournalDays() {
  return ReadServiceInteger("JournalDays", 30, 1);
}

int32_t TSettingsReader::GetStopGraceSeconds() {
  return ReadServiceInteger("StopGraceSeconds", 10, 0);
}

namespace {
// Set once before the listener starts, then only read.
std::string GDefaultLogFile;
}  // namespace

void TSettingsReader::SetDefaultLogFile(std::string AFileName) {
  // Must be called before the listener starts, because GetLogFile reads this global without a
  // lock.
  GDefaultLogFile = std::move(AFileName);
}

std::string TSettingsReader::GetLogFile() {
  try {
    const std::string name = ReadServiceString("LogFile", "");
    // A LogFile that trims to empty falls back to the SetDefaultLogFile name. A non-empty name is
    // used untrimmed, and a bare name goes into the executable's folder.
    return GetFullFileName(TrimControl(name).empty() ? GDefaultLogFile : name);
  } catch (const std::exception&) {
  }
  return {};
}

uint64_t TSettingsReader::GetLogMaxBytes() {
  // A LogMaxBytes that is not a positive 64-bit decimal gives 10 MiB.
  return PositiveOr(ReadServiceString("LogMaxBytes", ""), kDefaultLogMaxBytes);
}

TLogFormat TSettingsReader::GetLogFormat() {
  // Only "json", in any case and with the surrounding blanks trimmed, selects JSON; any other
  // value gives text.
  return SameTextAscii(TrimControl(ReadServiceString("LogFormat", "text")), "json")
             ? TLogFormat::Json
             : TLogFormat::Text;
}

std::vector<std::pair<std::string, std::string>> TSettingsReader::GetLogLabels(
    std::vector<std::string>& ARefused) {
  std::vector<std::pair<std::string, std::string>> labels;
  const std::string text = ReadServiceString("LogLabels", "");
  // "site = north,broken,=x" gives the label ("site", "north") and refuses "broken" (it has no
  // "=") and "=x" (its name is empty). Names that IsLogMemberName accepts are refused as well.
  for (const std::string_view item : ListItems(text, ',')) {
    const size_t equals = item.find('=');
    const std::string_view name = TrimControl(item.substr(0, std::min(equals, item.size())));
    if (equals == std::string_view::npos || name.empty() || IsLogMemberName(name)) {
      // Refused items are appended to what ARefused already held, not put in its place.
      ARefused.emplace_back(item);
      continue;
    }
    labels.emplace_back(std::string(name), std::string(TrimControl(item.substr(equals + 1))));
  }
  return labels;
}

void TSettingsReader::GetMediaSettings(std::string& AMediaFolders, std::string& APrinterLibraries,
                                       uint64_t& AMaxAnswerBytes) {
  AMediaFolders.clear();
  APrinterLibraries.clear();
  try {
    // Asked for every media request: the three keys in one reading.
    std::vector<std::string> values = ReadProfileStrings(
        GetIniFileName(), kSettingsSection,
        {{"MediaFolders", ""}, {"PrinterLibraries", ""}, {"MaxAnswerBytes", ""}});
    AMediaFolders = std::move(values[0]);
    APrinterLibraries = std::move(values[1]);
    // AMaxAnswerBytes is both the default and the result: it keeps the caller's value when
    // MaxAnswerBytes is missing, invalid or unreadable, whereas the two lists are cleared first
    // and stay empty on failure.
    AMaxAnswerBytes = PositiveOr(values[2], AMaxAnswerBytes);
  } catch (const std::exception&) {
  }
}

std::string TSettingsReader::GetIniFileName() {
  // Asked for every request; the executable's path, and so the name, stays what it was at start.
  static const std::string name = IniFileNameFor(ExecutablePath(), NativeSeparators());
  return name;
}

std::string TSettingsReader::GetFullFileName(const std::string& AFileName) {
  // Bare names go into the executable's folder, unlike the journal folder.
  return CompleteFileName(AFileName, ExtractFilePath(ExecutablePath()), NativeSeparators());
}

}  // namespace fb
