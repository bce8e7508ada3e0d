// Job files replaced whole by the real program: a program watching the folder, a full disk and a
// read-only folder never see a part of a job under its name, and no temporary file stays.

#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/SysError.h"
#include "platform/Unicode.h"
#include "support/TestHttp.h"
#include "support/TestMount.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// A file's content in short: its size and its first bytes, so that a failure does not print
// megabytes.
std::string Summary(const std::string& AContent) {
  return std::to_string(AContent.size()) + " bytes: " + AContent.substr(0, 40);
}

// Checks that a file holds exactly AExpected.
void ExpectContent(const std::string& APath, const std::string& AExpected) {
  const std::string content = ReadTextFile(APath);
  EXPECT_TRUE(content == AExpected)
      << APath << " holds " << Summary(content) << ", not " << Summary(AExpected);
}

std::string FileJob(const std::string& AName, const std::string& AContent) {
  return PrintRequest({MediaItem(AName, AContent)});
}

class AtomicMediaTest : public testing::Test {
 protected:
  void SetUp() override {
    FService = std::make_unique<TTestService>();
    ASSERT_TRUE(FService->Started()) << FService->Process().Output();
  }
  /// The envelope's "fiscErrors" of a print job that writes AContent to AName.
  std::u16string Print(const std::string& AName, const std::string& AContent) const {
    const TTestReply reply =
        Request(FService->Port(), "POST", kRequestPath,
                {{"Authorization", "Basic YTpi"}, {"Content-Type", "application/json"}},
                FileJob(AName, AContent));
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return JsonReadText(JsonParse(reply.Body), u"fiscErrors");
  }
  static std::u16string CannotCreate(const std::string& APath, int AError) {
    return u"Error creating response: Cannot create file \"" + Utf8ToUtf16(APath) + u"\". " +
           Utf8ToUtf16(SysErrorMessage(AError));
  }

  std::unique_ptr<TTestService> FService;
};

TEST_F(AtomicMediaTest, AProgramWatchingTheFolderSeesTheOldJobOrTheWholeNewOne) {
  const TTempDir folder;
  const std::string job = folder / "job.txt";
  constexpr size_t kSize = 4 * 1024 * 1024;
  WriteTextFile(job, std::string(kSize, 'a'));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  // Reads the job as the vendor's software would, again and again, while it is rewritten.
  std::thread watcher([&] {
    while (!done.load()) {
      const std::string seen = ReadTextFile(job);
      reads.fetch_add(1);
      const bool whole =
          seen.size() == kSize && (seen.find_first_not_of(seen.front()) == std::string::npos);
      if (!whole)
        torn.fetch_add(1);
    }
  });
  for (const char fill : {'b', 'c', 'd', 'e'})
    EXPECT_EQ(Print(job, std::string(kSize, fill)), u"");
  done.store(true);
  watcher.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 4);
  ExpectContent(job, std::string(kSize, 'e'));
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"job.txt"});
}

TEST_F(AtomicMediaTest, AJobLinkedElsewhereReplacesTheTargetAndKeepsTheLink) {
  const TTempDir folder;
  fs::create_directory(folder / "vendor");
  WriteTextFile(folder / "vendor/in.txt", "old");
  fs::create_symlink(folder / "vendor/in.txt", folder / "job.txt");
  EXPECT_EQ(Print(folder / "job.txt", "new"), u"");
  EXPECT_TRUE(fs::is_symlink(folder / "job.txt"));
  EXPECT_EQ(ReadTextFile(folder / "vendor/in.txt"), "new");
  EXPECT_EQ(FolderNames(folder / "vendor"), std::vector<std::string>{"in.txt"});
}

TEST_F(AtomicMediaTest, AFullDiskKeepsTheOldJobAndNamesTheFile) {
  TSmallFileSystem disk(256 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.WhyNotMounted();
  const std::string job = disk / "job.txt";
  WriteTextFile(job, "old content");
  EXPECT_EQ(Print(job, std::string(512 * 1024, 'x')), CannotCreate(job, ENOSPC));
  ExpectContent(job, "old content");
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"job.txt"});
  // A new job that does not fit is not there at all.
  EXPECT_EQ(Print(disk / "new.txt", std::string(512 * 1024, 'x')),
            CannotCreate(disk / "new.txt", ENOSPC));
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"job.txt"});
  // One that fits is written whole.
  EXPECT_EQ(Print(job, std::string(100 * 1024, 'y')), u"");
  ExpectContent(job, std::string(100 * 1024, 'y'));
}

TEST_F(AtomicMediaTest, AReadOnlyFolderKeepsTheOldJobAndNamesTheFile) {
  TSmallFileSystem disk(64 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.WhyNotMounted();
  const std::string job = disk / "job.txt";
  WriteTextFile(job, "old content");
  // Read-only for every user, root included: a mount, not permission bits.
  disk.MakeReadOnly();
  EXPECT_EQ(Print(job, "new"), CannotCreate(job, EROFS));
  EXPECT_EQ(Print(disk / "new.txt", "new"), CannotCreate(disk / "new.txt", EROFS));
  ExpectContent(job, "old content");
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"job.txt"});
}

}  // namespace
}  // namespace fb::test
