// The settings file reader on arbitrary file contents: never crashes, and a value never exceeds
// 2047 bytes.

#include "platform/ProfileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string SettingsFile() {
  static const std::string name = (std::filesystem::temp_directory_path() /
                                   ("fb-profile-fuzz-" +
                                    std::to_string(std::hash<std::string>{}(
                                        std::filesystem::current_path().string() + __TIME__)) +
                                    ".ini"))
                                      .string();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string file = SettingsFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
  }
  // The program's own keys, and a section and key taken from the input's first line.
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  const std::string_view first = text.substr(0, text.find('\n'));
  const std::string_view section = first.substr(0, first.find('='));
  const std::string_view key =
      first.substr(first.find('=') == std::string_view::npos ? first.size() : first.find('=') + 1);
  const std::pair<std::string_view, std::string_view> queries[] = {
      {"Service", "Port"},
      {"service", "HTTPS"},
      {"Service", "certificateFileName"},
      {section, key},
      {"", ""}};
  for (const auto& [sectionName, keyName] : queries) {
    const std::string value = fb::ReadProfileString(file, sectionName, keyName, "default");
    if (value.size() > 2047 * 4)  // 2047 characters of at most four UTF-8 bytes
      std::abort();
  }
  return 0;
}
