// "--browser-policies": its arguments, and the policy files it writes beside an administrator's own
// policies and takes out again, under a test's root folder.

#include "server/BrowserPoliciesCommand.h"

#include "platform/Files.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace fb::test {
namespace {

using TArguments = std::vector<std::string>;
using nlohmann::json;

// json::parse throws on text that is not JSON, so a truncated file fails the test here.
json ReadJson(const std::string& APath) {
  return json::parse(ReadTextFile(APath));
}

TEST(BrowserPolicies, ArgumentsGiveOriginsRemoveAndRoot) {
  // One comma-separated argument holds every origin. Blanks around each origin are dropped and
  // scheme and host come out in lower case. The two pos.example.com entries, equal once lowered,
  // are kept once. The root loses its trailing slash.
  const TBrowserPolicyOptions options = ParseBrowserPolicyArguments(
      {"HTTPS://POS.example.com:8443, https://[::1]:9000,https://pos.example.com:8443", "--remove",
       "--root", "/tmp/image/"});
  EXPECT_EQ(options.Origins,
            (std::vector<std::string>{"https://pos.example.com:8443", "https://[::1]:9000"}));
  EXPECT_TRUE(options.Remove);
  EXPECT_EQ(options.Root, "/tmp/image");
  EXPECT_TRUE(ParseBrowserPolicyArguments({}).Origins.empty());

  // Each refused argument list is paired with a piece its message must contain. A wildcard, a
  // path, "null" or a bare host is no origin. Origins must share one argument, so a second one
  // counts as unknown.
  const std::pair<TArguments, const char*> refused[] = {
      {{"*"}, "\"*\" would let every web page"},
      {{"https://pos.example.com/till"}, "\"https://pos.example.com/till\" is no origin"},
      {{"null"}, "\"null\" is no origin"},
      {{"pos.example.com"}, "\"pos.example.com\" is no origin"},
      {{"https://a.example", "https://b.example"}, "Unknown argument \"https://b.example\""},
      {{"--remove", "--remove"}, "--remove given twice"},
      {{"--root"}, "--root needs a folder"},
      {{"--roots", "x"}, "Unknown argument \"--roots\""},
  };
  for (const auto& [arguments, message] : refused) {
    SCOPED_TRACE(arguments.front());
    try {
      ParseBrowserPolicyArguments(arguments);
      // Reached only when nothing was thrown; an exception of another type leaves the test body
      // and fails it as well.
      ADD_FAILURE() << "accepted";
    } catch (const EBrowserPolicyArgument& AError) {
      EXPECT_NE(std::string(AError.what()).find(message), std::string::npos) << AError.what();
    }
  }
}

TEST(BrowserPolicies, SettingsOriginsAndHosts) {
  // Origins from the settings: "null", "*" and "none" are dropped rather than refused, and hosts
  // are lowered.
  EXPECT_EQ(PolicyOriginsOf("https://A.example, null ,http://b.example:8000,*,none"),
            (std::vector<std::string>{"https://a.example", "http://b.example:8000"}));
  EXPECT_TRUE(PolicyOriginsOf("none").empty());
  EXPECT_EQ(OriginHost("https://pos.example.com:8443"), "pos.example.com");
  EXPECT_EQ(OriginHost("https://pos.example.com"), "pos.example.com");
  // The host loses its scheme and port, and an IPv6 address loses its brackets.
  EXPECT_EQ(OriginHost("http://[fd00::5]:80"), "fd00::5");
}

TEST(BrowserPolicies, WrittenBesideTheAdministratorsPoliciesAndTakenOutAgain) {
  const TTempDir root;
  const std::string chromium = root.Path() + "/etc/chromium/policies/managed/fiscal-bridge.json";
  const std::string chrome = root.Path() + "/etc/opt/chrome/policies/managed/fiscal-bridge.json";
  const std::string edge = root.Path() + "/etc/opt/edge/policies/managed/fiscal-bridge.json";
  const std::string firefox = root.Path() + "/etc/firefox/policies/policies.json";
  ASSERT_TRUE(ForceDirectories(root.Path() + "/etc/firefox/policies"));
  // An administrator's own policies.json, with an exception of its own in the same list.
  const json administrators = {
      {"policies",
       {{"DisableTelemetry", true},
        {"LocalNetworkAccess", {{"BlockTrackers", true}, {"SkipDomains", {"intranet.example"}}}}}}};
  WriteTextFile(firefox, administrators.dump());

  // false asks to add rather than remove, as Remove does in the parsed options. The returned
  // report carries notes on origins that were treated apart.
  const std::string report = ApplyBrowserPolicies(
      {"https://pos.example.com:8443", "http://localhost:8000"}, false, root.Path());
  const json expected = {
      {"LocalNetworkAccessAllowedForUrls",
       {"https://pos.example.com:8443", "http://localhost:8000"}},
      {"LoopbackNetworkAllowedForUrls", {"https://pos.example.com:8443", "http://localhost:8000"}}};
  // Each Chromium-family file gets both keys with the origins in the order given.
  for (const std::string& file : {chromium, chrome, edge}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ReadJson(file), expected);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "every user's browser reads it";
  }
  json merged = administrators;
  // Only the host of the HTTPS origin joins the administrator's SkipDomains, after the entry
  // already there. Localhost is left out, and the report says so and flags the plain-HTTP origin.
  merged["policies"]["LocalNetworkAccess"]["SkipDomains"].push_back("pos.example.com");
  EXPECT_EQ(ReadJson(firefox), merged) << "localhost must never be a skipped domain";
  EXPECT_NE(report.find("http://localhost:8000 is plain HTTP"), std::string::npos) << report;
  EXPECT_NE(report.find("left out of SkipDomains"), std::string::npos) << report;

