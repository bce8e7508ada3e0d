// "--setup": its arguments, the settings text it writes, and when an installation counts as open.

#include "server/SetupCommand.h"

#include <gtest/gtest.h>

namespace fb::test {
namespace {

using TArguments = std::vector<std::string>;

TEST(SetupCommand, ArgumentsGiveTheOptions) {
  struct TCase {
    const char* Name;
    TArguments Arguments;
    TSetupOptions Expected;
  };
  const TCase cases[] = {
      {"none", {}, {"", "till", "", ""}},
      {"every option",
       {"--allowed-origins", "https://pos.example.com,http://localhost:8000", "--user", "kassa",
        "--media-folders", "/srv/fiscal-bridge;/srv/answers", "--printer-libraries",
        "/opt/fiscal-bridge/libfp.so"},
       {"https://pos.example.com,http://localhost:8000", "kassa", "/srv/fiscal-bridge;/srv/answers",
        "/opt/fiscal-bridge/libfp.so"}},
      {"values after =",
       {"--user=anna", "--allowed-origins=https://a.example:8443"},
       {"https://a.example:8443", "anna", "", ""}},
      {"blanks dropped",
       {"--user", " anna ", "--allowed-origins", " https://a.example , null "},
       {"https://a.example , null", "anna", "", ""}},
      {"an IPv6 origin and an upper-case scheme",
       {"--allowed-origins", "HTTP://[::1]:8000"},
       {"HTTP://[::1]:8000", "till", "", ""}},
      {"folder names with blanks and non-ASCII letters",
       {"--media-folders", "/srv/Kassé 1;/srv/b"},
       {"", "till", "/srv/Kassé 1;/srv/b", ""}},
  };
  // SCOPED_TRACE puts the case name into every failure. The four fields are compared one by one,
  // so a failure names the field that differs.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const TSetupOptions options = ParseSetupArguments(test.Arguments);
    EXPECT_EQ(options.AllowedOrigins, test.Expected.AllowedOrigins);
    EXPECT_EQ(options.User, test.Expected.User);
    EXPECT_EQ(options.MediaFolders, test.Expected.MediaFolders);
    EXPECT_EQ(options.PrinterLibraries, test.Expected.PrinterLibraries);
  }
}

// --browser-policies takes no value and may stand between other options without taking the next
// one. When it is absent, the flag is false.
TEST(SetupCommand, TheBrowserPoliciesSwitchGoesWithTheOrigins) {
  const TSetupOptions options = ParseSetupArguments(
      {"--allowed-origins", "https://pos.example.com", "--browser-policies", "--user", "kassa"});
  EXPECT_TRUE(options.BrowserPolicies);
  EXPECT_EQ(options.AllowedOrigins, "https://pos.example.com");
  EXPECT_EQ(options.User, "kassa");
  EXPECT_FALSE(
      ParseSetupArguments({"--allowed-origins", "https://pos.example.com"}).BrowserPolicies);
}

// Every refused set must throw ESetupError with exactly this text. An unknown option and a bare
// value are both refused. A value that is missing, blank or empty after "=" counts as missing. A
// repeat is refused even in the other spelling ("--user a" then "--user=b"). CR or LF anywhere in
// a value is refused. A "*" is refused even inside a list. A list of only commas names no origin.
TEST(SetupCommand, ArgumentsThatCannotBeUsedAreRefusedWithTheReason) {
  struct TCase {
    TArguments Arguments;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--port", "80"}, "Unknown argument \"--port\" for --setup"},
      {{"https://pos.example.com"}, "Unknown argument \"https://pos.example.com\" for --setup"},
      {{"--user"}, "--user needs a value"},
      {{"--user", "  "}, "--user needs a value"},
      {{"--user="}, "--user needs a value"},
      {{"--user", "a", "--user=b"}, "--user given twice"},
      {{"--user", "anna\nBind=0.0.0.0"}, "The value of --user holds a control character"},
      {{"--media-folders", "/srv/a\r"}, "The value of --media-folders holds a control character"},
      {{"--user", "an:na"}, "A user name cannot hold \":\""},
      {{"--allowed-origins", "*"},
       "\"*\" would let every web page call the service: name the business application's "
       "origins"},
      {{"--allowed-origins", "https://a.example, *"},
       "\"*\" would let every web page call the service: name the business application's "
       "origins"},
      {{"--allowed-origins", ","}, "--allowed-origins needs at least one origin"},
      {{"--browser-policies"}, "--browser-policies needs --allowed-origins"},
      {{"--browser-policies", "--allowed-origins", "https://a.example", "--browser-policies"},
       "--browser-policies given twice"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Message);
    // A return counts as acceptance and fails the case. An exception of another type escapes the
    // loop and fails the whole test.
    try {
      ParseSetupArguments(test.Arguments);
      ADD_FAILURE() << "accepted";
    } catch (const ESetupError& AError) {
      EXPECT_EQ(std::string(AError.what()), test.Message);
    }
  }
}

