#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProfileReader.h"
#include "support/TestFiles.h"

namespace fb {
namespace {

namespace fs = std::filesystem;

// Request threads read the settings while the file is put in place anew, one whole version at a
// time (a link replaced by another, so that no reader can meet a half-written file): every read
// gives one of the versions, never a mix, and the reader that replaced the file sees its own
// version at once.
TEST(TProfileReaderConcurrencyTest, ReadersSeeWholeVersionsWhileTheFileIsReplaced) {
  test::TTempDir dir;
  const std::array<std::string, 2> values = {std::string(100, 'a'), std::string(100, 'b')};
  const std::array<std::string, 2> versions = {dir / "a.ini", dir / "b.ini"};
  for (size_t i = 0; i < versions.size(); ++i)
    test::WriteTextFile(versions[i], "[Service]\nValue=" + values[i] + "\n");
  const std::string file = dir / "settings.ini";
  fs::create_symlink(versions[0], file);
  // Past the step in which file times advance: the versions' answers are kept from now on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::atomic<int> mixed{0};
  {
    // Stopped and joined when the block ends, also when a check ends the test early.
    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&](std::stop_token AStop) {
        while (!AStop.stop_requested()) {
          const std::string value = ReadProfileString(file, "Service", "Value", "");
          if (value != values[0] && value != values[1])
            ++mixed;
        }
      });
    }
    for (size_t i = 1; i <= 2000; ++i) {
      fs::create_symlink(versions[i % 2], dir / "next.ini");
      fs::rename(dir / "next.ini", file);
      ASSERT_EQ(ReadProfileString(file, "Service", "Value", ""), values[i % 2]) << "swap " << i;
    }
  }
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace fb
