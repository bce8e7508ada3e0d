// "--setup": the settings file of a till closed by default, and the notice of an open one.

#include "server/SetupCommand.h"

#include "server/CertificateCommand.h"
#include "server/SettingsReader.h"

#include "platform/Files.h"
#include "platform/IntConv.h"
#include "platform/Paths.h"
#include "platform/ProfileReader.h"
#include "platform/ProfileWriter.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>

namespace fb {

namespace {

// The option names of "--setup"; kOriginsOption is also an option of "--write-settings", and every
// name appears in the error messages exactly as the user must type it.
constexpr std::string_view kOriginsOption = "--allowed-origins";
constexpr std::string_view kUserOption = "--user";
constexpr std::string_view kMediaOption = "--media-folders";
constexpr std::string_view kLibrariesOption = "--printer-libraries";
constexpr std::string_view kGenerateSwitch = "--generate-password";
constexpr std::string_view kPoliciesSwitch = "--browser-policies";

// The cast makes bytes of 0x80 and above (UTF-8 letters) compare as large values, so only 0x00 to
// 0x1F and DEL count as control characters.
bool HasControlCharacter(std::string_view AText) {
  return std::any_of(AText.begin(), AText.end(), [](char AChar) {
    return static_cast<unsigned char>(AChar) < 0x20 || AChar == 0x7F;
  });
}

// Only spaces are trimmed: tabs and line ends never get this far, because ReadOptions refuses
// control characters before it trims.
std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && AText.front() == ' ')
    AText.remove_prefix(1);
  while (!AText.empty() && AText.back() == ' ')
    AText.remove_suffix(1);
  return AText;
}

// An option of a command and the string its value goes to.
using TOptionTarget = std::pair<std::string_view, std::string*>;

// Reads ACommand's arguments, each option "--name value" or "--name=value" at most once, into
// their targets, the value's surrounding blanks trimmed; a blank value is refused unless
// ABlankAllowed, where it leaves its target as it was. The names of the options given.
std::set<std::string_view> ReadOptions(const std::vector<std::string>& AArguments,
                                       std::span<const TOptionTarget> ATargets,
                                       std::string_view ACommand, bool ABlankAllowed) {
  // Holds the names from ATargets rather than from the arguments, so the views stay valid after
  // AArguments is gone.
  std::set<std::string_view> given;
  for (size_t i = 0; i < AArguments.size(); ++i) {
    const std::string_view argument = AArguments[i];
    // The first "=" splits name and value, so "--user=a=b" gives the name "--user" and the value
    // "a=b". Without "=", npos makes the whole argument the name.
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const auto target = std::find_if(ATargets.begin(), ATargets.end(),
                                     [&](const auto& ATarget) { return ATarget.first == name; });
    if (target == ATargets.end())
      throw ESetupError(Format("Unknown argument \"%s\" for %s", argument, ACommand));
    // A repeated option is refused before its value is read, so "--user a --user b" fails on the
    // second "--user".
    if (!given.insert(target->first).second)
      throw ESetupError(Format("%s given twice", name));
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < AArguments.size()) {
      // The next argument is taken as the value whatever it looks like, so "--user
      // --media-folders" sets the user to "--media-folders".
      value = AArguments[++i];
    } else {
      throw ESetupError(Format("%s needs a value", name));
    }
    // A line end would start a key of its own in the settings file.
    if (HasControlCharacter(value))
      throw ESetupError(Format("The value of %s holds a control character", name));
    // Trimming comes after the control check, so a tab in a value is refused rather than kept.
    value = TrimBlanks(value);
    if (value.empty() && !ABlankAllowed)
      throw ESetupError(Format("%s needs a value", name));
    // When blanks are allowed, an empty value leaves the target's earlier content in place, so
    // TSetupOptions' defaults survive.
    if (!value.empty())
      *target->second = std::string(value);
  }
  return given;
}

// An origin as a browser sends it in "Origin": scheme, host and any port, nothing after.
bool IsOrigin(std::string_view AItem) {
  // The literal origin "null" is accepted in any case.
  if (SameTextAscii(AItem, "null"))
    return true;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithTextAscii(AItem, scheme)) {
      const std::string_view host = AItem.substr(scheme.size());
      return !host.empty() && host.find_first_of("/?#@*\\ ") == std::string_view::npos;
    }
  }
  return false;
}

