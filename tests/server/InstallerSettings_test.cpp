// "--write-settings": an installer's properties turned into the settings file's text.

#include "platform/ProfileReader.h"
#include "platform/ProfileWriter.h"
#include "server/SetupCommand.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace fb::test {
namespace {

TEST(InstallerSettings, PropertiesBecomeTheSettingsTheProgramReads) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Arguments;
    // The values read back: Port, Bind, AllowedOrigins, Https, certificateFileName,
    // privateKeyFileName ("-" for a key not written).
    std::vector<std::string> Values;
  };
  const TCase cases[] = {
      {"nothing given: the defaults", {}, {"8080", "127.0.0.1", "-", "false", "-", "-"}},
      {"every property",
       {"--port", "9000", "--bind", "0.0.0.0", "--allowed-origins", "https://pos.example.com",
        "--https", "1", "--certificate", "till.pfx", "--private-key", "till.pfx"},
       {"9000", "0.0.0.0", "https://pos.example.com", "true", "till.pfx", "till.pfx"}},
      {"values after =",
       {"--port=8443", "--https=true"},
       {"8443", "127.0.0.1", "-", "true", "-", "-"}},
      {"true and false in any case",
       {"--https=TRUE", "--bind", "0.0.0.0"},
       {"8080", "0.0.0.0", "-", "true", "-", "-"}},
      {"false in any case", {"--https", "False"}, {"8080", "127.0.0.1", "-", "false", "-", "-"}},
      {"unset properties are empty",
       {"--port", "", "--bind", "", "--allowed-origins", "", "--https", "", "--certificate", "",
        "--private-key", ""},
       {"8080", "127.0.0.1", "-", "false", "-", "-"}},
      {"https off, blanks dropped",
       {"--https", " 0 ", "--port", " 80"},
       {"80", "127.0.0.1", "-", "false", "-", "-"}},
  };
  // Same order as each case's Values, which are compared by index.
  const char* keys[] = {
      "Port", "Bind", "AllowedOrigins", "Https", "certificateFileName", "privateKeyFileName"};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    // A fresh folder per case, so the writer always takes its "created" path.
    const TTempDir dir;
    const std::string file = dir / "fiscal-bridge.ini";
    const std::string line = WriteInstallerSettings(file, ParseInstallerSettings(test.Arguments));
    // Only the start of the report is checked; a new file's report begins with the Port it wrote.
    EXPECT_NE(line.find("Settings file " + file + " created: wrote Port="), std::string::npos)
        << line;
    for (size_t i = 0; i < std::size(keys); ++i)
      EXPECT_EQ(ReadProfileString(file, "Service", keys[i], "-"), test.Values[i]) << keys[i];
  }
}

TEST(InstallerSettings, AnExistingFileTakesTheKeysGivenAndKeepsTheRest) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Arguments;
    // The values read back: Port, Bind, Https, AllowedOrigins ("-" for a key not there).
    std::vector<std::string> Values;
    // Expected report text after "exists: ", matched as a substring.
    const char* Line;
  };
  const TCase cases[] = {
      {"a port only",
       {"--port", "9001", "--bind", "", "--https", ""},
       {"9001", "0.0.0.0", "true", "-"},
       "wrote Port=9001; kept Bind, AllowedOrigins, Https, certificateFileName, "
       "privateKeyFileName, Metrics, MetricsAllowFrom, LogFormat, LogLabels and the rest of the "
       "file as they are."},
      {"https off and a new key",
       {"--https", "0", "--allowed-origins", "https://pos.example.com"},
       {"8443", "0.0.0.0", "false", "https://pos.example.com"},
       "wrote AllowedOrigins=https://pos.example.com, Https=false; kept Port, Bind, "
       "certificateFileName, privateKeyFileName"},
      {"nothing given",
       {},
       {"8443", "0.0.0.0", "true", "-"},
       "wrote nothing; kept Port, Bind, AllowedOrigins, Https"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const TTempDir dir;
    const std::string file = dir / "fiscal-bridge.ini";
    CreateProfileFile(file,
                      "; the till's own note\n[Service]\nPort=8443\nBind=0.0.0.0\nHttps=true\n"
                      "LogFile=till.log\n[Printer]\nName=front\n");
    const std::string line = WriteInstallerSettings(file, ParseInstallerSettings(test.Arguments));
    EXPECT_NE(line.find("Settings file " + file + " exists: " + test.Line), std::string::npos)
        << line;
    const char* keys[] = {"Port", "Bind", "Https", "AllowedOrigins"};
    for (size_t i = 0; i < std::size(keys); ++i)
      EXPECT_EQ(ReadProfileString(file, "Service", keys[i], "-"), test.Values[i]) << keys[i];
    // Keys and sections the installer has no property for survive the rewrite unchanged.
    EXPECT_EQ(ReadProfileString(file, "Service", "LogFile", "-"), "till.log");
    EXPECT_EQ(ReadProfileString(file, "Printer", "Name", "-"), "front");
    // UTF-16 on Windows: its ASCII letters are found with the zero bytes dropped.
    std::string text = ReadTextFile(file);
    std::erase(text, '\0');
    // The comment line survives too, which reading keys back could not show.
    EXPECT_NE(text.find("; the till's own note"), std::string::npos) << text;
  }
}

