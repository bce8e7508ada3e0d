// A new settings file: written once, read back by the platform's own reader, never replaced; a key
// set in a file that may exist, the other lines kept.

#include "platform/ProfileWriter.h"
#include "platform/ProfileReader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fb::test {
namespace {

// A file made by CreateProfileFile is read back by ReadProfileString byte for byte. The line
// starting with ';' is skipped. The ';' inside MediaFolders, the backslashes, the non-ASCII
// letters and the '$' and '=' in the hash all stay part of their values.
TEST(ProfileWriter, TheReaderTakesWhatWasWritten) {
  const TTempDir dir;
  const std::string file = dir / "settings.ini";
  CreateProfileFile(file,
                    "; a comment\n[Service]\nUser=Kassé 1\nMediaFolders=C:\\jobs;D:\\Ergebnisse "
                    "Ä\nPasswordHash=pbkdf2-sha256$1$c2FsdA==$a2V5\n");
  struct TCase {
    const char* Key;
    const char* Value;
  };
  const TCase cases[] = {{"User", "Kassé 1"},
                         {"MediaFolders", "C:\\jobs;D:\\Ergebnisse Ä"},
                         {"PasswordHash", "pbkdf2-sha256$1$c2FsdA==$a2V5"},
                         {"Missing", "default"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Key);
    EXPECT_EQ(ReadProfileString(file, "Service", test.Key, "default"), test.Value);
  }
}

// The second create throws EFileExists and must not touch the file, so the first Port still reads
// "1".
TEST(ProfileWriter, AnExistingFileIsNeverReplaced) {
  const TTempDir dir;
  const std::string file = dir / "settings.ini";
  CreateProfileFile(file, "[Service]\nPort=1\n");
  EXPECT_THROW(CreateProfileFile(file, "[Service]\nPort=2\n"), EFileExists);
  EXPECT_EQ(ReadProfileString(file, "Service", "Port", ""), "1");
}

// A missing parent folder must give EFCreateError whose message holds the full path. It must not
// be reported as EFileExists, which is caught first so that the two can be told apart.
TEST(ProfileWriter, AFileThatCannotBeCreatedRaisesWithTheReason) {
  const TTempDir dir;
  const std::string file = (dir / "no-such-folder") + "/settings.ini";
  try {
    CreateProfileFile(file, "[Service]\n");
    ADD_FAILURE() << "created";
  } catch (const EFileExists&) {
    ADD_FAILURE() << "taken as existing";
  } catch (const EFCreateError& AError) {
    EXPECT_NE(std::string(AError.what()).find(file), std::string::npos) << AError.what();
  }
}

// SetProfileString makes whatever is missing (file, section or key) and leaves other lines alone;
// Port reads its old value, or "" where there was none. The reader takes the first matching key,
// so "server.crt" can only be read back if an old line matched without case is no longer ahead of
// it.
TEST(ProfileWriter, AKeyIsSetWhereverTheFileStands) {
  struct TCase {
    const char* Name;
    const char* Text;      // nullptr: no file
    const char* Port;      // what [Service] Port reads as afterwards
    const char* OtherKey;  // a key of [Other] that must keep its value "1"
  };
  // In "only another section" the same key name under [Other] must keep "1": the key is set in
  // [Service] only.
  const TCase cases[] = {
      {"no file", nullptr, "", nullptr},
      {"an empty file", "", "", nullptr},
      {"the section with other keys", "[Service]\nPort=9000\n", "9000", nullptr},
      {"the key there already", "[Service]\nPort=9000\ncertificateFileName=old.pem\n", "9000",
       nullptr},
      {"another case", "[service]\nPort=9000\nCERTIFICATEFILENAME = old.pem\n", "9000", nullptr},
      {"no line end at the end", "[Service]\nPort=9000", "9000", nullptr},
      {"the section before another", "[Service]\nPort=9000\n\n[Other]\nKey=1\n", "9000", "Key"},
      {"only another section", "[Other]\ncertificateFileName=1\n", "", "certificateFileName"},
      {"Windows line ends", "[Service]\r\nPort=9000\r\n", "9000", nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const TTempDir dir;
    const std::string file = dir / "settings.ini";
    if (test.Text)
      WriteTextFile(file, test.Text);
    SetProfileString(file, "Service", "certificateFileName", "server.crt");
    // The second set works on the file the first one wrote, so both keys reading back shows the
    // first survived.
    SetProfileString(file, "Service", "privateKeyFileName", "server.key");
    EXPECT_EQ(ReadProfileString(file, "Service", "certificateFileName", ""), "server.crt");
    EXPECT_EQ(ReadProfileString(file, "Service", "privateKeyFileName", ""), "server.key");
    EXPECT_EQ(ReadProfileString(file, "Service", "Port", ""), test.Port);
    if (test.OtherKey) {
      EXPECT_EQ(ReadProfileString(file, "Other", test.OtherKey, ""), "1");
    }
  }
}

// A file written whole by CreateProfileFile and then changed by SetProfileString with a non-ASCII
// value keeps its earlier keys as they were.
TEST(ProfileWriter, ASetKeyKeepsAFileWrittenForTheTill) {
  const TTempDir dir;
  const std::string file = dir / "settings.ini";
  CreateProfileFile(file, "[Service]\nUser=Kassé 1\nPort=9000\n");
  SetProfileString(file, "Service", "certificateFileName", "Zertifikat ä.crt");
  EXPECT_EQ(ReadProfileString(file, "Service", "User", ""), "Kassé 1");
  EXPECT_EQ(ReadProfileString(file, "Service", "Port", ""), "9000");
  EXPECT_EQ(ReadProfileString(file, "Service", "certificateFileName", ""), "Zertifikat ä.crt");
}

#ifndef _WIN32
TEST(ProfileWriter, ASetKeyLeavesAReadOnlyFileAsItIs) {
  const TTempDir dir;
  const std::string file = dir / "settings.ini";
  WriteTextFile(file, "[Service]\nPort=9000\n");
  // Mode 0444 leaves no write bit for anyone.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_THROW(SetProfileString(file, "Service", "certificateFileName", "server.crt"),
               EFCreateError);
  EXPECT_EQ(ReadTextFile(file), "[Service]\nPort=9000\n");
  // The folder must hold only settings.ini: the failed set removed any temporary file it had made.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++files;
  EXPECT_EQ(files, 1u) << "a temporary file was left";
}
#endif

}  // namespace
}  // namespace fb::test
