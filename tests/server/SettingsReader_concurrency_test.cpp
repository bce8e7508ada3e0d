/*
 * Eight threads each query the HTTPS switch, the port and the code page a hundred times against
 * one settings file, counting any answer that differs from what the file says.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "server/SettingsReader.h"
#include "support/TestFiles.h"

namespace fb {
namespace {

// Every accepted connection asks for the HTTPS switch on its own worker thread, all at once.
TEST(TSettingsReaderConcurrencyTest, SettingsQueriesRunOnManyThreadsAtOnce) {
  const std::string iniFile = IniFileNameFor(ExecutablePath(), NativeSeparators());
  ASSERT_FALSE(std::filesystem::exists(iniFile));
  // $1F91 is hexadecimal 8081, and code page 1251 encodes U+0416 as the single byte 0xC6.
  test::WriteTextFile(iniFile, "[Service]\nHttps=TRUE\nPort=$1F91\nCodePage=1251\n");
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&wrong] {
        for (int i = 0; i < 100; ++i) {
          if (!TSettingsReader::GetHttps() || TSettingsReader::GetPort() != 8081 ||
              TCodePage::Get(TSettingsReader::GetCodePage()).Encode(u"\u0416") != "\xC6") {
            ++wrong;
          }
        }
      });
    }
  }
  std::filesystem::remove(iniFile);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace fb
