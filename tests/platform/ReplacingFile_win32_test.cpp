// Files replaced whole on Windows: the new content is renamed over the name (MoveFileEx with
// replace and write-through), a file held open without sharing or read-only is not replaced, and
// no temporary file stays.

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <windows.h>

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

// A confined folder checks the final path of each handle before it uses it, replaces and deletes
// through handles, and refuses files with a second hard link.
TEST_F(TWin32ReplacingFileTest, AConfinedFolderTouchesOnlyWhatLiesInside) {
  fs::create_directories(Path("in\\sub"));
  fs::create_directories(Path("out"));
  test::WriteTextFile(Path("out\\secret.txt"), "secret");
  test::WriteTextFile(Path("in\\job.txt"), "old");
  const TConfinedFolder folder = TConfinedFolder::Open(Path("in"));
  {
    TReplacingFile file = folder.Replace(Path("in\\job.txt"));
    file.WriteAll("new");
    file.Commit();
  }
  EXPECT_EQ(test::ReadTextFile(Path("in\\job.txt")), "new");
  EXPECT_EQ(Names(Path("in")), (std::vector<std::string>{"job.txt", "sub"}));
  {
    TReplacingFile dropped = folder.Replace(Path("in\\job.txt"));
    dropped.WriteAll("never committed");
  }
  EXPECT_EQ(Names(Path("in")), (std::vector<std::string>{"job.txt", "sub"}));
  EXPECT_EQ(folder.OpenRead(Path("in\\sub\\..\\job.txt")).ReadAll(), "new");
  EXPECT_EQ(folder.Kind(Path("in\\job.txt")), TEntryKind::File);
  EXPECT_EQ(folder.Kind(Path("in\\sub")), TEntryKind::Other);
  EXPECT_TRUE(folder.ForceDirectories(Path("in\\a\\b\\")));
  EXPECT_TRUE(fs::is_directory(Path("in\\a\\b")));

  // Names outside: nothing read, written or deleted there.
  for (const std::string name : {"out\\secret.txt", "in\\..\\out\\secret.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(folder.Holds(Path(name)));
    EXPECT_EQ(folder.Kind(Path(name)), TEntryKind::Missing);
    EXPECT_THROW(folder.OpenRead(Path(name)), EFOpenError);
    EXPECT_THROW(folder.Replace(Path(name)), EFCreateError);
    EXPECT_FALSE(folder.RemoveFile(Path(name)));
  }
  EXPECT_FALSE(folder.Holds("NUL"));

  // A second name of a file outside.
  ASSERT_TRUE(CreateHardLinkW(fs::path(Path("in\\hard.txt")).wstring().c_str(),
                              fs::path(Path("out\\secret.txt")).wstring().c_str(), nullptr));
  EXPECT_THROW(folder.OpenRead(Path("in\\hard.txt")), EHardLinkedFile);
  EXPECT_THROW(folder.Replace(Path("in\\hard.txt")), EHardLinkedFile);
  EXPECT_THROW(folder.RemoveFile(Path("in\\hard.txt")), EHardLinkedFile);
  EXPECT_EQ(test::ReadTextFile(Path("out\\secret.txt")), "secret");
  EXPECT_EQ(Names(Path("out")), std::vector<std::string>{"secret.txt"});

  EXPECT_TRUE(folder.RemoveFile(Path("in\\job.txt")));
  EXPECT_FALSE(fs::exists(Path("in\\job.txt")));
}

}  // namespace
}  // namespace fb