void CheckOrigins(std::string_view AList) {
  // Split as the service splits it; the options hold no control characters, so its trimming
  // drops blanks only.
  const std::vector<std::string_view> items = ListItems(AList, ',');
  for (const std::string_view item : items) {
    // A lone "*" is refused explicitly with its own message, although IsOrigin would also reject
    // it.
    if (item == "*") {
      throw ESetupError(
          "\"*\" would let every web page call the service: name the business application's "
          "origins");
    }
    if (!IsOrigin(item)) {
      throw ESetupError(Format(
          "\"%s\" is no origin: write scheme://host[:port] as the browser sends it in \"Origin\", "
          "without a path (https://pos.example.com)",
          item));
    }
  }
  // Checked after the loop, so a list whose split yields no item at all is refused with its own
  // message.
  if (items.empty())
    throw ESetupError(Format("%s needs at least one origin", kOriginsOption));
}

}  // namespace

TSetupOptions ParseSetupArguments(const std::vector<std::string>& AArguments) {
  TSetupOptions options;
  // The one switch without a value; the options with one follow their own rules.
  std::vector<std::string> withValues;
  // A first pass takes the two value-less switches out, so that ReadOptions, which expects a value
  // after every name, sees only the options that take one. The switches match only when written
  // exactly, without "=".
  for (size_t i = 0; i < AArguments.size(); ++i) {
    if (AArguments[i] == kPoliciesSwitch) {
      if (options.BrowserPolicies)
        throw ESetupError(Format("%s given twice", kPoliciesSwitch));
      options.BrowserPolicies = true;
      continue;
    }
    // The argument after an option without "=" travels with it as its value. For example, in
    // "--user --generate-password" the switch becomes the user name and is not set as a switch.
    if (AArguments[i] != kGenerateSwitch) {
      withValues.push_back(AArguments[i]);
      // An option's value is never read as the switch.
      if (AArguments[i].find('=') == std::string::npos && i + 1 < AArguments.size())
        withValues.push_back(AArguments[++i]);
      continue;
    }
    if (options.GeneratePassword)
      throw ESetupError(Format("%s given twice", kGenerateSwitch));
    options.GeneratePassword = true;
  }
  // The targets point into options, so ReadOptions fills options directly. Any option not given
  // keeps its default, such as User "till".
  const std::array<TOptionTarget, 4> targets = {{
      {kOriginsOption, &options.AllowedOrigins},
      {kUserOption, &options.User},
      {kMediaOption, &options.MediaFolders},
      {kLibrariesOption, &options.PrinterLibraries},
  }};
  const std::set<std::string_view> given =
      ReadOptions(withValues, targets, "--setup", /*ABlankAllowed=*/false);
  // Blank values are refused here, so "given" implies a non-empty list. "--browser-policies"
  // without origins has nothing to write.
  if (given.count(kOriginsOption) != 0)
    CheckOrigins(options.AllowedOrigins);
  else if (options.BrowserPolicies)
    throw ESetupError(Format("%s needs %s", kPoliciesSwitch, kOriginsOption));
  // Basic credentials end the user name at the first colon.
  if (options.User.find(':') != std::string::npos)
    throw ESetupError("A user name cannot hold \":\"");
  return options;
}

std::string SetupSettingsText(const TSetupOptions& AOptions, std::string_view APasswordHash) {
  std::string text =
      "; Written by \"fiscal-bridge --setup\": only this computer may connect (Bind), only the\n"
      "; pages of AllowedOrigins may call the service, and every request needs User's password.\n"
      "[Service]\n"
      "Bind=127.0.0.1\n";
  // An empty AllowedOrigins key would let every origin in (see GetAccessSettings), so "none" is
  // written to close the service to all pages.
  if (AOptions.AllowedOrigins.empty()) {
    text += "; \"none\" names no origin: no web page may call the service, only programs.\n";
    text += "AllowedOrigins=none\n";
  } else {
    // The list is written as given; it was checked by ParseSetupArguments and holds no control
    // character, so it cannot start a new line.
    text += "AllowedOrigins=" + AOptions.AllowedOrigins + "\n";
  }
  text += "User=" + AOptions.User + "\n";
  text += "PasswordHash=" + std::string(APasswordHash) + "\n";
  // Empty media or library lists leave their keys out of the file rather than writing them empty.
  if (!AOptions.MediaFolders.empty())
    text += "MediaFolders=" + AOptions.MediaFolders + "\n";
  if (!AOptions.PrinterLibraries.empty())
    text += "PrinterLibraries=" + AOptions.PrinterLibraries + "\n";
  return text;
}

