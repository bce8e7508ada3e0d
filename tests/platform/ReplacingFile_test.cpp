// Files replaced whole: the old content or the whole new one under the name, never a part, and
// no temporary file left behind.

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/SysError.h"
#include "support/TestFiles.h"
#include "support/TestMount.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fb {
namespace {

namespace fs = std::filesystem;
using test::FolderNames;

// ReplaceError runs a whole Create, WriteAll and Commit and turns EFCreateError into its message,
// so each case compares one string, with "" for success. Any other exception still leaves the
// test. Message builds the expected text: a fixed prefix, the path in double quotes, then the
// system text for the errno.
class TReplacingFileTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view AName) const { return FDir / AName; }
  std::string Read(std::string_view AName) const { return test::ReadTextFile(Path(AName)); }
  void Write(std::string_view AName, std::string_view ABytes) const {
    test::WriteTextFile(Path(AName), ABytes);
  }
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
  static std::string Message(const std::string& APath, int AError) {
    return "Cannot create file \"" + APath + "\". " + SysErrorMessage(AError);
  }

  test::TTempDir FDir;
};

TEST_F(TReplacingFileTest, TheNameHoldsTheOldContentUntilTheNewIsWhole) {
  Write("job.txt", "old content");
  TReplacingFile file = TReplacingFile::Create(Path("job.txt"));
  // Successive WriteAll calls append, and the result is the concatenation of both.
  file.WriteAll("new ");
  file.WriteAll("content, longer than the old");
  // Midway the name is untouched and the new bytes lie in a temporary file beside it, named so
  // that no program watching the folder for jobs takes it for one.
  EXPECT_EQ(Read("job.txt"), "old content");
  const std::string temporary = fs::path(file.TemporaryPath()).filename().string();
  EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), fs::path(FDir.Path()));
  EXPECT_TRUE(IsTemporaryFileName(temporary)) << temporary;
  EXPECT_EQ(temporary.front(), '.');
  EXPECT_TRUE(temporary.ends_with(".tmp"));
  EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{temporary, "job.txt"}));
  file.Commit();
  EXPECT_EQ(Read("job.txt"), "new content, longer than the old");
  EXPECT_EQ(FolderNames(FDir.Path()), std::vector<std::string>{"job.txt"});
  // After Commit the temporary file has become the target, so there is no temporary path left to
  // report.
  EXPECT_EQ(file.TemporaryPath(), "");
}

// Dropping a TReplacingFile without Commit removes its temporary file and leaves the target as it
// was. After a move only the new owner does this, so new.txt never appears and nothing is left.
TEST_F(TReplacingFileTest, AReplacementNotCommittedLeavesNothing) {
  Write("job.txt", "old");
  {
    TReplacingFile file = TReplacingFile::Create(Path("job.txt"));
    file.WriteAll(std::string(100000, 'x'));
  }
  {
    TReplacingFile file = TReplacingFile::Create(Path("new.txt"));
    TReplacingFile moved = std::move(file);  // the new owner gives it up
    moved.WriteAll("x");
  }
  EXPECT_EQ(Read("job.txt"), "old");
  EXPECT_EQ(FolderNames(FDir.Path()), std::vector<std::string>{"job.txt"});
}

