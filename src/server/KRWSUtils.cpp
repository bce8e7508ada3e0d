/*
 * Reads single values from the [Service] section of the settings file, whose name follows from the
 * executable's path, and turns a missing file, a bad value or any thrown std::exception into a
 * default. GetPort, GetHttps, GetKeyFileNames and GetCodePage check that the file exists before
 * reading. ReadServiceString, GetAccessSettings and the getters built on ReadServiceString leave a
 * missing file to the profile reader's default instead. Bare file names from the settings are
 * completed with the executable's folder through GetFullFileName. Nothing is cached: each call
 * reads the file again.
 */
#include "server/KRWSUtils.h"

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/IntConv.h"
#include "platform/ProfileReader.h"
#include "platform/Text.h"

#include <charconv>

namespace fb {

namespace {

constexpr int32_t kDefaultPort = 8080;
constexpr uint64_t kDefaultLogMaxBytes = 10 * 1024 * 1024;
constexpr std::string_view kSection = "Service";

// "0x1F90" is read as "$1F90": a value of more than two characters loses a leading "0x" to "$".
std::string PortText(std::string AValue) {
  // The value needs more than two characters, so "0x" alone stays as it is. "0x1F90" first loses
  // its leading character, giving "x1F90", and then has the "x" overwritten.
  if (AValue.size() > 2 && StartsWithTextAscii(AValue, "0x")) {
    AValue.erase(0, 1);
    AValue.front() = '$';
  }
  return AValue;
}

}  // namespace

std::string IniFileNameFor(std::string_view AExecutablePath, const TPathSeparators& ASeps) {
  return ChangeFileExt(AExecutablePath, ".ini", ASeps);
}

std::string CompleteFileName(std::string_view AFileName, std::string_view AExecutableFolder,
                             const TPathSeparators& ASeps) {
  // A bare name gets the folder prepended as is, so AExecutableFolder must end with a separator.
  // For example, "bridge.log" in folder "/opt/fb/" gives "/opt/fb/bridge.log". An empty name, or
  // one holding a separator, is returned unchanged.
  if (!AFileName.empty() && !HasSeparator(AFileName, ASeps)) {
    return std::string(AExecutableFolder) + std::string(AFileName);
  }
  return std::string(AFileName);
}

int32_t TKRWSUtils::GetPort() {
  int32_t result = kDefaultPort;
  try {
    const std::string fileName = GetIniFileName();
    if (!FileExists(fileName))
      return result;
    const std::string value = ReadProfileString(fileName, kSection, "Port", "8080");
    // A value that is not an integer falls back to 8080; the default text "8080" is used only when
    // the key is absent.
    if (!TryStrToInt(PortText(value), result))
      result = kDefaultPort;
  } catch (const std::exception&) {
    result = kDefaultPort;
  }
  return result;
}

bool TKRWSUtils::GetHttps() {
  try {
    const std::string fileName = GetIniFileName();
    if (!FileExists(fileName))
      return false;
    // Only "true", in any letter case, enables HTTPS; any other value reads as false.
    return SameTextAscii(ReadProfileString(fileName, kSection, "Https", "false"), "true");
  } catch (const std::exception&) {
    return false;
  }
}

void TKRWSUtils::GetKeyFileNames(std::string& ARootCertFileName, std::string& ACertFileName,
                                 std::string& AKeyFileName) {
  ARootCertFileName.clear();
  ACertFileName.clear();
  AKeyFileName.clear();
  // An error ends the reading; what was stored up to then stands.
  try {
    const std::string fileName = GetIniFileName();
    if (!FileExists(fileName))
      return;
    ARootCertFileName =
        GetFullFileName(ReadProfileString(fileName, kSection, "rootCertificateFileName", ""));
    ACertFileName =
        GetFullFileName(ReadProfileString(fileName, kSection, "certificateFileName", ""));
    AKeyFileName = GetFullFileName(ReadProfileString(fileName, kSection, "privateKeyFileName", ""));
    // The root certificate need not exist, but a missing certificate or key file clears all three
    // names.
    if (!FileExists(ACertFileName) || !FileExists(AKeyFileName)) {
      ARootCertFileName.clear();
      ACertFileName.clear();
      AKeyFileName.clear();
    }
  } catch (const std::exception&) {
  }
}

int TKRWSUtils::GetCodePage() {
  try {
    const std::string fileName = GetIniFileName();
    if (!FileExists(fileName))
      return SystemAnsiCodePage();
    int32_t number = 0;
    const std::string value = ReadProfileString(fileName, kSection, "CodePage", "");
    // A number the code page table does not support falls back to the system ANSI code page.
    if (TryStrToInt(value, number) && TCodePage::IsSupported(number))
      return number;
  } catch (const std::exception&) {
  }
  return SystemAnsiCodePage();
}

std::string TKRWSUtils::ReadServiceString(std::string_view AKey, std::string_view ADefault) {
  try {
    // A missing file reads as ADefault; these run for every request, so no check before.
    return ReadProfileString(GetIniFileName(), kSection, AKey, ADefault);
  } catch (const std::exception&) {
  }
  return std::string(ADefault);
}

TAccessSettings TKRWSUtils::GetAccessSettings() {
  try {
    // Asked for every request: the three keys in one reading.
    std::vector<std::string> values = ReadProfileStrings(
        GetIniFileName(), kSection, {{"User", ""}, {"PasswordHash", ""}, {"AllowedOrigins", ""}});
    // The values come back in the order the keys were asked for.
    return {std::move(values[0]), std::move(values[1]), std::move(values[2])};
  } catch (const std::exception&) {
    return {};
  }
}

std::string TKRWSUtils::GetBind() {
  return ReadServiceString("Bind", "");
}

int32_t TKRWSUtils::GetRequestTimeoutSeconds() {
  constexpr int32_t kDefault = 120;
  int32_t seconds = 0;
  // Zero, negative or unreadable values give 120 seconds.
  if (!TryStrToInt(ReadServiceString("RequestTimeoutSeconds", ""), seconds) || seconds <= 0)
    return kDefault;
  return seconds;
}

int32_t TKRWSUtils::GetStallTimeoutMs() {
  int32_t milliseconds = 0;
  // Negative or unreadable values give 0, while zero itself is a valid setting.
  if (!TryStrToInt(ReadServiceString("StallTimeoutMs", ""), milliseconds) || milliseconds < 0)
    return 0;
  return milliseconds;
}

std::string TKRWSUtils::GetLogFile() {
  try {
    return GetFullFileName(ReadServiceString("LogFile", ""));
  } catch (const std::exception&) {
  }
  return {};
}

uint64_t TKRWSUtils::GetLogMaxBytes() {
  const std::string text = ReadServiceString("LogMaxBytes", "");
  uint64_t bytes = 0;
  // The whole text must be decimal digits: "10M", "-5" and a leading blank fail, as does 0, and
  // all of them give 10 MiB.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc() || end != text.data() + text.size() || bytes == 0)
    return kDefaultLogMaxBytes;
  return bytes;
}

std::string TKRWSUtils::GetIniFileName() {
  return IniFileNameFor(ExecutablePath(), NativeSeparators());
}

// Bare names are placed in the executable's folder, not in the current one.
std::string TKRWSUtils::GetFullFileName(const std::string& AFileName) {
  return CompleteFileName(AFileName, ExtractFilePath(ExecutablePath()), NativeSeparators());
}

}  // namespace fb