// Blank values are allowed here, because an installer passes its unset properties as empty ones.
// An empty setting means "not given" in everything that follows.
TInstallerSettings ParseInstallerSettings(const std::vector<std::string>& AArguments) {
  TInstallerSettings settings;
  const std::array<TOptionTarget, 10> targets = {{
      {"--port", &settings.Port},
      {"--bind", &settings.Bind},
      {kOriginsOption, &settings.AllowedOrigins},
      {"--https", &settings.Https},
      {"--certificate", &settings.CertificateFileName},
      {"--private-key", &settings.PrivateKeyFileName},
      {"--metrics", &settings.Metrics},
      {"--metrics-allow-from", &settings.MetricsAllowFrom},
      {"--log-format", &settings.LogFormat},
      {"--log-labels", &settings.LogLabels},
  }};
  ReadOptions(AArguments, targets, "--write-settings", /*ABlankAllowed=*/true);
  if (!settings.Port.empty()) {
    int32_t port = 0;
    // Only a number from 1 to 65535 is accepted. The value written is the parsed integer as
    // std::to_string spells it, not the text that was given.
    if (!TryStrToInt(settings.Port, port) || port < 1 || port > 65535)
      throw ESetupError(Format("\"%s\" is no port: a number from 1 to 65535", settings.Port));
    settings.Port = std::to_string(port);
  }
  if (!settings.AllowedOrigins.empty())
    CheckOrigins(settings.AllowedOrigins);
  // Both boolean settings are normalised the same way: "1" and "TRUE" become "true", "0" and
  // "False" become "false". Anything else, such as "yes", is refused.
  for (const auto& [option, value] :
       {std::pair{"--https", &settings.Https}, std::pair{"--metrics", &settings.Metrics}}) {
    if (value->empty())
      continue;
    if (*value == "1" || SameTextAscii(*value, "true")) {
      *value = "true";
    } else if (*value == "0" || SameTextAscii(*value, "false")) {
      *value = "false";
    } else {
      throw ESetupError(Format("%s takes 1, 0, true or false, not \"%s\"", option, *value));
    }
  }
  if (!settings.LogFormat.empty()) {
    if (!SameTextAscii(settings.LogFormat, "text") && !SameTextAscii(settings.LogFormat, "json"))
      throw ESetupError(Format("--log-format takes text or json, not \"%s\"", settings.LogFormat));
    // The value is stored in lower case, so "JSON" is written as "json".
    settings.LogFormat = SameTextAscii(settings.LogFormat, "json") ? "json" : "text";
  }
  return settings;
}

