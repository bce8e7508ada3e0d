// "--setup": the settings file of a till closed by default, and the notice of an open one.

#pragma once

#include "access/AccessGate.h"
#include "platform/Errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// An argument of "--setup" that cannot be used.
FB_DECLARE_ERROR(ESetupError, EError);

/// What "--setup" writes besides the password's hash.
struct TSetupOptions {
  /// The origins whose pages may call the service, comma-separated; empty: no page at all.
  std::string AllowedOrigins;
  /// The user every request must name.
  std::string User = "till";
  /// The folders of file media, separated by ";"; empty: the key is not written.
  std::string MediaFolders;
  /// The printer libraries that may be loaded, separated by ";"; empty: the key is not written.
  std::string PrinterLibraries;
  /// Make a random password instead of reading one from standard input.
  bool GeneratePassword = false;
  /// Also write the browser policies for AllowedOrigins ("--browser-policies").
  bool BrowserPolicies = false;
};

/// The options that the arguments after "--setup" give: "--allowed-origins LIST", "--user NAME",
/// "--media-folders LIST" and "--printer-libraries LIST", each at most once, its value the next
/// argument or after "="; blanks around values dropped; and the switches "--generate-password"
/// and "--browser-policies" (which needs "--allowed-origins"), each at most once. Raises
/// ESetupError for any other argument, a missing or repeated value, a control character, an origin
/// that is not scheme://host[:port] (or "null"), "*", and a user name that is empty or holds ":".
TSetupOptions ParseSetupArguments(const std::vector<std::string>& AArguments);

/// The settings file's text for a till: Bind=127.0.0.1, AllowedOrigins ("none" when no origin
/// is given), User and PasswordHash, and MediaFolders and PrinterLibraries when given.
std::string SetupSettingsText(const TSetupOptions& AOptions, std::string_view APasswordHash);

/// What "--write-settings" writes: the installer's properties, each empty when not given.
struct TInstallerSettings {
  std::string Port;
  /// The addresses to listen on.
  std::string Bind;
  std::string AllowedOrigins;
  /// "true" or "false" once parsed.
  std::string Https;
  std::string CertificateFileName;
  std::string PrivateKeyFileName;
  /// The settings a fleet sets on every till: "true" or "false" once parsed, the addresses that
  /// may read the metrics, "text" or "json" once parsed, the labels of every log line.
  std::string Metrics;
  std::string MetricsAllowFrom;
  std::string LogFormat;
  std::string LogLabels;
};

/// The settings that the arguments after "--write-settings" give: "--port N", "--bind LIST",
/// "--allowed-origins LIST", "--https 1|0|true|false" (any case), "--certificate FILE" and
/// "--private-key FILE", and for a fleet "--metrics 1|0|true|false", "--metrics-allow-from LIST",
/// "--log-format text|json" (any case) and "--log-labels LIST", each at most once, its value the
/// next argument or after "="; an empty value counts as not given, as an installer passes its unset
/// properties. Raises ESetupError for any other argument, a port that is no number from 1 to 65535,
/// an origin list as "--setup" refuses it, an https, metrics or log format value of another kind
/// and a control character.
TInstallerSettings ParseInstallerSettings(const std::vector<std::string>& AArguments);

/// The text of a new settings file from an installer's properties: Port, Bind and Https as given
/// or else their defaults (8080, 127.0.0.1, false), AllowedOrigins and the certificate's files
/// where given.
std::string InstallerSettingsText(const TInstallerSettings& ASettings);

/// Writes an installer's properties to the settings file AFileName: a new file as
/// InstallerSettingsText has it; in an existing one each key given, every other line (comments
/// and keys of its own) kept as it is. The line that says which keys were written and which kept.
std::string WriteInstallerSettings(const std::string& AFileName,
                                   const TInstallerSettings& ASettings);

/// True when the settings let every web page and program in: neither a user nor an origin list
/// other than "*".
bool InstallationIsOpen(const TAccessSettings& ASettings);

/// The lines that say an installation is open, with the one command that closes it: AProgram
/// "--setup" when the settings file does not exist yet; otherwise what to change in it.
std::string OpenInstallationNotice(std::string_view AProgram, std::string_view ASettingsFile,
                                   bool ASettingsFileExists);

}  // namespace fb