// These four keys are written only when given: "1" is stored as true, "JSON" as json, and a
// LogLabels value holding = and commas is stored whole.
TEST(InstallerSettings, AFleetsSettingsAreWrittenAsGivenAndLeftOutWhenNot) {
  const TTempDir dir;
  const std::string file = dir / "fiscal-bridge.ini";
  const std::string created = WriteInstallerSettings(
      file, ParseInstallerSettings({"--metrics", "1", "--metrics-allow-from", "10.0.0.5",
                                    "--log-format", "JSON", "--log-labels", "shop=12,till=3"}));
  // The report shows the normalized values, not the ones given.
  EXPECT_NE(created.find("Metrics=true, MetricsAllowFrom=10.0.0.5, LogFormat=json, "
                         "LogLabels=shop=12,till=3."),
            std::string::npos)
      << created;
  EXPECT_EQ(ReadProfileString(file, "Service", "Metrics", "-"), "true");
  EXPECT_EQ(ReadProfileString(file, "Service", "MetricsAllowFrom", "-"), "10.0.0.5");
  EXPECT_EQ(ReadProfileString(file, "Service", "LogFormat", "-"), "json");
  EXPECT_EQ(ReadProfileString(file, "Service", "LogLabels", "-"), "shop=12,till=3");
  // A new file without them leaves them out: the program's own defaults hold.
  const std::string plain = dir / "plain.ini";
  // Blank values for --metrics and --log-labels count as not given.
  WriteInstallerSettings(plain, ParseInstallerSettings({"--metrics", "", "--log-labels", ""}));
  for (const char* key : {"Metrics", "MetricsAllowFrom", "LogFormat", "LogLabels"})
    EXPECT_EQ(ReadProfileString(plain, "Service", key, "-"), "-") << key;
}

// Parsing alone throws ESetupError for each case, with no file involved, and the expected text
// need only appear somewhere in the message. Port 0, 65536 and a non-number are refused, as are
// booleans other than 1, 0, true and false, a wildcard or scheme-less origin, a newline inside a
// value, a repeated flag and a final flag with no value.
TEST(InstallerSettings, ArgumentsThatCannotBeUsedAreRefused) {
  struct TCase {
    std::vector<std::string> Arguments;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--user", "till"}, "Unknown argument \"--user\""},
      {{"--port", "0"}, "\"0\" is no port"},
      {{"--port", "65536"}, "\"65536\" is no port"},
      {{"--port", "http"}, "\"http\" is no port"},
      {{"--https", "yes"}, "--https takes 1, 0, true or false"},
      {{"--metrics", "on"}, "--metrics takes 1, 0, true or false, not \"on\""},
      {{"--log-format", "xml"}, "--log-format takes text or json, not \"xml\""},
      {{"--allowed-origins", "*"}, "\"*\" would let every web page call the service"},
      {{"--allowed-origins", "pos.example.com"}, "\"pos.example.com\" is no origin"},
      {{"--bind", "127.0.0.1\nUser=x"}, "control character"},
      {{"--port", "1", "--port", "2"}, "--port given twice"},
      {{"--certificate"}, "--certificate needs a value"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Message);
    try {
      ParseInstallerSettings(test.Arguments);
      // Reached only when parsing returned; any other exception type escapes the catch and also
      // fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const ESetupError& AError) {
      EXPECT_NE(std::string(AError.what()).find(test.Message), std::string::npos) << AError.what();
    }
  }
}

}  // namespace
}  // namespace fb::test