namespace {

// A key of the settings file that an installer's property sets, and its value in a new file when
// the property is not given (empty: left out).
struct TInstallerKey {
  std::string_view Name;
  // Points into the TInstallerSettings given to InstallerKeys, so a key must not outlive those
  // settings.
  const std::string* Value;
  std::string_view Default;
};

// The order of this array is the order of the lines in a new file and of the keys in
// WriteInstallerSettings' messages.
std::array<TInstallerKey, 10> InstallerKeys(const TInstallerSettings& ASettings) {
  return {{
      {"Port", &ASettings.Port, "8080"},
      {"Bind", &ASettings.Bind, "127.0.0.1"},
      {"AllowedOrigins", &ASettings.AllowedOrigins, ""},
      {"Https", &ASettings.Https, "false"},
      {"certificateFileName", &ASettings.CertificateFileName, ""},
      {"privateKeyFileName", &ASettings.PrivateKeyFileName, ""},
      {"Metrics", &ASettings.Metrics, ""},
      {"MetricsAllowFrom", &ASettings.MetricsAllowFrom, ""},
      {"LogFormat", &ASettings.LogFormat, ""},
      {"LogLabels", &ASettings.LogLabels, ""},
  }};
}

std::string JoinedOrNothing(const std::vector<std::string>& AItems) {
  if (AItems.empty())
    return "nothing";
  std::string joined;
  for (const std::string& item : AItems)
    joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

}  // namespace

std::string InstallerSettingsText(const TInstallerSettings& ASettings) {
  std::string text =
      "; Written at installation (\"fiscal-bridge --write-settings\"); a later installation "
      "sets\n"
      "; the keys given to it as properties and keeps the rest of this file.\n"
      "[Service]\n";
  for (const TInstallerKey& key : InstallerKeys(ASettings)) {
    const std::string_view value = key.Value->empty() ? key.Default : *key.Value;
    if (!value.empty())
      text += std::string(key.Name) + "=" + std::string(value) + "\n";
  }
  return text;
}

// Gives the settings file and the certificates' files beside it (the local certificate's, and those
// the settings name by bare names) the access list of the program's own files: an older
// installation made them readable by every user.
void MakeInstalledFilesPrivate(const std::string& ASettingsFile) {
  const std::string folder = ExtractFilePath(ASettingsFile);
  // A set, so a file that the settings name and that also has a default certificate name is
  // handled once.
  std::set<std::string> files = {ASettingsFile};
  for (const std::string_view name : {kAuthorityFileName, kCertificateFileName, kKeyFileName})
    files.insert(folder + std::string(name));
  for (const std::string_view key : {"certificateFileName", "privateKeyFileName"}) {
    const std::string name(
        TrimControl(ReadProfileString(ASettingsFile, kSettingsSection, key, "")));
    // Only bare names are taken, resolved against the settings file's folder. A name holding "/",
    // "\" or ":", such as "C:\certs\till.pem", is left untouched.
    if (!name.empty() && name.find_first_of("/\\:") == std::string::npos)
      files.insert(folder + name);
  }
  for (const std::string& file : files) {
    // Files that do not exist are skipped, so an installation without certificates changes only
    // the settings file.
    if (FileExists(file))
      MakeFilePrivate(file);
  }
}

std::string WriteInstallerSettings(const std::string& AFileName,
                                   const TInstallerSettings& ASettings) {
  std::vector<std::string> written;
  std::vector<std::string> kept;
  if (!FileExists(AFileName)) {
    try {
      // Expected to raise EFileExists when the file appears between the check and the creation;
      // that case falls through to the existing-file path below.
      CreateProfileFile(AFileName, InstallerSettingsText(ASettings));
      for (const TInstallerKey& key : InstallerKeys(ASettings)) {
        // The report names each given value, or the default that was written in its place.
        if (!key.Value->empty())
          written.push_back(Format("%s=%s", key.Name, *key.Value));
        else if (!key.Default.empty())
          written.push_back(Format("%s=%s (default)", key.Name, key.Default));
      }
      return Format("Settings file %s created: wrote %s.", AFileName, JoinedOrNothing(written));
    } catch (const EFileExists&) {
      // Made by someone else meanwhile: set the keys given in it as in any existing file.
    }
  }
  for (const TInstallerKey& key : InstallerKeys(ASettings)) {
    // In an existing file a key that was not given is not touched, not even with its default, and
    // it is reported as kept.
    if (key.Value->empty()) {
      kept.emplace_back(key.Name);
    } else {
      SetProfileString(AFileName, kSettingsSection, key.Name, *key.Value);
      written.push_back(Format("%s=%s", key.Name, *key.Value));
    }
  }
  // Runs only on the existing-file path, after the keys are set.
  MakeInstalledFilesPrivate(AFileName);
  return Format("Settings file %s exists: wrote %s; kept %s and the rest of the file as they are.",
                AFileName, JoinedOrNothing(written), JoinedOrNothing(kept));
}

bool InstallationIsOpen(const TAccessSettings& ASettings) {
  // Delegates to TAccessSettings::IsOpen.
  return ASettings.IsOpen();
}

std::string OpenInstallationNotice(std::string_view AProgram, std::string_view ASettingsFile,
                                   bool ASettingsFileExists) {
  std::string notice = Format(
      "Open installation: neither AllowedOrigins nor User is set in %s, so every web page in this "
      "computer's browser and every program that reaches the port can write, read and delete "
      "files and load libraries through this service.\n",
      ASettingsFile);
  // Quoted when it holds a blank, so that the command can be copied as it stands.
  const std::string program = AProgram.find(' ') == std::string_view::npos
                                  ? std::string(AProgram)
                                  : "\"" + std::string(AProgram) + "\"";
  const std::string command = Format("%s --setup --allowed-origins ORIGIN", program);
  // Two wordings are needed because "--setup" refuses to replace an existing settings file. With a
  // file present, the notice first tells the user to move it aside, or to edit it instead.
  if (ASettingsFileExists) {
    notice += Format(
        "Close it: move that file aside and run %s (ORIGIN: the business "
        "application's, such as https://pos.example.com; the password is read from "
        "standard input), or set AllowedOrigins and User in it.\n",
        command);
  } else {
    notice += Format(
        "Close it with: %s (ORIGIN: the business application's, such as "
        "https://pos.example.com; the password is read from standard input)\n",
        command);
  }
  return notice;
}

}  // namespace fb
