// The Win32 side of the platform layer against the real system: separators and the program's own
// path, files held without sharing, folders created level by level, read-only files, UTF-16 file
// names, libraries loaded by name, and the listener's exclusive ports.

#include "platform/CodePage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProfileReader.h"
#include "platform/SocketOptions.h"
#include "platform/SystemInfo.h"
#include "platform/Unicode.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fb {
namespace {

namespace fs = std::filesystem;

// Bytes in the system's ANSI code page as UTF-16.
std::u16string AnsiText(std::string_view ABytes) {
  return TCodePage::Get(SystemAnsiCodePage()).Decode(ABytes);
}

// std::filesystem takes UTF-8 only through u8 paths on Windows.
fs::path Utf8Path(const std::string& AText) {
  return fs::path(std::u8string(AText.begin(), AText.end()));
}

TEST(Win32Paths, ProgramPathAndSeparatorsAreWindowsOnes) {
  EXPECT_EQ(NativeSeparators().Chars, kWindowsSeparators.Chars);
  const std::string exe = ExecutablePath();
  EXPECT_TRUE(FileExists(exe)) << exe;
  EXPECT_EQ(exe.substr(exe.size() - 18), "\\test_platform.exe");
  EXPECT_EQ(exe[1], ':') << "a drive letter comes first: " << exe;
}

TEST(Win32Paths, ExpandFileNameResolvesAgainstTheCurrentFolderAndDrive) {
  const std::string cwd = CurrentDirectory();
  ASSERT_EQ(cwd, fs::current_path().string());
  EXPECT_EQ(ExpandFileName("receipt.txt"), cwd + "\\receipt.txt");
  EXPECT_EQ(ExpandFileName("a\\..\\b\\.\\c.txt"), cwd + "\\b\\c.txt");
  EXPECT_EQ(ExpandFileName("C:\\x\\y\\..\\z.txt"), "C:\\x\\z.txt");
  EXPECT_EQ(ExpandFileName("\\top.txt"), cwd.substr(0, 2) + "\\top.txt");
  EXPECT_EQ(ExpandFileName(""), "");
}

TEST(Win32Paths, RealPathsAndFolderContainmentFollowTheFileSystem) {
  const test::TTempDir dir;
  fs::create_directories(Utf8Path(dir / "Jobs\\In"));
  test::WriteTextFile(dir / "Jobs\\In\\r.txt", "r");
  const std::string jobs = RealPath(dir / "Jobs");
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.substr(1, 2), ":\\") << jobs;  // a drive path, without "\\?\"
  // The file system's own spelling of what exists, the rest as written, ".." by the text.
  EXPECT_EQ(RealPath(dir / "JOBS\\in\\R.TXT"), jobs + "\\In\\r.txt");
  EXPECT_EQ(RealPath(dir / "Jobs\\new\\deep.txt"), jobs + "\\new\\deep.txt");
  EXPECT_EQ(RealPath(dir / "Jobs\\new\\..\\In\\r.txt"), jobs + "\\In\\r.txt");
  // A device is no file in any folder.
  EXPECT_EQ(RealPath("NUL"), "\\\\.\\NUL");
  const struct {
    std::string Path;
    bool Within;
  } cases[] = {
      {jobs + "\\In\\r.txt", true},
      {jobs, true},
      {RealPath(dir / "jobs\\in\\x.txt"), true},
      {RealPath(dir / "Jobs\\..\\Other\\x.txt"), false},
      {RealPath(dir / "Jobs-not\\x.txt"), false},
      {RealPath("NUL"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathWithin(c.Path, jobs), c.Within) << c.Path;
  // Letters are compared as Windows compares names, beyond ASCII too.
  EXPECT_TRUE(PathWithin("C:\\JOBS\\\u00c9T\u00c9\\a.txt", "c:\\jobs\\\u00e9t\u00e9"));
  EXPECT_TRUE(SamePath("C:\\Printer\\FP.DLL", "c:\\printer\\fp.dll"));
  EXPECT_FALSE(SamePath("C:\\Printer\\FP.DLL", "C:\\Printer\\FP2.DLL"));
}

class TWin32FilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& AName) const { return FDir / AName; }

  test::TTempDir FDir;
};

