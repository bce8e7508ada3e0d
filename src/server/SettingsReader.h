// Readers of the settings file.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/AccessGate.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace fb {

/// The section of the settings file that holds the service's settings.
inline constexpr std::string_view kSettingsSection = "Service";

/// The settings file of a program: its path with the extension replaced by (or extended with)
/// ".ini".
std::string IniFileNameFor(std::string_view AExecutablePath, const TPathSeparators& ASeps);

/// A settings file name completed: a non-empty name without separators gets AExecutableFolder
/// (which ends in a separator) in front; any other name stays as written.
std::string CompleteFileName(std::string_view AFileName, std::string_view AExecutableFolder,
                             const TPathSeparators& ASeps);

/// Readers of the settings file beside the executable; every query reads the file anew and none
/// fails towards its caller.
class TSettingsReader {
 public:
  TSettingsReader() = delete;

  /// The listener's port: "Port" in [Service], 8080 when absent or no 32-bit integer.
  static int32_t GetPort();
  /// Whether to speak HTTPS: "Https" in [Service] equals "true" in any case.
  static bool GetHttps();
  /// The root certificate, certificate and key files; all empty unless certificate and key exist.
  static void GetKeyFileNames(std::string& ARootCertFileName, std::string& ACertFileName,
                              std::string& AKeyFileName);
  /// The ANSI code page: "CodePage" in [Service]; the system's own (1252 on Linux) when absent or
  /// not supported.
  static int GetCodePage();

  // Access control and the listener's address; all absent in an open installation.

  /// Who may use the service: "User", "PasswordHash", "AllowedOrigins", "AllowedHosts" and
  /// "Bind" in [Service]; each empty when absent (no user checked, every origin allowed).
  static TAccessSettings GetAccessSettings();
  /// The addresses and host names to listen on, comma-separated: "Bind" in [Service]; empty (all
  /// addresses) when absent.
  static std::string GetBind();
  /// The time a connection has for its TLS handshake and its whole request:
  /// "RequestTimeoutSeconds" in [Service]; 120 when absent or not positive.
  static int32_t GetRequestTimeoutSeconds();
  /// The log file: "LogFile" in [Service], a bare name completed with the executable's folder;
  /// when absent or empty the default log file (SetDefaultLogFile), none unless one was set.
  static std::string GetLogFile();
  /// The log file name taken when the settings name none, a bare name beside the executable; for
  /// a service that has no console to write to.
  static void SetDefaultLogFile(std::string AFileName);
  /// The size past which the log file is rotated: "LogMaxBytes" in [Service]; 10485760 when
  /// absent or not a positive integer.
  static uint64_t GetLogMaxBytes();
  /// The form of the log's lines: "LogFormat" in [Service]; JSON lines for "json" in any case,
  /// text for anything else.
  static TLogFormat GetLogFormat();
  /// The labels every JSON line carries: "LogLabels" in [Service], "name=value" items separated by
  /// commas ("shop=12,till=3"). An item without "=", with an empty name or with the name of a
  /// line's own member ("time", "level", ...) is left out and its text added to ARefused.
  static std::vector<std::pair<std::string, std::string>> GetLogLabels(
      std::vector<std::string>& ARefused);
  /// Whether each COM medium's printer library runs in a printer host process of its own:
  /// "PrinterIsolation" in [Service]; false only for "false" in any case.
  static bool GetPrinterIsolation();
  /// How long one call into a printer library, and a medium's wait for its port, may take:
  /// "PrinterCallTimeout" in [Service], in seconds; 30 when absent or not positive.
  static int32_t GetPrinterCallTimeoutSeconds();
  /// What the media endpoints may touch and answer, in one reading: "MediaFolders" and
  /// "PrinterLibraries" in [Service] as written (lists separated by ";"; empty when absent), and
  /// "MaxAnswerBytes", which keeps the value handed in (the media endpoints' default) when absent
  /// or not a positive integer.
  static void GetMediaSettings(std::string& AMediaFolders, std::string& APrinterLibraries,
                               uint64_t& AMaxAnswerBytes);
  /// The folder of the job journal, where requests with an Idempotency-Key are recorded:
  /// "JournalFolder" in [Service] as written (a relative folder counts from the current folder);
  /// "job-journal" when absent or empty.
  static std::string GetJournalFolder();
  /// The days that the job journal keeps a job: "JournalDays" in [Service]; 30 when absent or
  /// not a positive integer.
  static int32_t GetJournalDays();
  /// The seconds that requests in flight have to finish when the service is stopped by a signal:
  /// "StopGraceSeconds" in [Service]; 10 when absent or not a whole number of at least 0.
  static int32_t GetStopGraceSeconds();
  /// Whether GET /metrics is answered, and to which peers besides loopback ones, in one reading:
  /// "Metrics" in [Service] equals "true" in any case (false when absent), and "MetricsAllowFrom"
  /// as written (addresses; empty when absent).
  static void GetMetrics(bool& AEnabled, std::string& AAllowFrom);
  /// The file that the metrics are written to every 15 s: "MetricsFile" in [Service], a bare name
  /// completed with the executable's folder; empty (none) when absent.
  static std::string GetMetricsFile();
  /// For tests only: "StallTimeoutMs" in [Service], the time a connection may send nothing
  /// while a request or handshake is read; 0 (the listener's 30 s) when absent or not positive.
  static int32_t GetStallTimeoutMs();
  /// The settings file: beside the executable, its name with ".ini" (IniFileNameFor).
  static std::string GetIniFileName();

 private:
  // The value of AKey in [Service]: ADefault when the file or the key is missing, nothing when
  // reading failed.
  static std::optional<std::string> ReadServiceValue(std::string_view AKey,
                                                     std::string_view ADefault);
  // The same with ADefault also when reading failed.
  static std::string ReadServiceString(std::string_view AKey, std::string_view ADefault);
  // The value of AKey as a 32-bit integer; ADefault when it is none or below AMinimum.
  static int32_t ReadServiceInteger(std::string_view AKey, int32_t ADefault, int32_t AMinimum);
  static std::string GetFullFileName(const std::string& AFileName);
};

}  // namespace fb
