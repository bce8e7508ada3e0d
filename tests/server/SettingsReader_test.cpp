/*
 * Checks how settings-file names are built and how each TSettingsReader getter turns the file's
 * text into a value. CompleteFileName and IniFileNameFor are called directly with either separator
 * set. The getters take no file argument and read test_server.ini beside this test program; the
 * fixture writes that file through ServiceSettings before each query and deletes it, along with
 * any files it created, after each test. The tests show each getter reading the file again at
 * every call, and an invalid or missing value giving that getter's default.
 */
#include "server/SettingsReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Paths.h"
#include "support/TestFiles.h"

namespace fb {
namespace {

namespace fs = std::filesystem;

// One case: the separator set to apply, the name as written, the program folder with its trailing
// separator, and the expected result.
struct TCompleteCase {
  const TPathSeparators* Seps;
  std::string Name;
  std::string Folder;
  std::string Expected;
};

// A name with no separator of the given set gets the folder put before it; one with such a
// separator, or a drive prefix as in D:server.pem, comes back as written. The other platform's
// separator counts for nothing, so certs\server.pem is bare on POSIX, and an empty name stays
// empty.
const TCompleteCase kCompleteCases[] = {
    {&kPosixSeparators, "server.pem", "/opt/fb/", "/opt/fb/server.pem"},
    {&kPosixSeparators, "certs/server.pem", "/opt/fb/", "certs/server.pem"},
    {&kPosixSeparators, "/etc/ssl/server.pem", "/opt/fb/", "/etc/ssl/server.pem"},
    {&kPosixSeparators, "certs\\server.pem", "/opt/fb/", "/opt/fb/certs\\server.pem"},
    {&kPosixSeparators, "", "/opt/fb/", ""},
    {&kWindowsSeparators, "server.pem", "C:\\fb\\", "C:\\fb\\server.pem"},
    {&kWindowsSeparators, "certs\\server.pem", "C:\\fb\\", "certs\\server.pem"},
    {&kWindowsSeparators, "D:server.pem", "C:\\fb\\", "D:server.pem"},
    {&kWindowsSeparators, "certs/server.pem", "C:\\fb\\", "C:\\fb\\certs/server.pem"},
    {&kWindowsSeparators, "", "C:\\fb\\", ""},
};

class TCompleteFileNameTest : public ::testing::TestWithParam<TCompleteCase> {};

TEST_P(TCompleteFileNameTest, PutsTheProgramFolderBeforeBareNames) {
  const TCompleteCase& c = GetParam();
  EXPECT_EQ(CompleteFileName(c.Name, c.Folder, *c.Seps), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TCompleteFileNameTest, ::testing::ValuesIn(kCompleteCases));

// Only a dot in the last path element marks an extension: Srv.exe becomes Srv.ini, while KR.d\Srv
// gets .ini appended.
TEST(TIniFileNameTest, ReplacesOrAppendsTheExtension) {
  EXPECT_EQ(IniFileNameFor("/opt/fb/fiscal-bridge", kPosixSeparators), "/opt/fb/fiscal-bridge.ini");
  EXPECT_EQ(IniFileNameFor("/opt/fb.d/fiscal-bridge", kPosixSeparators),
            "/opt/fb.d/fiscal-bridge.ini");
  EXPECT_EQ(IniFileNameFor("C:\\KR\\Srv.exe", kWindowsSeparators), "C:\\KR\\Srv.ini");
  EXPECT_EQ(IniFileNameFor("C:\\KR.d\\Srv", kWindowsSeparators), "C:\\KR.d\\Srv.ini");
}

// The readers look beside the running program: this test program's own settings file.
class TSettingsReaderTest : public ::testing::Test {
 protected:
  // The getters read the file named after the running executable, so the first assertion ties this
  // suite to a test binary called test_server. The second stops the test rather than overwrite and
  // then delete a file it did not create.
  void SetUp() override {
    FProgramFolder = ExtractFilePath(ExecutablePath());
    FIniFile = IniFileNameFor(ExecutablePath(), NativeSeparators());
    ASSERT_EQ(FIniFile, FProgramFolder + "test_server.ini");
    ASSERT_FALSE(fs::exists(FIniFile)) << "left over from an earlier run: " << FIniFile;
  }

  // remove_all, since a case may record a folder as well as files.
  void TearDown() override {
    for (const auto& file : FCreated)
      fs::remove_all(file);
    fs::remove(FIniFile);
  }

  void WriteSettings(const std::vector<std::string>& ALines) {
    test::WriteTextFile(FIniFile, test::ServiceSettings(ALines));
  }

  /// Creates a file beside the program and returns its bare name.
  std::string CreateBesideProgram(const std::string& AName) {
    test::WriteTextFile(FProgramFolder + AName, "pem");
    FCreated.push_back(FProgramFolder + AName);
    return AName;
  }

  std::string FProgramFolder;
  std::string FIniFile;
  std::vector<std::string> FCreated;
};

TEST_F(TSettingsReaderTest, NoSettingsFileGivesTheDefaults) {
  EXPECT_EQ(TSettingsReader::GetPort(), 8080);
  EXPECT_FALSE(TSettingsReader::GetHttps());
  EXPECT_EQ(TSettingsReader::GetCodePage(), 1252);
  // Filled with "x" so the test shows the getter clearing its outputs rather than leaving them
  // untouched.
  std::string root = "x", cert = "x", key = "x";
  TSettingsReader::GetKeyFileNames(root, cert, key);
  EXPECT_EQ(root + cert + key, "");
}

// Decimal, or hexadecimal after 0x, 0X, $ or x; the result is a 32-bit value with no port range
// check, so $FFFFFFFF gives -1 and 65601 passes. Key case, spaces and double quotes around the
// value are ignored. Text, an empty value, a bare prefix, inner blanks, anything past the int32
// range such as 2147483648, or a missing key gives 8080.
TEST_F(TSettingsReaderTest, PortValues) {
  const struct {
    std::vector<std::string> Lines;
    int32_t Expected;
  } cases[] = {
      {{"Port=8080"}, 8080},       {{"Port=0x1F90"}, 8080},
      {{"Port=0X1f90"}, 8080},     {{"Port=$1F90"}, 8080},
      {{"Port=x1F90"}, 8080},      {{"Port=0x10"}, 16},
      {{"Port=-1"}, -1},           {{"Port=$FFFFFFFF"}, -1},
      {{"Port=65601"}, 65601},     {{"port = \"9000\" "}, 9000},
      {{"Port=abc"}, 8080},        {{"Port="}, 8080},
      {{"Port=0x"}, 8080},         {{"Port=99999999999"}, 8080},
      {{"Port=2147483648"}, 8080}, {{"Port=90 00"}, 8080},
      {{"Https=true"}, 8080},
  };
  for (const auto& c : cases) {
    WriteSettings(c.Lines);
    EXPECT_EQ(TSettingsReader::GetPort(), c.Expected) << c.Lines.front();
  }
  // A Port key outside the Service section is not read.
  test::WriteTextFile(FIniFile, "[Other]\nPort=1234\n");
  EXPECT_EQ(TSettingsReader::GetPort(), 8080);
}

// Only the word true, in any case and with quotes stripped, turns HTTPS on; 1, yes and true1 do
// not.
TEST_F(TSettingsReaderTest, HttpsIsOnOnlyForTrueInAnyCase) {
  const struct {
    std::string Line;
    bool Expected;
  } cases[] = {
      {"Https=true", true},   {"Https=TRUE", true},   {"HTTPS = True ", true},
      {"Https='true'", true}, {"Https=1", false},     {"Https=yes", false},
      {"Https=false", false}, {"Https=true1", false}, {"Port=1", false},
  };
  for (const auto& c : cases) {
    WriteSettings({c.Line});
    EXPECT_EQ(TSettingsReader::GetHttps(), c.Expected) << c.Line;
  }
}

// Each call sees the file as it is now, and a deleted file gives the default again.
TEST_F(TSettingsReaderTest, EditsTakeEffectAtTheNextQuery) {
  WriteSettings({"Https=false"});
  EXPECT_FALSE(TSettingsReader::GetHttps());
  WriteSettings({"Https=TRUE"});
  EXPECT_TRUE(TSettingsReader::GetHttps());
  fs::remove(FIniFile);
  EXPECT_FALSE(TSettingsReader::GetHttps());
}

// Numbers outside the supported set, such as 65001 or 1259, fall back to 1252 just as text or an
// empty value does.
TEST_F(TSettingsReaderTest, CodePageIsASupportedNumberOr1252) {
  const struct {
    std::string Line;
    int Expected;
  } cases[] = {
      {"CodePage=1251", 1251},  {"CodePage=874", 874},   {"CodePage=1258", 1258},
      {"CodePage=65001", 1252}, {"CodePage=1259", 1252}, {"CodePage=abc", 1252},
      {"CodePage=", 1252},      {"Port=1251", 1252},
  };
  for (const auto& c : cases) {
    WriteSettings({c.Line});
    EXPECT_EQ(TSettingsReader::GetCodePage(), c.Expected) << c.Line;
  }
}

// The root name is completed and returned although no such file exists, while the certificate and
// key come back because both files are there.
TEST_F(TSettingsReaderTest, BareNamesLieBesideTheProgramAndTheRootIsNotTested) {
  const std::string cert = CreateBesideProgram("test_server_cert.pem");
  const std::string key = CreateBesideProgram("test_server_key.pem");
  WriteSettings({"rootCertificateFileName=test_server_no_root.pem", "certificateFileName=" + cert,
                 "privateKeyFileName=\"" + key + "\""});
  std::string rootName, certName, keyName;
  TSettingsReader::GetKeyFileNames(rootName, certName, keyName);
  EXPECT_EQ(rootName, FProgramFolder + "test_server_no_root.pem");
  EXPECT_EQ(certName, FProgramFolder + cert);
  EXPECT_EQ(keyName, FProgramFolder + key);
}

// An absolute name and a relative one holding a separator come back unchanged, and an absent root
// key empties the prefilled "x".
TEST_F(TSettingsReaderTest, NamesWithASeparatorAreTakenAsWritten) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "cert.pem", "pem");
  // A relative name with a separator resolves from the current folder.
  const std::string relativeFolder = "test_server_certs";
  // Created in the current folder; its absolute path is recorded so TearDown removes the folder
  // and its key file.
  fs::create_directory(relativeFolder);
  FCreated.push_back(fs::absolute(relativeFolder).string());
  test::WriteTextFile(relativeFolder + "/key.pem", "pem");
  WriteSettings({"certificateFileName=" + (dir / "cert.pem"),
                 "privateKeyFileName=" + relativeFolder + "/key.pem"});
  std::string rootName = "x", certName, keyName;
  TSettingsReader::GetKeyFileNames(rootName, certName, keyName);
  EXPECT_EQ(rootName, "");
  EXPECT_EQ(certName, dir / "cert.pem");
  EXPECT_EQ(keyName, relativeFolder + "/key.pem");
}

// A missing certificate, a missing key, a key name that is a folder, an absent key line or empty
// names each leave all three outputs empty, even when the root file exists.
TEST_F(TSettingsReaderTest, AMissingCertificateOrKeyEmptiesAllThree) {
  const std::string cert = CreateBesideProgram("test_server_cert.pem");
  const std::string key = CreateBesideProgram("test_server_key.pem");
  const std::string folder = CreateBesideProgram("test_server_folder.pem");
  fs::remove(FProgramFolder + folder);
  fs::create_directory(FProgramFolder + folder);  // a folder is no file
  const std::vector<std::vector<std::string>> cases = {
      {"rootCertificateFileName=" + cert, "certificateFileName=" + cert,
       "privateKeyFileName=test_server_no_key.pem"},
      {"rootCertificateFileName=" + cert, "certificateFileName=test_server_no_cert.pem",
       "privateKeyFileName=" + key},
      {"rootCertificateFileName=" + cert, "certificateFileName=" + cert,
       "privateKeyFileName=" + folder},
      {"rootCertificateFileName=" + cert, "certificateFileName=" + cert},
      {"certificateFileName=", "privateKeyFileName="},
  };
  for (const auto& lines : cases) {
    WriteSettings(lines);
    std::string rootName = "x", certName = "x", keyName = "x";
    TSettingsReader::GetKeyFileNames(rootName, certName, keyName);
    // lines[1] tells the cases apart in the failure message.
    EXPECT_EQ(rootName + "|" + certName + "|" + keyName, "||") << lines[1];
  }
}

// Unlike the certificate names, a log file name is returned whether or not the file exists:
// service.log is never created here.
TEST_F(TSettingsReaderTest, LogFileIsCompletedLikeTheCertificatesAndAbsentByDefault) {
  EXPECT_EQ(TSettingsReader::GetLogFile(), "");  // no settings file
  const struct {
    std::string Line;
    std::string Expected;
  } cases[] = {
      {"Port=1", ""},
      {"LogFile=", ""},
      {"LogFile=service.log", FProgramFolder + "service.log"},
      {"logfile = \"service.log\"", FProgramFolder + "service.log"},
      {"LogFile=/var/log/fiscal-bridge.log", "/var/log/fiscal-bridge.log"},
      {"LogFile=logs/service.log", "logs/service.log"},
  };
  for (const auto& c : cases) {
    WriteSettings({c.Line});
    EXPECT_EQ(TSettingsReader::GetLogFile(), c.Expected) << c.Line;
  }
}

// Only unsigned decimal digits are accepted, including 5000000000, beyond 32 bits. Zero, a sign,
// an exponent, a unit, hex or a number too large to hold gives 10485760, which is 10 times
// 1048576.
TEST_F(TSettingsReaderTest, LogMaxBytesIsAPositiveIntegerOrTenMebibytes) {
  constexpr uint64_t kDefault = 10485760;
  EXPECT_EQ(TSettingsReader::GetLogMaxBytes(), kDefault);  // no settings file
  const struct {
    std::string Line;
    uint64_t Expected;
  } cases[] = {
      {"LogMaxBytes=2000", 2000},
      {"LogMaxBytes = 1 ", 1},
      {"LogMaxBytes=5000000000", 5000000000},
      {"LogMaxBytes=0", kDefault},
      {"LogMaxBytes=-5", kDefault},
      {"LogMaxBytes=+5", kDefault},
      {"LogMaxBytes=1e6", kDefault},
      {"LogMaxBytes=10 MB", kDefault},
      {"LogMaxBytes=0x100", kDefault},
      {"LogMaxBytes=99999999999999999999999", kDefault},
      {"LogMaxBytes=", kDefault},
      {"Port=2000", kDefault},
  };
  for (const auto& c : cases) {
    WriteSettings({c.Line});
    EXPECT_EQ(TSettingsReader::GetLogMaxBytes(), c.Expected) << c.Line;
  }
}

// Isolation stays on unless the value is false in any case. The call timeout takes a positive
// whole decimal number of seconds that fits in 32 bits and otherwise stays 30.
TEST_F(TSettingsReaderTest, PrinterSettingsKeepTheirDefaultsUnlessValid) {
  EXPECT_TRUE(TSettingsReader::GetPrinterIsolation());  // no settings file
  EXPECT_EQ(TSettingsReader::GetPrinterCallTimeoutSeconds(), 30);
  const struct {
    std::string Line;
    bool Isolation;
    int32_t CallTimeout;
  } cases[] = {
      {"PrinterIsolation=false", false, 30},
      {"PrinterIsolation = FALSE ", false, 30},
      {"PrinterIsolation=False", false, 30},
      // Only "false" loads libraries into the service itself.
      {"PrinterIsolation=true", true, 30},
      {"PrinterIsolation=0", true, 30},
      {"PrinterIsolation=no", true, 30},
      {"PrinterIsolation=", true, 30},
      {"PrinterCallTimeout=5", true, 5},
      {"PrinterCallTimeout = 120 ", true, 120},
      {"PrinterCallTimeout=0", true, 30},
      {"PrinterCallTimeout=-5", true, 30},
      {"PrinterCallTimeout=2.5", true, 30},
      {"PrinterCallTimeout=10 s", true, 30},
      {"PrinterCallTimeout=99999999999", true, 30},
      {"PrinterCallTimeout=", true, 30},
  };
  for (const auto& c : cases) {
    WriteSettings({c.Line});
    EXPECT_EQ(TSettingsReader::GetPrinterIsolation(), c.Isolation) << c.Line;
    EXPECT_EQ(TSettingsReader::GetPrinterCallTimeoutSeconds(), c.CallTimeout) << c.Line;
  }
}

// The bound is an in-out value: the getter replaces it only with a positive whole MaxAnswerBytes,
// keeping the caller's 123 otherwise. Folder and library lists are trimmed at their ends but kept
// whole, spaces around ; included.
TEST_F(TSettingsReaderTest, MediaSettingsAreReadAsWrittenWithTheBoundPositive) {
  const auto read = [] {
    std::string folders = "x", libraries = "x";
    uint64_t bound = 123;  // the caller's default
    TSettingsReader::GetMediaSettings(folders, libraries, bound);
    return std::tuple{folders, libraries, bound};
  };
  // Both strings are emptied while the bound is left as passed.
  EXPECT_EQ(read(), std::tuple("", "", 123u));  // no settings file
  const struct {
    std::vector<std::string> Lines;
    std::tuple<std::string, std::string, uint64_t> Expected;
  } cases[] = {
      {{"MediaFolders= /srv/jobs ; /srv/answers ", "PrinterLibraries=libfp.so;/opt/fp/libfp.so",
        "MaxAnswerBytes=30000000"},
       {"/srv/jobs ; /srv/answers", "libfp.so;/opt/fp/libfp.so", 30000000}},
      {{"MaxAnswerBytes=5000000000"}, {"", "", 5000000000}},
      {{"MaxAnswerBytes=0"}, {"", "", 123}},
      {{"MaxAnswerBytes=-1"}, {"", "", 123}},
      {{"MaxAnswerBytes=256 MiB"}, {"", "", 123}},
      {{"MediaFolders="}, {"", "", 123}},
  };
  for (const auto& c : cases) {
    WriteSettings(c.Lines);
    EXPECT_EQ(read(), c.Expected) << c.Lines.front();
  }
}

// Defaults are job-journal, 30 days and 10 seconds. A grace of 0 is kept, but JournalDays must be
// positive, and negative or non-numeric values of either fall back.
TEST_F(TSettingsReaderTest, JournalAndStopSettingsFallBackToTheirDefaults) {
  const auto read = [] {
    return std::tuple{TSettingsReader::GetJournalFolder(), TSettingsReader::GetJournalDays(),
                      TSettingsReader::GetStopGraceSeconds()};
  };
  const std::tuple<std::string, int32_t, int32_t> defaults{"job-journal", 30, 10};
  EXPECT_EQ(read(), defaults);  // no settings file
  const struct {
    std::vector<std::string> Lines;
    std::tuple<std::string, int32_t, int32_t> Expected;
  } cases[] = {
      {{"JournalFolder=/var/lib/fb/jobs", "JournalDays=7", "StopGraceSeconds=25"},
       {"/var/lib/fb/jobs", 7, 25}},
      // A relative folder stays relative: it counts from the current folder, as media names do.
      {{"JournalFolder=journal"}, {"journal", 30, 10}},
      {{"JournalFolder="}, defaults},
      {{"StopGraceSeconds=0"}, {"job-journal", 30, 0}},  // cut at once
      {{"JournalDays=0", "StopGraceSeconds=-1"}, defaults},
      {{"JournalDays=a month", "StopGraceSeconds=ten"}, defaults},
      {{"JournalDays=-3"}, defaults},
  };
  for (const auto& c : cases) {
    WriteSettings(c.Lines);
    EXPECT_EQ(read(), c.Expected) << c.Lines.front();
  }
}

}  // namespace
}  // namespace fb