// Accepted: http or https, a host name, an IPv4 address or a bracketed IPv6 address, an optional
// port, and the literal "null". Refused: any path (even a lone "/"), a missing or unknown scheme,
// an empty host, user info, a wildcard host, a query and a blank. Each refusal quotes the origin
// it refuses.
TEST(SetupCommand, AnOriginIsSchemeHostAndPortAsTheBrowserSendsIt) {
  for (const char* origin : {"https://pos.example.com", "http://localhost:8000", "null",
                             "https://[::1]:8443", "http://192.168.1.5"}) {
    SCOPED_TRACE(origin);
    EXPECT_NO_THROW(ParseSetupArguments({"--allowed-origins", origin}));
  }
  for (const char* origin :
       {"https://pos.example.com/", "https://pos.example.com/app", "pos.example.com",
        "ftp://pos.example.com", "https://", "https://user@pos.example.com",
        "https://*.example.com", "https://pos.example.com?x", "https://pos example.com"}) {
    SCOPED_TRACE(origin);
    try {
      ParseSetupArguments({"--allowed-origins", origin});
      ADD_FAILURE() << "accepted";
    } catch (const ESetupError& AError) {
      EXPECT_EQ(std::string(AError.what()),
                "\"" + std::string(origin) +
                    "\" is no origin: write scheme://host[:port] as the browser sends it in "
                    "\"Origin\", without a path (https://pos.example.com)");
    }
  }
}

TEST(SetupCommand, TheSettingsTextClosesTheInstallation) {
  TSetupOptions options;
  options.AllowedOrigins = "https://pos.example.com";
  options.User = "kassa";
  options.MediaFolders = "/srv/fiscal-bridge";
  options.PrinterLibraries = "/opt/fiscal-bridge/libfp.so;/opt/fiscal-bridge/libsim.so";
  const std::string header =
      "; Written by \"fiscal-bridge --setup\": only this computer may connect (Bind), only the\n"
      "; pages of AllowedOrigins may call the service, and every request needs User's password.\n"
      "[Service]\n"
      "Bind=127.0.0.1\n";
  EXPECT_EQ(SetupSettingsText(options, "pbkdf2-sha256$1$c2FsdA==$a2V5"),
            header +
                "AllowedOrigins=https://pos.example.com\n"
                "User=kassa\n"
                "PasswordHash=pbkdf2-sha256$1$c2FsdA==$a2V5\n"
                "MediaFolders=/srv/fiscal-bridge\n"
                "PrinterLibraries=/opt/fiscal-bridge/libfp.so;/opt/fiscal-bridge/libsim.so\n");

  // Without origins no page may call; without folders and libraries their keys stay out.
  EXPECT_EQ(SetupSettingsText(TSetupOptions{}, "h"),
            header +
                "; \"none\" names no origin: no web page may call the service, only programs.\n"
                "AllowedOrigins=none\n"
                "User=till\n"
                "PasswordHash=h\n");
}

// In these cases an installation is open when User is empty and AllowedOrigins is empty or "*"
// (blanks around it ignored). PasswordHash alone changes nothing, and "none" counts as a set
// origin list.
TEST(SetupCommand, AnInstallationIsOpenWithoutUserAndWithoutOrigins) {
  struct TCase {
    std::string User, PasswordHash, AllowedOrigins;
    bool Open;
  };
  const TCase cases[] = {
      {"", "", "", true},
      {"", "", "*", true},
      {"", "", " * ", true},
      {"", "h", "", true},  // a hash without a user checks nobody
      {"anna", "", "", false},
      {"anna", "h", "*", false},
      {"", "", "https://pos.example.com", false},
      {"", "", "none", false},
  };
  for (const auto& test : cases) {
    // The "|" separators keep an empty field visible in the trace.
    SCOPED_TRACE(test.User + "|" + test.PasswordHash + "|" + test.AllowedOrigins);
    TAccessSettings settings;
    settings.User = test.User;
    settings.PasswordHash = test.PasswordHash;
    settings.AllowedOrigins = test.AllowedOrigins;
    EXPECT_EQ(InstallationIsOpen(settings), test.Open);
  }
}

// OpenInstallationNotice receives the program path, the settings file and whether that file
// exists. Without the file, the notice gives the whole --setup command. With the file, it says to
// move the file aside or edit it. Only the first form is compared in full; the others are checked
// by the parts they contain.
TEST(SetupCommand, TheNoticeNamesTheFileAndTheCommandThatClosesIt) {
  const std::string missing =
      OpenInstallationNotice("/opt/fb/fiscal-bridge", "/opt/fb/fiscal-bridge.ini", false);
  EXPECT_EQ(missing,
            "Open installation: neither AllowedOrigins nor User is set in "
            "/opt/fb/fiscal-bridge.ini, so every web page in this computer's browser and every "
            "program that reaches the port can write, read and delete files and load libraries "
            "through this service.\n"
            "Close it with: /opt/fb/fiscal-bridge --setup --allowed-origins ORIGIN (ORIGIN: the "
            "business application's, such as https://pos.example.com; the password is read from "
            "standard input)\n");
  const std::string exists =
      OpenInstallationNotice("/opt/fb/fiscal-bridge", "/opt/fb/fiscal-bridge.ini", true);
  EXPECT_NE(exists.find("Close it: move that file aside and run /opt/fb/fiscal-bridge --setup "
                        "--allowed-origins ORIGIN"),
            std::string::npos)
      << exists;
  EXPECT_NE(exists.find("or set AllowedOrigins and User in it."), std::string::npos) << exists;
  // A program path with a blank is quoted in the command.
  const std::string blank =
      OpenInstallationNotice("C:\\Program Files\\fb\\fiscal-bridge.exe",
                             "C:\\Program Files\\fb\\fiscal-bridge.ini", false);
  // The quotes surround the program path only; the arguments after it stay bare.
  EXPECT_NE(blank.find("Close it with: \"C:\\Program Files\\fb\\fiscal-bridge.exe\" --setup "
                       "--allowed-origins ORIGIN"),
            std::string::npos)
      << blank;
}

}  // namespace
}  // namespace fb::test