TEST_F(TWin32FilesTest, AHeldFileCannotBeOpenedAgainUntilClosed) {
  const std::string name = Path("held.txt");
  auto writer = TExclusiveFile::Create(name);
  writer.WriteAll("first");
  // Neither this program nor the C runtime may open it while it is held.
  EXPECT_THROW(TExclusiveFile::OpenRead(name), EFOpenError);
  EXPECT_THROW(TExclusiveFile::Create(name), EFCreateError);
  EXPECT_FALSE(std::ifstream(name).is_open());
  try {
    TExclusiveFile::OpenRead(name);
  } catch (const EFOpenError& AError) {
    // The message names the full path and the system's reason, without its final full stop.
    const std::string message = AError.what();
    EXPECT_EQ(message.rfind("Cannot open file \"" + ExpandFileName(name) + "\". ", 0), 0u)
        << message;
    EXPECT_NE(message.back(), '.') << message;
    EXPECT_GT(message.size(), name.size() + 22) << message;
  }
  writer.Close();
  EXPECT_EQ(TExclusiveFile::OpenRead(name).ReadAll(), "first");
  // A reader holds the file as well: a writer has to wait for it.
  auto reader = TExclusiveFile::OpenRead(name);
  EXPECT_THROW(TExclusiveFile::Create(name), EFCreateError);
  reader.Close();
  TExclusiveFile::Create(name).WriteAll("second");
  EXPECT_EQ(test::ReadTextFile(name), "second");
}

TEST_F(TWin32FilesTest, DevicesAndFoldersAreNeverOpenedAsFiles) {
  fs::create_directory(Utf8Path(Path("folder")));
  for (const std::string& name :
       {std::string("NUL"), std::string("CON"), std::string("COM1"), std::string("\\\\.\\NUL")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FileExists(name));
    EXPECT_TRUE(NonRegularFileExists(name));
    try {
      TExclusiveFile::Create(name);
      ADD_FAILURE() << "created";
    } catch (const EFCreateError& AError) {
      EXPECT_EQ(std::string(AError.what()),
                "Cannot create file \"" + ExpandFileName(name) + "\". Not a regular file");
    }
    EXPECT_THROW(TExclusiveFile::OpenRead(name), EFOpenError);
  }
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_TRUE(NonRegularFileExists(Path("folder")));
  EXPECT_THROW(TExclusiveFile::Create(Path("folder")), EFCreateError);
  test::WriteTextFile(Path("file.txt"), "file");
  EXPECT_FALSE(NonRegularFileExists(Path("file.txt")));
  EXPECT_FALSE(NonRegularFileExists(Path("missing.txt")));
  TExclusiveFile file = TExclusiveFile::OpenRead(Path("file.txt"));
  EXPECT_EQ(file.Size(), 4u);
  char buffer[3];
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "fil");
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 1u);
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0u);
}

TEST_F(TWin32FilesTest, CreateEmptiesAnExistingFileAndKeepsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 70000; ++i)
    bytes += static_cast<char>(i % 256);  // zeros and CR LF included: no text mode
  test::WriteTextFile(Path("bytes.bin"), std::string(100000, 'x'));
  TExclusiveFile::Create(Path("bytes.bin")).WriteAll(bytes);
  EXPECT_EQ(TExclusiveFile::OpenRead(Path("bytes.bin")).ReadAll(), bytes);
  EXPECT_THROW(TExclusiveFile::OpenRead(Path("missing.txt")), EFOpenError);
  EXPECT_THROW(TExclusiveFile::Create(Path("no-folder\\file.txt")), EFCreateError);
}

