// The settings file on Windows: its name beside the program, read through the system's reader.

#include "platform/Paths.h"
#include "server/SettingsReader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fb {
namespace {

// Expects the program file to end in "\test_server.exe" (16 characters) and the settings name to
// drop the last four (".exe") and add ".ini", so "C:\t\test_server.exe" gives
// "C:\t\test_server.ini".
TEST(Win32Settings, TheFileSitsBesideTheProgramWithItsExtensionReplaced) {
  const std::string exe = ExecutablePath();
  ASSERT_EQ(exe.substr(exe.size() - 16), "\\test_server.exe");
  EXPECT_EQ(IniFileNameFor(exe, NativeSeparators()), exe.substr(0, exe.size() - 4) + ".ini");
}

TEST(Win32Settings, PortAndHttpsFollowTheFile) {
  const std::string iniFile = IniFileNameFor(ExecutablePath(), NativeSeparators());
  // A file left over from an earlier run would spoil the defaults checked next (port 8080, no
  // HTTPS), so the test stops here.
  ASSERT_FALSE(std::filesystem::exists(iniFile)) << "left over from an earlier run: " << iniFile;
  EXPECT_EQ(TSettingsReader::GetPort(), 8080);
  EXPECT_FALSE(TSettingsReader::GetHttps());
  const struct {
    std::string Lines;
    int32_t Port;
    bool Https;
  } cases[] = {
      {"Port=0x1F91\r\nHttps=TRUE\r\n", 8081, true},
      {"Port=$1F92\r\nHttps=1\r\n", 8082, false},
      {"port = 9000 \r\nHTTPS='true'\r\n", 9000, true},
      {"Port=abc\r\n", 8080, false},
  };
  // Each case replaces the whole file and then asks again. 0x1F91 (8081) and $1F92 (8082) both
  // count as hex, "1" does not count as true for Https, key names ignore case and blanks, and a
  // port that cannot be read falls back to 8080.
  for (const auto& c : cases) {
    test::WriteTextFile(iniFile, "[Service]\r\n" + c.Lines);
    EXPECT_EQ(TSettingsReader::GetPort(), c.Port) << c.Lines;
    EXPECT_EQ(TSettingsReader::GetHttps(), c.Https) << c.Lines;
  }
  std::filesystem::remove(iniFile);
}

}  // namespace
}  // namespace fb
