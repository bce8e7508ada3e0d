// Files replaced whole on Windows: the new content is renamed over the name (MoveFileEx with
// replace and write-through), a file held open without sharing or read-only is not replaced, and
// no temporary file stays.

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fb {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(AFolder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TWin32ReplacingFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& AName) const { return FDir / AName; }
  // The error of replacing APath with ABytes; empty when it worked.
  static std::string ReplaceError(const std::string& APath, std::string_view ABytes) {
    try {
      TReplacingFile file = TReplacingFile::Create(APath);
      file.WriteAll(ABytes);
      file.Commit();
      return {};
    } catch (const EFCreateError& AError) {
      return AError.what();
    }
  }

  test::TTempDir FDir;
};

TEST_F(TWin32ReplacingFileTest, TheNameHoldsTheOldContentUntilTheNewIsWhole) {
  test::WriteTextFile(Path("job.txt"), "old content");
  TReplacingFile file = TReplacingFile::Create(Path("job.txt"));
  file.WriteAll("new content\r\n");
  EXPECT_EQ(test::ReadTextFile(Path("job.txt")), "old content");
  const std::string temporary = fs::path(file.TemporaryPath()).filename().string();
  EXPECT_TRUE(IsTemporaryFileName(temporary)) << temporary;
  EXPECT_EQ(Names(FDir.Path()), (std::vector<std::string>{temporary, "job.txt"}));
  file.Commit();
  EXPECT_EQ(test::ReadTextFile(Path("job.txt")), "new content\r\n");
  EXPECT_EQ(Names(FDir.Path()), std::vector<std::string>{"job.txt"});
  {
    TReplacingFile dropped = TReplacingFile::Create(Path("job.txt"));
    dropped.WriteAll("never committed");
  }
  EXPECT_EQ(test::ReadTextFile(Path("job.txt")), "new content\r\n");
  EXPECT_EQ(Names(FDir.Path()), std::vector<std::string>{"job.txt"});
}

TEST_F(TWin32ReplacingFileTest, HeldAndReadOnlyFilesAreNotReplaced) {
  test::WriteTextFile(Path("held.txt"), "held");
  test::WriteTextFile(Path("ro.txt"), "read only");
  // On Windows removing the write permission sets the read-only attribute.
  fs::permissions(Path("ro.txt"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  {
    const TExclusiveFile holder = TExclusiveFile::OpenRead(Path("held.txt"));
    for (const std::string name : {"held.txt", "ro.txt", "no-folder\\job.txt"}) {
      const std::string error = ReplaceError(Path(name), "new");
      // The full name and the system's reason.
      EXPECT_EQ(error.rfind("Cannot create file \"" + ExpandFileName(Path(name)) + "\". ", 0), 0u)
          << error;
      EXPECT_GT(error.size(), Path(name).size() + 22) << error;
    }
  }
  // Read once the holder has let go: while it holds the file, no one can.
  EXPECT_EQ(test::ReadTextFile(Path("held.txt")), "held");
  EXPECT_EQ(test::ReadTextFile(Path("ro.txt")), "read only");
  EXPECT_EQ(Names(FDir.Path()), (std::vector<std::string>{"held.txt", "ro.txt"}));
  EXPECT_NE(ReplaceError("NUL", "x").find("Not a regular file"), std::string::npos);
}

TEST_F(TWin32ReplacingFileTest, LeftoverTemporaryFilesAreRemoved) {
  const std::string stale = NewTemporaryFileName();
  test::WriteTextFile(Path(stale), "left by a crash");
  fs::last_write_time(Path(stale), fs::file_time_type::clock::now() - std::chrono::minutes(2));
  EXPECT_EQ(ReplaceError(Path("job.txt"), "job"), "");
  EXPECT_EQ(Names(FDir.Path()), std::vector<std::string>{"job.txt"});
}

}  // namespace
}  // namespace fb