  // Again: nothing new is added twice.
  ApplyBrowserPolicies({"https://pos.example.com:8443"}, false, root.Path());
  // An origin already present is not added again, so the files equal the first result.
  EXPECT_EQ(ReadJson(chromium), expected);
  EXPECT_EQ(ReadJson(firefox), merged);

  // Taking one origin out keeps the other; taking both out removes the program's own files and
  // leaves the administrator's policies.json as it was.
  ApplyBrowserPolicies({"http://localhost:8000"}, true, root.Path());
  // Only one key is read back here; of the two origins, only the HTTPS one remains.
  EXPECT_EQ(ReadJson(edge)["LoopbackNetworkAllowedForUrls"],
            json({"https://pos.example.com:8443"}));
  // Removing the last origin deletes the three Chromium-family files and restores the Firefox file
  // to exactly the administrator's content, with its own SkipDomains entry.
  ApplyBrowserPolicies({"https://pos.example.com:8443"}, true, root.Path());
  for (const std::string& file : {chromium, chrome, edge})
    EXPECT_FALSE(FileExists(file)) << file;
  EXPECT_EQ(ReadJson(firefox), administrators);
}

TEST(BrowserPolicies, AFirefoxFileOfTheProgramsOwnGoesWhenEmpty) {
  const TTempDir root;
  const std::string firefox = root.Path() + "/etc/firefox/policies/policies.json";
  // With no policies.json beforehand, a minimal one is written that holds only the program's
  // SkipDomains entry.
  ApplyBrowserPolicies({"https://pos.example.com"}, false, root.Path());
  EXPECT_EQ(ReadJson(firefox),
            json({{"policies", {{"LocalNetworkAccess", {{"SkipDomains", {"pos.example.com"}}}}}}}));
  // Once that entry is removed nothing of the program's is left, so the whole file goes instead of
  // staying as an empty object.
  ApplyBrowserPolicies({"https://pos.example.com"}, true, root.Path());
  EXPECT_FALSE(FileExists(firefox));
  EXPECT_FALSE(FileExists(root.Path() + "/etc/chromium/policies/managed/fiscal-bridge.json"));
}

TEST(BrowserPolicies, AFileItCannotReadIsLeftAsItIs) {
  const TTempDir root;
  const std::string firefox = root.Path() + "/etc/firefox/policies/policies.json";
  ASSERT_TRUE(ForceDirectories(root.Path() + "/etc/firefox/policies"));
  // Truncated JSON, a SkipDomains that is a string rather than a list, and "policies" as an array
  // each make the run throw EBrowserPolicyError. The file must stay byte for byte as written.
  for (const std::string_view text :
       {std::string_view("{\"policies\": {\"LocalNetworkAccess\": "),
        std::string_view("{\"policies\": {\"LocalNetworkAccess\": {\"SkipDomains\": \"a\"}}}"),
        std::string_view("{\"policies\": []}")}) {
    SCOPED_TRACE(text);
    WriteTextFile(firefox, text);
    EXPECT_THROW(ApplyBrowserPolicies({"https://pos.example.com"}, false, root.Path()),
                 EBrowserPolicyError);
    EXPECT_EQ(ReadTextFile(firefox), text);
  }
}

}  // namespace
}  // namespace fb::test