TEST_F(TReplacingFileTest, ANewFileAppearsWholeWithTheUsualPermissions) {
  // With umask 022 the new file's mode is 0666 & ~022 = 0644, which is owner read/write and read
  // for group and others. The old mask is restored right after the replacement.
  const mode_t mask = ::umask(022);
  EXPECT_EQ(ReplaceError(Path("new.txt"), "whole"), "");
  ::umask(mask);
  EXPECT_EQ(Read("new.txt"), "whole");
  EXPECT_EQ(fs::status(Path("new.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Mode 0660 survives the replacement instead of being reset to what the umask would give a new
// file.
TEST_F(TReplacingFileTest, AReplacedFileKeepsItsPermissions) {
  Write("job.txt", "old");
  fs::permissions(Path("job.txt"), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write);
  EXPECT_EQ(ReplaceError(Path("job.txt"), "new"), "");
  EXPECT_EQ(fs::status(Path("job.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
}

// The link stays a link and the bytes land in its final target. link-to-link resolves through two
// levels, and a dangling link gets its target created.
TEST_F(TReplacingFileTest, ALinkStaysAndItsTargetIsReplaced) {
  fs::create_directory(Path("real"));
  Write("real/job.txt", "old");
  fs::create_symlink("real/job.txt", Path("relative-link"));  // relative to the link's folder
  fs::create_symlink(Path("relative-link"), Path("link-to-link"));
  fs::create_symlink("real/not-yet.txt", Path("dangling"));
  const struct {
    const char* Name;
    const char* Target;
  } cases[] = {
      {"relative-link", "real/job.txt"},
      {"link-to-link", "real/job.txt"},
      {"dangling", "real/not-yet.txt"},  // the target is created where the link points
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string content = std::string("through ") + c.Name;
    EXPECT_EQ(ReplaceError(Path(c.Name), content), "");
    EXPECT_TRUE(fs::is_symlink(Path(c.Name)));
    EXPECT_EQ(Read(c.Target), content);
    EXPECT_EQ(Read(c.Name), content);
  }
  // The temporary file lay beside the target, not beside the link.
  EXPECT_EQ(FolderNames(Path("real")), (std::vector<std::string>{"job.txt", "not-yet.txt"}));
  EXPECT_EQ(FolderNames(FDir.Path()),
            (std::vector<std::string>{"dangling", "link-to-link", "real", "relative-link"}));
}

// Each name fails before anything is renamed, with its own message. A held lock gives EWOULDBLOCK,
// a read-only file EACCES, a folder EISDIR and a self-pointing link ELOOP. A missing folder gives
// ENOENT, and a FIFO gets a fixed text with no errno.
TEST_F(TReplacingFileTest, WhatCannotBeReplacedKeepsItsContentAndLeavesNoTemporaryFile) {
  Write("held.txt", "held");
  Write("readonly.txt", "read only");
  fs::permissions(Path("readonly.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  fs::create_symlink("loop", Path("loop"));
  // Held as TExclusiveFile holds it, by another program or another request.
  const TExclusiveFile holder = TExclusiveFile::OpenRead(Path("held.txt"));
  const struct {
    std::string Name;
    std::string Expected;
  } cases[] = {
      {"held.txt", Message(Path("held.txt"), EWOULDBLOCK)},
      // Read-only even for a process that could write it anyway (root).
      {"readonly.txt", Message(Path("readonly.txt"), EACCES)},
      {"folder", Message(Path("folder"), EISDIR)},
      {"fifo", "Cannot create file \"" + Path("fifo") + "\". Not a regular file"},
      {"loop", Message(Path("loop"), ELOOP)},
      {"missing-folder/job.txt", Message(Path("missing-folder/job.txt"), ENOENT)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceError(Path(c.Name), "new"), c.Expected) << c.Name;
  EXPECT_EQ(Read("held.txt"), "held");
  EXPECT_EQ(Read("readonly.txt"), "read only");
  // Only what the test made is left, so no failed case left a temporary file.
  EXPECT_EQ(FolderNames(FDir.Path()),
            (std::vector<std::string>{"fifo", "folder", "held.txt", "loop", "readonly.txt"}));
}

// While the replacement is open, TExclusiveFile::OpenRead throws and a second replacement fails
// with EWOULDBLOCK. Commit lets the hold go, so the next open reads "new".
TEST_F(TReplacingFileTest, AFileBeingReplacedIsHeldAgainstOtherHolders) {
  Write("job.txt", "old");
  TReplacingFile file = TReplacingFile::Create(Path("job.txt"));
  EXPECT_THROW(TExclusiveFile::OpenRead(Path("job.txt")), EFOpenError);
  EXPECT_EQ(ReplaceError(Path("job.txt"), "other"), Message(Path("job.txt"), EWOULDBLOCK));
  file.WriteAll("new");
  file.Commit();
  EXPECT_EQ(TExclusiveFile::OpenRead(Path("job.txt")).ReadAll(), "new");
}

// Which temporary files the cleanup takes, traced. stale is two minutes old and unheld, so it is
// removed. busy is just as old but held by writer, and fresh is unheld but just written, so both
// stay. The ".fb-not-ours.tmp" file is old and unheld but not of the service's form, so it stays
// too.
TEST_F(TReplacingFileTest, TemporaryFilesThatNoOneHoldsAreRemovedByTheNextReplacement) {
  // What a process killed midway left behind a while ago; one that another writer is still
  // writing; one just made, which its writer may not have taken hold of yet.
  const std::string stale = Path(NewTemporaryFileName());
  const std::string busy = Path(NewTemporaryFileName());
  const std::string fresh = Path(NewTemporaryFileName());
  for (const std::string& name : {stale, busy, fresh, Path(".fb-not-ours.tmp")}) {
    Write(fs::path(name).filename().string(), "temporary");
    if (name != fresh)
      fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  const TExclusiveFile writer = TExclusiveFile::OpenRead(busy);
  EXPECT_EQ(ReplaceError(Path("job.txt"), "job"), "");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(Path(".fb-not-ours.tmp")));  // a name of another form stays
}

// 4 threads times 50 files gives 200 replacements. One writer's cleanup must never remove
// another's file still being written, so all succeed. Exactly 200 names remain, meaning no
// temporary file is left.
TEST_F(TReplacingFileTest, ManyWritersInOneFolderNeverRemoveEachOthersFiles) {
  constexpr int kThreads = 4;
  constexpr int kFiles = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "w" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
        if (!ReplaceError(Path(name), name).empty())
          failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(FolderNames(FDir.Path()).size(), size_t(kThreads * kFiles));
}

// The accepted form shown here is ".fb-", exactly 16 lowercase hex digits, then ".tmp". The
// rejected names vary one point each: 15 digits, an uppercase digit, ".txt", no leading dot, 17
// digits, or empty.
TEST(TemporaryFileNames, OnlyTheServicesOwnFormCounts) {
  const std::string fresh = NewTemporaryFileName();
  EXPECT_TRUE(IsTemporaryFileName(fresh)) << fresh;
  // Two calls give different names, so writers in one folder do not collide.
  EXPECT_NE(NewTemporaryFileName(), fresh);
  for (const char* name : {".fb-0123456789abcdef.tmp", ".fb-ffffffffffffffff.tmp"})
    EXPECT_TRUE(IsTemporaryFileName(name)) << name;
  for (const char* name :
       {"job.txt", ".fb-0123456789abcde.tmp", ".fb-0123456789abcdeF.tmp",
        ".fb-0123456789abcdef.txt", "fb-0123456789abcdef.tmp", ".fb-0123456789abcdefa.tmp", ""}) {
    EXPECT_FALSE(IsTemporaryFileName(name)) << name;
  }
}

// The process's file size limit lowered for a while; writes past it fail with EFBIG instead of
// ending the process with SIGXFSZ.
class TFileSizeLimit {
 public:
  // Saves the old limit and handler first, so the destructor can put them back. Ignoring SIGXFSZ
  // turns an over-limit write into an EFBIG error. Only the soft limit is lowered, so it can be
  // raised again.
  explicit TFileSizeLimit(rlim_t ABytes) {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    limit.rlim_cur = ABytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  // A copy would restore the saved limit and handler a second time.
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

TEST_F(TReplacingFileTest, AWriteCutShortKeepsTheOldContent) {
  // A file size limit stands in for a disk that fills midway; a real full disk follows below.
  Write("job.txt", "old content");
  std::string error;
  {
    // 200 KiB against a 64 KiB limit fails partway through the write. The limit is lifted when the
    // block ends, before the checks read anything.
    const TFileSizeLimit limit(64 * 1024);
    error = ReplaceError(Path("job.txt"), std::string(200 * 1024, 'x'));
  }
  EXPECT_EQ(error, Message(Path("job.txt"), EFBIG));
  EXPECT_EQ(Read("job.txt"), "old content");
  EXPECT_EQ(FolderNames(FDir.Path()), std::vector<std::string>{"job.txt"});
}

TEST(ReplacingFileOnAFullDisk, TheOldContentStaysAndNoTemporaryFileIsLeft) {
  // A 256 KiB file system that is skipped where it cannot be mounted. Writing 512 KiB must fail
  // with ENOSPC, whether at WriteAll or at Commit.
  test::TSmallFileSystem disk(256 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.WhyNotMounted();
  const std::string job = disk / "job.txt";
  test::WriteTextFile(job, "old content");
  try {
    TReplacingFile file = TReplacingFile::Create(job);
    file.WriteAll(std::string(512 * 1024, 'x'));
    file.Commit();
    ADD_FAILURE() << "more than the disk holds was written";
  } catch (const EFCreateError& AError) {
    EXPECT_EQ(std::string(AError.what()),
              "Cannot create file \"" + job + "\". " + SysErrorMessage(ENOSPC));
  }
  EXPECT_EQ(test::ReadTextFile(job), "old content");
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"job.txt"});
  // The space is given back: a content that fits is written.
  TReplacingFile file = TReplacingFile::Create(job);
  file.WriteAll(std::string(128 * 1024, 'y'));
  file.Commit();
  // Compared with == so that a failure does not print two 128 KiB strings.
  EXPECT_TRUE(test::ReadTextFile(job) == std::string(128 * 1024, 'y'));
}

TEST(ReplacingFileInAReadOnlyFolder, TheOldContentStays) {
  test::TSmallFileSystem disk(64 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.WhyNotMounted();
  const std::string job = disk / "job.txt";
  test::WriteTextFile(job, "old content");
  disk.MakeReadOnly();
  for (const std::string& name : {job, disk / "new.txt"}) {
    try {
      // Nothing is written, so this would leave an empty file if it worked. Both the existing and
      // the new name must fail with EROFS.
      TReplacingFile::Create(name).Commit();
      ADD_FAILURE() << "replaced in a read-only folder: " << name;
    } catch (const EFCreateError& AError) {
      EXPECT_EQ(std::string(AError.what()),
                "Cannot create file \"" + name + "\". " + SysErrorMessage(EROFS));
    }
  }
  EXPECT_EQ(test::ReadTextFile(job), "old content");
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"job.txt"});
}

}  // namespace
}  // namespace fb
