// A new settings file: written once, read back by the platform's own reader, never replaced.

#include "platform/ProfileWriter.h"
#include "platform/ProfileReader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace fb::test {
namespace {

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

TEST(ProfileWriter, AnExistingFileIsNeverReplaced) {
  const TTempDir dir;
  const std::string file = dir / "settings.ini";
  CreateProfileFile(file, "[Service]\nPort=1\n");
  EXPECT_THROW(CreateProfileFile(file, "[Service]\nPort=2\n"), EFileExists);
  EXPECT_EQ(ReadProfileString(file, "Service", "Port", ""), "1");
}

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

}  // namespace
}  // namespace fb::test
