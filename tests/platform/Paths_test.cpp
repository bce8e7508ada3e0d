/*
 * Checks the path helpers as pure string rules and against the real file system. A table of cases
 * runs once per row, each under the POSIX or the Windows separator set, and each row holds the
 * ".ini" name and the folder expected for its path. Every row also checks that HasSeparator is
 * true exactly when a folder part was found. The remaining tests cover lexical expansion against
 * the current folder, RealPath through symbolic links, folder containment by whole names, and the
 * program's own paths.
 */
#include "platform/Paths.h"

#include "platform/Errors.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fb {
namespace {

struct TPathCase {
  const TPathSeparators* Seps;
  std::string Path;
  std::string WithIni;  // ChangeFileExt(Path, ".ini")
  std::string Folder;   // ExtractFilePath(Path)
};

// Only the last dot after the last separator starts an extension. Under POSIX, "C:\\dir.x\\prog"
// has no separator, so ".x\\prog" is replaced and the result is "C:\\dir.ini". Under Windows the
// same dot lies in a folder, so ".ini" is appended. A name that begins with a dot, as in
// "/opt/.hidden", loses all of it.
const TPathCase kPathCases[] = {
    // POSIX: only "/" separates; a backslash or colon is part of a name.
    {&kPosixSeparators, "/usr/bin/fiscal-bridge", "/usr/bin/fiscal-bridge.ini", "/usr/bin/"},
    {&kPosixSeparators, "/opt/fb/prog.exe", "/opt/fb/prog.ini", "/opt/fb/"},
    {&kPosixSeparators, "/opt/a.b/prog", "/opt/a.b/prog.ini", "/opt/a.b/"},
    {&kPosixSeparators, "/a/b.tar.gz", "/a/b.tar.ini", "/a/"},
    {&kPosixSeparators, "/opt/.hidden", "/opt/.ini", "/opt/"},
    {&kPosixSeparators, "prog", "prog.ini", ""},
    {&kPosixSeparators, "receipt.txt", "receipt.ini", ""},
    {&kPosixSeparators, "/x", "/x.ini", "/"},
    {&kPosixSeparators, "out/sub/", "out/sub/.ini", "out/sub/"},
    {&kPosixSeparators, "C:\\dir.x\\prog", "C:\\dir.ini", ""},
    {&kPosixSeparators, "", ".ini", ""},
    // Windows: backslash and colon separate; a slash does not.
    {&kWindowsSeparators, "C:\\Program Files\\KR\\Srv.exe", "C:\\Program Files\\KR\\Srv.ini",
     "C:\\Program Files\\KR\\"},
    {&kWindowsSeparators, "C:\\dir.x\\prog", "C:\\dir.x\\prog.ini", "C:\\dir.x\\"},
    {&kWindowsSeparators, "C:prog", "C:prog.ini", "C:"},
    {&kWindowsSeparators, "C:a.b", "C:a.ini", "C:"},
    {&kWindowsSeparators, "dir.x:prog", "dir.x:prog.ini", "dir.x:"},
    {&kWindowsSeparators, "receipt.txt", "receipt.ini", ""},
    {&kWindowsSeparators, "out/receipt.txt", "out/receipt.ini", ""},
    {&kWindowsSeparators, "/opt/a.b/prog", "/opt/a.ini", ""},
};

class TPathRulesTest : public ::testing::TestWithParam<TPathCase> {};

TEST_P(TPathRulesTest, ExtensionAndFolder) {
  const TPathCase& c = GetParam();
  // The separator set is passed in each call, so both rule sets run on any platform.
  EXPECT_EQ(ChangeFileExt(c.Path, ".ini", *c.Seps), c.WithIni);
  EXPECT_EQ(ExtractFilePath(c.Path, *c.Seps), c.Folder);
  // In every row a non-empty folder part means a separator was found, and an empty one means none
  // was.
  EXPECT_EQ(HasSeparator(c.Path, *c.Seps), !c.Folder.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TPathRulesTest, ::testing::ValuesIn(kPathCases));

TEST(TPathsTest, NativeSeparatorsArePosix) {
  EXPECT_EQ(&NativeSeparators(), &kPosixSeparators);
  EXPECT_TRUE(NativeSeparators().IsSeparator('/'));
  EXPECT_FALSE(NativeSeparators().IsSeparator('\\'));
  EXPECT_TRUE(kWindowsSeparators.IsSeparator(':'));
  // Without a separator set the native one applies, so the dot in the folder "a.b" is left alone.
  EXPECT_EQ(ChangeFileExt("/a.b/c.d", ".txt"), "/a.b/c.txt");
}

// Expansion is done on the text alone: "no-such-folder" need not exist. An empty path stays empty
// rather than becoming the current folder, ".." at the root stays at the root, and a trailing
// slash is kept.
TEST(TPathsTest, ExpandFileNameResolvesLexically) {
  const std::string cwd = CurrentDirectory();
  const struct {
    std::string Path;
    std::string Expected;
  } cases[] = {
      {"", ""},
      {"/a/./b/../c", "/a/c"},
      {"/a//b", "/a/b"},
      {"/..", "/"},
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"receipt.txt", cwd + "/receipt.txt"},
      {"./x/../y.txt", cwd + "/y.txt"},
      {"no-such-folder/f", cwd + "/no-such-folder/f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandFileName(c.Path), c.Expected) << c.Path;
}

TEST(TPathsTest, RealPathFollowsLinksAndTakesMissingPartsAsWritten) {
  namespace fs = std::filesystem;
  const test::TTempDir dir;
  // RealPath resolves links, so the root is taken in canonical form first. Otherwise a temporary
  // folder reached through a link would not match the expected strings.
  const std::string root = fs::canonical(dir.Path()).string();
  fs::create_directories(root + "/a/b");
  fs::create_directories(root + "/other");
  test::WriteTextFile(root + "/a/file.txt", "x");
  fs::create_directory_symlink("../other", root + "/a/up");         // relative, to a folder
  fs::create_symlink(root + "/other/t.txt", root + "/a/dangling");  // to a file not there yet
  fs::create_symlink("hop", root + "/a/chain");                     // a link to a link
  fs::create_symlink("b", root + "/a/hop");
  fs::create_symlink("loop2", root + "/loop1");
  fs::create_symlink("loop1", root + "/loop2");
  // Relative cases below are read from root/a. For example, "up/../a/file.txt" follows up to
  // root/other, and its ".." then leads to root rather than back to a.
  const test::TCurrentFolder current(root + "/a");
  const struct {
    std::string Path;
    std::string Expected;
  } cases[] = {
      {root + "/a/file.txt", root + "/a/file.txt"},
      {"file.txt", root + "/a/file.txt"},
      {"", root + "/a"},
      {".", root + "/a"},
      {"./b/../file.txt", root + "/a/file.txt"},
      {"up", root + "/other"},
      {"up/../a/file.txt", root + "/a/file.txt"},  // ".." after a link leaves its target
      {"up/new/deeper.txt", root + "/other/new/deeper.txt"},
      {"new/../../other/x", root + "/other/x"},  // ".." after a missing folder
      {"new/../up/x", root + "/other/x"},        // and links past it still count
      {"dangling", root + "/other/t.txt"},       // where a file created through it lies
      {"chain/c.txt", root + "/a/b/c.txt"},
      {"file.txt/..", root + "/a"},
      {"/../..", "/"},
      {"/", "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RealPath(c.Path), c.Expected) << c.Path;
  // loop1 and loop2 point at each other, so resolving them never ends in a real target, and
  // RealPath throws EOSError instead.
  EXPECT_THROW(RealPath(root + "/loop1/x"), EOSError);
}

// A folder contains a path only when the match ends at a separator or at the end of the path. So
// "/srv/jobs-x" is outside "/srv/jobs", and letter case counts here.
TEST(TPathsTest, PathWithinComparesWholeFolderNames) {
  const struct {
    const char* Path;
    const char* Folder;
    bool Expected;
  } cases[] = {
      {"/srv/jobs/a.txt", "/srv/jobs", true},
      {"/srv/jobs", "/srv/jobs", true},
      {"/srv/jobs/a.txt", "/srv/jobs/", true},
      {"/srv/jobs-x/a.txt", "/srv/jobs", false},
      {"/srv/job", "/srv/jobs", false},
      {"/srv", "/srv/jobs", false},
      {"/etc/passwd", "/", true},
      {"/SRV/jobs/a", "/srv/jobs", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathWithin(c.Path, c.Folder), c.Expected) << c.Path << " in " << c.Folder;
  EXPECT_TRUE(SamePath("/a/b", "/a/b"));
  EXPECT_FALSE(SamePath("/a/b", "/a/B"));
}

TEST(TPathsTest, ProcessPaths) {
  EXPECT_EQ(CurrentDirectory(), std::filesystem::current_path().string());
  const std::string exe = ExecutablePath();
  // The expected path is read from /proc, so this test holds only where the Linux proc file system
  // is present.
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(exe).filename(), "test_platform");
}

}  // namespace
}  // namespace fb