TEST_F(TWin32FilesTest, ForceDirectoriesCreatesEachLevelWithBackslashes) {
  const std::string deep = Path("a\\b\\c");
  EXPECT_FALSE(fs::exists(Path("a")));
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(ForceDirectories(deep));            // already there
  EXPECT_TRUE(ForceDirectories(Path("a\\x\\")));  // a trailing separator
  EXPECT_TRUE(fs::is_directory(Path("a\\x")));
  test::WriteTextFile(Path("file.txt"), "data");
  EXPECT_FALSE(ForceDirectories(Path("file.txt\\sub")));  // a file stands in the way
  EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(TWin32FilesTest, ReadOnlyFilesAreNotDeleted) {
  test::WriteTextFile(Path("ro.txt"), "keep");
  test::WriteTextFile(Path("rw.txt"), "go");
  // On Windows removing the write permission sets the read-only attribute.
  fs::permissions(Path("ro.txt"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(FileExists(Path("ro.txt")));
  EXPECT_FALSE(RemoveFile(Path("ro.txt")));
  EXPECT_TRUE(fs::exists(Path("ro.txt")));
  EXPECT_TRUE(RemoveFile(Path("rw.txt")));
  EXPECT_FALSE(fs::exists(Path("rw.txt")));
  EXPECT_FALSE(RemoveFile(Path("rw.txt")));  // gone already
  fs::create_directory(Path("folder"));
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_FALSE(RemoveFile(Path("folder")));
}

TEST_F(TWin32FilesTest, NamesReachTheSystemAsUtf16) {
  // Greek, Czech and a character outside the Basic Multilingual Plane (a surrogate pair).
  const std::string folder = Path("\xCE\xA9mega-\xC5\xBE\\\xF0\x9F\x98\x80");
  const std::string name = folder + "\\\xC4\x8D\xC3\xADslo.txt";
  ASSERT_TRUE(ForceDirectories(folder));
  EXPECT_TRUE(fs::is_directory(Utf8Path(folder)));
  TExclusiveFile::Create(name).WriteAll("text");
  EXPECT_TRUE(fs::exists(Utf8Path(name)));
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(TExclusiveFile::OpenRead(name).ReadAll(), "text");
  EXPECT_EQ(ExpandFileName(name), name);
  EXPECT_TRUE(RemoveFile(name));
  EXPECT_FALSE(fs::exists(Utf8Path(name)));
}

// The settings file goes through the system's reader, which takes it in the ANSI code page.
TEST_F(TWin32FilesTest, TheSystemProfileReaderFollowsTheSettingsRules) {
  const std::string ini = Path("settings.ini");
  test::WriteTextFile(ini,
                      "; comment\r\n[Other]\r\nPort=1\r\n[SERVICE]\r\n  port  =  8443  \r\n"
                      "Name='quoted'\r\nText=caf\xE9\r\nPort=2\r\n[Service]\r\nExtra=late\r\n");
  const auto read = [&](std::string_view AKey, std::string_view ADefault = "<default>") {
    return ReadProfileString(ini, "Service", AKey, ADefault);
  };
  EXPECT_EQ(read("Port"), "8443");  // names without regard to case, blanks dropped, first wins
  EXPECT_EQ(read("name"), "quoted");
  EXPECT_EQ(read("Text"), Utf16ToUtf8(AnsiText("caf\xE9")));
  EXPECT_EQ(read("Missing"), "<default>");
  EXPECT_EQ(ReadProfileString(ini, "Nowhere", "Port", "8080"), "8080");
  EXPECT_EQ(ReadProfileString(Path("missing.ini"), "Service", "Port", "8080"), "8080");
  // Values reach the caller through 2048 characters with the end mark.
  test::WriteTextFile(ini, "[Service]\r\nLong=" + std::string(3000, 'x') + "\r\n");
  EXPECT_EQ(read("Long"), std::string(2047, 'x'));
}

TEST(Win32PrinterLibrary, MissingLibrariesDoNotLoad) {
  TDynamicLibrary library;
  for (const std::string name : {"", "fb-no-such-library.dll", "C:\\no\\such\\printer.dll"}) {
    EXPECT_FALSE(library.Load(name)) << name;
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(library.Symbol("InitComm"), nullptr);
  }
  // A bare name follows the system's search order.
  EXPECT_TRUE(library.Load("kernel32.dll"));
  EXPECT_NE(library.Symbol("GetComputerNameW"), nullptr);
}

TEST(Win32System, ComputerNameAndCodePage) {
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  if (const char* fromEnvironment = std::getenv("COMPUTERNAME")) {
    EXPECT_EQ(name, fromEnvironment);
  }
  EXPECT_TRUE(TCodePage::IsSupported(SystemAnsiCodePage()));
}

// A second socket must not take a port that a listener holds, even when it asks for address reuse
// as another program might; once the listener is gone the port is free again.
TEST(Win32Sockets, ListenersHoldTheirPortExclusively) {
  asio::io_context context;
  asio::ip::tcp::acceptor listener(context);
  listener.open(asio::ip::tcp::v4());
  SetListenerAddressOption(listener);
  listener.bind(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  listener.listen();
  const asio::ip::tcp::endpoint taken(asio::ip::tcp::v4(), listener.local_endpoint().port());

  for (const bool reuse : {false, true}) {
    asio::ip::tcp::acceptor other(context);
    other.open(asio::ip::tcp::v4());
    if (reuse) {
      other.set_option(asio::socket_base::reuse_address(true));
    } else {
      SetListenerAddressOption(other);
    }
    boost::system::error_code error;
    other.bind(taken, error);
    EXPECT_TRUE(error) << "bound a port in use, reuse=" << reuse;
  }
  listener.close();
  asio::ip::tcp::acceptor again(context);
  again.open(asio::ip::tcp::v4());
  SetListenerAddressOption(again);
  boost::system::error_code error;
  again.bind(taken, error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace fb
