/*
 * Tests the file helpers against a fresh temporary directory in each test. FileExists and
 * NonRegularFileExists tell entries apart behind links, ForceDirectories creates paths level by
 * level, and RemoveFile deletes writable regular files only. TExclusiveFile holds the file it
 * opens, so a second Create or OpenRead fails until Close, destruction or reassignment. Its
 * failures raise EFCreateError or EFOpenError whose text is the absolute path plus the system's
 * reason. TConfinedFolder serves only names that resolve inside its folder and refuses files with
 * a second hard link.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "support/TestFiles.h"

namespace fb {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory holding a file, a folder, links to each, and a link to a name
// that does not exist.
class TFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteTextFile(FDir / "file.txt", "data");
    fs::create_directory(FDir / "folder");
    fs::create_symlink(FDir / "file.txt", FDir / "link-to-file");
    fs::create_symlink(FDir / "folder", FDir / "link-to-folder");
    fs::create_symlink(FDir / "missing", FDir / "dangling");
  }

  // Only the file loses write permission; its directory stays writable, so unlink alone would
  // still delete it.
  void MakeReadOnly(const std::string& APath) {
    fs::permissions(APath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  test::TTempDir FDir;
};

// Links are followed: true only when the final target is a regular file, so a dangling link or a
// link to a folder counts as no file.
TEST_F(TFilesTest, FileExistsMeansARegularFileBehindAnyLinks) {
  const struct {
    std::string Name;
    bool Expected;
  } cases[] = {
      {"file.txt", true},        {"link-to-file", true}, {"folder", false},
      {"link-to-folder", false}, {"dangling", false},    {"missing", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileExists(FDir / c.Name), c.Expected) << c.Name;
  EXPECT_FALSE(FileExists(""));
}

// The owner_all check shows that each level created gets full owner permissions. A link to a
// folder in the path is followed, so "sub" appears inside the real folder.
TEST_F(TFilesTest, ForceDirectoriesCreatesEveryLevel) {
  const std::string deep = FDir / "a/b/c";
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(fs::status(FDir / "a").permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_TRUE(ForceDirectories(deep));           // already there
  EXPECT_TRUE(ForceDirectories(FDir / "a/x/"));  // trailing separator
  EXPECT_TRUE(fs::is_directory(FDir / "a/x"));
  EXPECT_TRUE(ForceDirectories(FDir / "link-to-folder/sub"));
  EXPECT_TRUE(fs::is_directory(FDir / "folder/sub"));
}

// Fails when the path is a file, when a file stands partway along it, and for an empty path.
TEST_F(TFilesTest, ForceDirectoriesFailsWhereAFileStands) {
  EXPECT_FALSE(ForceDirectories(FDir / "file.txt"));
  EXPECT_FALSE(ForceDirectories(FDir / "file.txt/sub"));
  EXPECT_FALSE(ForceDirectories(""));
}

// False both for a file already gone and for a folder, which is left in place.
TEST_F(TFilesTest, RemoveFileDeletesWritableFilesOnly) {
  EXPECT_TRUE(RemoveFile(FDir / "file.txt"));
  EXPECT_FALSE(fs::exists(FDir / "file.txt"));
  EXPECT_FALSE(RemoveFile(FDir / "file.txt"));  // gone already
  EXPECT_FALSE(RemoveFile(FDir / "folder"));
  EXPECT_TRUE(fs::is_directory(FDir / "folder"));
}

// Refused even though unlink would succeed in the writable directory, so read-only protection is
// checked explicitly.
TEST_F(TFilesTest, RemoveFileRefusesAReadOnlyFileEvenWhereUnlinkWouldWork) {
  const std::string file = FDir / "readonly.txt";
  test::WriteTextFile(file, "keep");
  MakeReadOnly(file);
  EXPECT_FALSE(RemoveFile(file));
  EXPECT_TRUE(fs::exists(file));
}

// 300000 bytes, more than one small read or write, with a zero at every multiple of 251. The two
// WriteAll calls must append. Both ReadAll calls return everything, so ReadAll starts from offset
// 0 each time.
TEST_F(TFilesTest, CreateWritesAndOpenReadReadsBack) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i)
    bytes += static_cast<char>(i % 251);  // zeros included
  const std::string file = FDir / "out.bin";
  {
    TExclusiveFile out = TExclusiveFile::Create(file);
    out.WriteAll(bytes.substr(0, 1000));
    out.WriteAll(bytes.substr(1000));
  }
  EXPECT_EQ(test::ReadTextFile(file), bytes);
  TExclusiveFile in = TExclusiveFile::OpenRead(file);
  EXPECT_EQ(in.ReadAll(), bytes);
  EXPECT_EQ(in.ReadAll(), bytes);  // from the start again
}

TEST_F(TFilesTest, CreateEmptiesAnExistingFile) {
  // The temporary is destroyed at the end of the statement, so the file is released before it is
  // read back.
  TExclusiveFile::Create(FDir / "file.txt").WriteAll("xy");
  EXPECT_EQ(test::ReadTextFile(FDir / "file.txt"), "xy");
}

TEST_F(TFilesTest, AHeldFileCannotBeOpenedOrEmptiedByAnother) {
  const std::string file = FDir / "file.txt";
  // The reason text of EWOULDBLOCK is pinned, since the expected messages below end with it.
  const std::string busy = SysErrorMessage(EWOULDBLOCK);
  EXPECT_EQ(busy, "Resource temporarily unavailable");
  {
    TExclusiveFile holder = TExclusiveFile::OpenRead(file);
    try {
      // Create on a held file must fail before it truncates: the holder's "data" is checked to be
      // intact.
      TExclusiveFile::Create(file);
      ADD_FAILURE() << "created a held file";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + file + "\". " + busy);
    }
    EXPECT_EQ(test::ReadTextFile(file), "data");  // the holder's file was not emptied
    try {
      TExclusiveFile::OpenRead(file);
      ADD_FAILURE() << "opened a held file";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + file + "\". " + busy);
    }
  }
  // Closing gives the file free again.
  EXPECT_EQ(TExclusiveFile::OpenRead(file).ReadAll(), "data");
}

// Close may be called twice. Moving passes the hold to the new object, and assigning a new file
// releases the old hold before the new one is taken.
TEST_F(TFilesTest, CloseAndMoveReleaseTheHold) {
  const std::string first = FDir / "file.txt";
  const std::string second = FDir / "second.txt";
  test::WriteTextFile(second, "2");
  TExclusiveFile file = TExclusiveFile::OpenRead(first);
  file.Close();
  file.Close();  // twice is harmless
  EXPECT_NO_THROW(TExclusiveFile::OpenRead(first));

  file = TExclusiveFile::OpenRead(first);
  TExclusiveFile moved(std::move(file));
  EXPECT_THROW(TExclusiveFile::OpenRead(first), EFOpenError);  // the new owner holds it
  moved = TExclusiveFile::OpenRead(second);                    // assigning drops the old hold
  EXPECT_NO_THROW(TExclusiveFile::OpenRead(first));
  EXPECT_THROW(TExclusiveFile::OpenRead(second), EFOpenError);
}

// Messages always show the absolute, normalized path: the relative path with "." and ".." is
// reported as the plain path of missing.txt. ClassName tells the two errors apart.
TEST_F(TFilesTest, FailuresNameTheFullPathAndTheReason) {
  const std::string relative = fs::relative(FDir.Path()).string();
  const struct {
    std::string Path;
    bool Create;
    std::string Expected;
  } cases[] = {
      {FDir / "missing.txt", false,
       "Cannot open file \"" + (FDir / "missing.txt") + "\". No such file or directory"},
      {relative + "/./folder/../missing.txt", false,
       "Cannot open file \"" + (FDir / "missing.txt") + "\". No such file or directory"},
      {FDir / "folder", false, "Cannot open file \"" + (FDir / "folder") + "\". Is a directory"},
      {FDir / "no-folder/out.txt", true,
       "Cannot create file \"" + (FDir / "no-folder/out.txt") + "\". No such file or directory"},
      {FDir / "folder", true, "Cannot create file \"" + (FDir / "folder") + "\". Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      if (c.Create) {
        TExclusiveFile::Create(c.Path);
      } else {
        TExclusiveFile::OpenRead(c.Path);
      }
      ADD_FAILURE() << "no error for " << c.Path;
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), c.Expected);
      EXPECT_STREQ(e.ClassName(), c.Create ? "EFCreateError" : "EFOpenError");
    }
  }
}

TEST_F(TFilesTest, OnlyRegularFilesAreOpened) {
  // A FIFO without a reader would block an open for writing, one without a writer an open for
  // reading; a device may act on being opened. Each fails at once.
  ASSERT_EQ(mkfifo((FDir / "fifo").c_str(), 0644), 0);
  // Create through this link must be refused as well, so the check applies to the link's target,
  // not to the link.
  fs::create_symlink(FDir / "fifo", FDir / "link-to-fifo");
  const std::string fifo = FDir / "fifo";
  const std::string link = FDir / "link-to-fifo";
  const struct {
    std::string Path;
    bool Create;
    std::string Expected;
  } cases[] = {
      {fifo, true, "Cannot create file \"" + fifo + "\". Not a regular file"},
      {fifo, false, "Cannot open file \"" + fifo + "\". Not a regular file"},
      {link, true, "Cannot create file \"" + link + "\". Not a regular file"},
      {"/dev/null", true, "Cannot create file \"/dev/null\". Not a regular file"},
      {"/dev/zero", false, "Cannot open file \"/dev/zero\". Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    try {
      if (c.Create) {
        TExclusiveFile::Create(c.Path);
      } else {
        TExclusiveFile::OpenRead(c.Path);
      }
      ADD_FAILURE() << "opened";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), c.Expected);
      EXPECT_STREQ(e.ClassName(), c.Create ? "EFCreateError" : "EFOpenError");
    }
  }
  // True for a fifo, a link to one and a folder; false for regular files, a dangling link and a
  // missing name.
  const struct {
    std::string Name;
    bool Expected;
  } kinds[] = {{"fifo", true},      {"link-to-fifo", true},  {"folder", true},
               {"file.txt", false}, {"link-to-file", false}, {"dangling", false},
               {"missing", false}};
  for (const auto& c : kinds)
    EXPECT_EQ(NonRegularFileExists(FDir / c.Name), c.Expected) << c.Name;
  EXPECT_TRUE(NonRegularFileExists("/dev/null"));
}

// With a 4-byte buffer the ten bytes arrive as 4, 4 and 2, then 0 on every later call. The hold
// does not stop a plain writer: the file is rewritten while `in` is open, and Size reports the new
// length of 11, not the length at opening.
TEST_F(TFilesTest, ReadGoesOnWhereTheLastReadEnded) {
  const std::string file = FDir / "ten.txt";
  test::WriteTextFile(file, "0123456789");
  TExclusiveFile in = TExclusiveFile::OpenRead(file);
  EXPECT_EQ(in.Size(), 10u);
  char buffer[4];
  std::string read;
  for (size_t count; (count = in.Read(buffer, sizeof(buffer))) > 0;)
    read += std::string(buffer, count) + "|";
  EXPECT_EQ(read, "0123|4567|89|");
  EXPECT_EQ(in.Read(buffer, sizeof(buffer)), 0u);  // at the end it stays there
  EXPECT_EQ(in.ReadAll(), "0123456789");           // ReadAll starts from the start
  test::WriteTextFile(file, "0123456789+");        // another writer makes it grow
  EXPECT_EQ(in.Size(), 11u);
}

// Writing through a handle opened for reading raises EInOutError, not an open or create error.
TEST_F(TFilesTest, WritingAReadOnlyHandleRaisesInOutError) {
  TExclusiveFile in = TExclusiveFile::OpenRead(FDir / "file.txt");
  EXPECT_THROW(in.WriteAll("x"), EInOutError);
}

// A folder whose files are reached only through it: links that stay inside work, links that lead
// out and files with a second hard link are refused, whatever operation asks.
class TConfinedFolderTest : public ::testing::Test {
 protected:
  // "in" ends up with eight entries: file.txt, sub, rel-link, abs-link, sub-link, out-link,
  // out-dir and hard.txt. sub-link goes up through ../in and lands back inside; out-link and
  // out-dir lead out; hard.txt shares its data with out/secret.txt.
  void SetUp() override {
    fs::create_directories(FDir / "in/sub");
    fs::create_directories(FDir / "out");
    test::WriteTextFile(FDir / "in/file.txt", "inside");
    test::WriteTextFile(FDir / "out/secret.txt", "secret");
    fs::create_symlink("file.txt", FDir / "in/rel-link");
    fs::create_symlink(FDir / "in/file.txt", FDir / "in/abs-link");  // absolute, still inside
    fs::create_directory_symlink("../in/sub", FDir / "in/sub-link");
    fs::create_symlink(FDir / "out/secret.txt", FDir / "in/out-link");
    fs::create_directory_symlink("../out", FDir / "in/out-dir");
    fs::create_hard_link(FDir / "out/secret.txt", FDir / "in/hard.txt");
  }
  // The path is built as text, so ".." parts reach the folder unresolved and it must judge them
  // itself.
  std::string In(const std::string& AName) const { return FDir.Path() + "/in/" + AName; }

  test::TTempDir FDir;
};

// "sub-link/../file.txt" must resolve inside the folder. A folder reached through a link is Kind
// Other, yet ForceDirectories may build beneath it. Replace through abs-link rewrites the target
// and keeps the link; RemoveFile on rel-link deletes the link, not its target.
TEST_F(TConfinedFolderTest, LinksThatStayInsideWork) {
  const TConfinedFolder folder = TConfinedFolder::Open(FDir.Path() + "/in");
  for (const std::string name : {"file.txt", "rel-link", "abs-link", "sub-link/../file.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(folder.Holds(In(name)));
    EXPECT_EQ(folder.Kind(In(name)), TEntryKind::File);
    EXPECT_EQ(folder.OpenRead(In(name)).ReadAll(), "inside");
  }
  EXPECT_EQ(folder.Kind(In("sub-link")), TEntryKind::Other);
  EXPECT_TRUE(folder.ForceDirectories(In("sub-link/a/b/")));
  EXPECT_TRUE(fs::is_directory(FDir / "in/sub/a/b"));
  TReplacingFile file = folder.Replace(In("abs-link"));
  file.WriteAll("new");
  file.Commit();
  EXPECT_TRUE(fs::is_symlink(FDir / "in/abs-link"));  // the link stays, its target is replaced
  EXPECT_EQ(test::ReadTextFile(FDir / "in/file.txt"), "new");
  EXPECT_TRUE(folder.RemoveFile(In("rel-link")));  // the link itself goes
  EXPECT_FALSE(fs::exists(fs::symlink_status(FDir / "in/rel-link")));
  EXPECT_TRUE(fs::exists(FDir / "in/file.txt"));
}

// Each name leaves the folder in its own way: a file link, a folder link, a leading "..", a new
// name under an outside folder, and ".." after a real subfolder. Kind answers Missing rather than
// raising. "out" still holds exactly one entry, so nothing was created there, not even new.txt.
TEST_F(TConfinedFolderTest, NamesLeadingOutsideAreNeverTouched) {
  const TConfinedFolder folder = TConfinedFolder::Open(FDir.Path() + "/in");
  for (const std::string name : {"out-link", "out-dir/secret.txt", "../out/secret.txt",
                                 "out-dir/new.txt", "sub/../../out/secret.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(folder.Holds(In(name)));
    EXPECT_EQ(folder.Kind(In(name)), TEntryKind::Missing);
    EXPECT_THROW(folder.OpenRead(In(name)), EFOpenError);
    EXPECT_THROW(folder.Replace(In(name)), EFCreateError);
    EXPECT_FALSE(folder.ForceDirectories(In(name) + "/deeper/"));
  }
  EXPECT_FALSE(folder.RemoveFile(In("out-dir/secret.txt")));
  EXPECT_EQ(test::ReadTextFile(FDir / "out/secret.txt"), "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 1);
}

// Kind still reports File, but every operation raises EHardLinkedFile. The link count stays 2, the
// shared data is unchanged, and "in" still has its eight entries.
TEST_F(TConfinedFolderTest, HardLinkedFilesAreRefusedAndKept) {
  const TConfinedFolder folder = TConfinedFolder::Open(FDir.Path() + "/in");
  EXPECT_EQ(folder.Kind(In("hard.txt")), TEntryKind::File);
  EXPECT_THROW(folder.OpenRead(In("hard.txt")), EHardLinkedFile);
  EXPECT_THROW(folder.Replace(In("hard.txt")), EHardLinkedFile);
  EXPECT_THROW(folder.RemoveFile(In("hard.txt")), EHardLinkedFile);
  EXPECT_EQ(fs::hard_link_count(FDir / "out/secret.txt"), 2u);
  EXPECT_EQ(test::ReadTextFile(FDir / "out/secret.txt"), "secret");
  // No temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "in"), fs::directory_iterator()), 8);
}

}  // namespace
}  // namespace fb
