// "--make-certificate" on the real program: a chain that openssl verifies for every name of the
// till, no authority key left anywhere, a browser-like client that trusts the authority served
// without a warning, and nothing ever replaced.

#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "support/TestFiles.h"
#include "support/TestHttp.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TCommandResult {
  int Status = -1;
  std::string Output;  // standard output and error together
};

/// Runs a shell command line; its exit status and output.
TCommandResult RunCommand(const std::string& ACommand) {
  TCommandResult result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((ACommand + " 2>&1").c_str(), "r"), &pclose);
  if (!pipe)
    return result;
  std::array<char, 4096> buffer{};
  while (const size_t count = fread(buffer.data(), 1, buffer.size(), pipe.get()))
    result.Output.append(buffer.data(), count);
  const int status = pclose(pipe.release());
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuoted(const std::string& APath) {
  return "'" + APath + "'";
}

/// The public key, as PEM, of a certificate or of a private key file.
std::string PublicKeyOfCertificate(const std::string& AFile) {
  return RunCommand("openssl x509 -noout -pubkey -in " + ShellQuoted(AFile)).Output;
}
std::string PublicKeyOfKey(const std::string& AFile) {
  return RunCommand("openssl pkey -pubout -in " + ShellQuoted(AFile)).Output;
}

class CertificateTest : public testing::Test {
 protected:
  int MakeCertificate() {
    FProcess.CaptureStandardError();
    FProcess.Start({"--make-certificate"});
    FProcess.CloseInput();
    return FProcess.Wait(60s);
  }
  std::string File(std::string_view AName) const {
    return FProcess.Folder() + "/" + std::string(AName);
  }
  std::string Settings() const { return ReadTextFile(File("fiscal-bridge.ini")); }

  TServerProcess FProcess;
};

TEST_F(CertificateTest, TheChainVerifiesForEveryNameOfTheTillAndNoAuthorityKeyIsLeft) {
  FProcess.WriteSettings(ServiceSettings({"Port=9123", "User=till"}));
  ASSERT_EQ(MakeCertificate(), 0) << FProcess.StandardError();
  const std::string authority = File("fiscal-bridge-ca.crt");
  const std::string certificate = File("fiscal-bridge.crt");
  const std::string key = File("fiscal-bridge.key");
  EXPECT_NE(FProcess.Output().find("fiscal-bridge-ca.crt"), std::string::npos) << FProcess.Output();

  // The settings name the files by bare name (beside the program) and keep what they had.
  const std::string settings = Settings();
  EXPECT_NE(settings.find("certificateFileName=fiscal-bridge.crt"), std::string::npos) << settings;
  EXPECT_NE(settings.find("privateKeyFileName=fiscal-bridge.key"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Port=9123"), std::string::npos) << settings;
  EXPECT_NE(settings.find("User=till"), std::string::npos) << settings;

  const std::string computer = LowerAscii(ComputerName());
  struct TName {
    const char* Option;
    std::string Name;
  };
  const TName names[] = {{"-verify_hostname", "localhost"},
                         {"-verify_ip", "127.0.0.1"},
                         {"-verify_ip", "::1"},
                         {"-verify_hostname", computer}};
  const std::string verify =
      "openssl verify -x509_strict -purpose sslserver -CAfile " + ShellQuoted(authority) + " ";
  for (const auto& name : names) {
    SCOPED_TRACE(name.Name);
    const auto result = RunCommand(verify + name.Option + " " + ShellQuoted(name.Name) + " " +
                                   ShellQuoted(certificate));
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_NE(result.Output.find(": OK"), std::string::npos) << result.Output;
  }
  // A name it was not made for fails, so the checks above do check the names.
  EXPECT_NE(RunCommand(verify + "-verify_hostname example.com " + ShellQuoted(certificate)).Status,
            0);
  // The authority may sign no other authority.
  const auto extensions =
      RunCommand("openssl x509 -noout -ext basicConstraints -in " + ShellQuoted(authority));
  EXPECT_NE(extensions.Output.find("CA:TRUE, pathlen:0"), std::string::npos) << extensions.Output;

  // The only private key anywhere in the folder is the server's, readable by the owner alone.
  const std::string authorityPublic = PublicKeyOfCertificate(authority);
  ASSERT_NE(authorityPublic.find("BEGIN PUBLIC KEY"), std::string::npos);
  int privateKeys = 0;
  for (const auto& entry : fs::recursive_directory_iterator(FProcess.Folder())) {
    if (!entry.is_regular_file())
      continue;
    const std::string text = ReadTextFile(entry.path().string());
    if (text.find("PRIVATE KEY") == std::string::npos)
      continue;
    ++privateKeys;
    EXPECT_EQ(entry.path().string(), key);
    EXPECT_NE(PublicKeyOfKey(entry.path().string()), authorityPublic);
  }
  EXPECT_EQ(privateKeys, 1);
  EXPECT_EQ(PublicKeyOfKey(key), PublicKeyOfCertificate(certificate));
  struct stat status {};
  ASSERT_EQ(stat(key.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 077, 0u);

  // A client that trusts the authority, and checks the name, takes the program's HTTPS.
  const uint16_t port = FreePort();
  FProcess.WriteSettings(ServiceSettings({"Port=" + std::to_string(port), "Https=true",
                                          "certificateFileName=fiscal-bridge.crt",
                                          "privateKeyFileName=fiscal-bridge.key"}));
  FProcess.Start({"-start"});
  ASSERT_TRUE(FProcess.WaitForOutput("- Starting HTTP Server on port"));
  for (const std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    TCommandResult result;
    for (int attempt = 0; attempt < 50; ++attempt) {
      result = RunCommand("curl -sS -u any:thing --cacert " + ShellQuoted(authority) + " https://" +
                          host + ":" + std::to_string(port) + "/VIRAD/api/version");
      if (result.Status != 7)  // 7: not listening yet
        break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(result.Output, R"({"version":"1.0"})");
  }
  FProcess.Send("exit\n");
  EXPECT_EQ(FProcess.Wait(), 0);
}

TEST_F(CertificateTest, NothingIsEverReplaced) {
  struct TCase {
    const char* Name;
    const char* ExistingFile;  // a file there before, or nullptr
    const char* SettingsLine;  // a line of the settings, or nullptr
    const char* Reason;        // in the refusal on standard error
  };
  const TCase cases[] = {
      {"the authority's certificate", "fiscal-bridge-ca.crt", nullptr,
       "fiscal-bridge-ca.crt exists"},
      {"the certificate", "fiscal-bridge.crt", nullptr, "fiscal-bridge.crt exists"},
      {"the key", "fiscal-bridge.key", nullptr, "fiscal-bridge.key exists"},
      {"a certificate in the settings", nullptr, "certificateFileName=mine.pem",
       "certificateFileName=mine.pem"},
      {"a key in the settings", nullptr, "privateKeyFileName=mine.key",
       "privateKeyFileName=mine.key"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    TServerProcess process;
    std::vector<std::string> lines = {"Port=9123"};
    if (test.SettingsLine)
      lines.push_back(test.SettingsLine);
    const std::string settings = ServiceSettings(lines);
    process.WriteSettings(settings);
    if (test.ExistingFile)
      WriteTextFile(process.Folder() + "/" + test.ExistingFile, "mine");
    process.CaptureStandardError();
    process.Start({"--make-certificate"});
    process.CloseInput();
    EXPECT_EQ(process.Wait(60s), 1);
    EXPECT_NE(process.StandardError().find(test.Reason), std::string::npos)
        << process.StandardError();
    EXPECT_EQ(ReadTextFile(process.Folder() + "/fiscal-bridge.ini"), settings);
    for (const char* name : {"fiscal-bridge-ca.crt", "fiscal-bridge.crt", "fiscal-bridge.key"}) {
      const std::string path = process.Folder() + "/" + name;
      if (test.ExistingFile && std::string(name) == test.ExistingFile)
        EXPECT_EQ(ReadTextFile(path), "mine");
      else
        EXPECT_FALSE(fs::exists(path)) << name;
    }
  }
}

TEST_F(CertificateTest, WithoutASettingsFileOneIsWrittenNamingTheFiles) {
  ASSERT_EQ(MakeCertificate(), 0) << FProcess.StandardError();
  const std::string settings = Settings();
  EXPECT_NE(settings.find("[Service]"), std::string::npos) << settings;
  EXPECT_NE(settings.find("certificateFileName=fiscal-bridge.crt"), std::string::npos) << settings;
  EXPECT_NE(settings.find("privateKeyFileName=fiscal-bridge.key"), std::string::npos) << settings;
  // A second run refuses: the files are there now.
  EXPECT_EQ(MakeCertificate(), 1);
}

}  // namespace
}  // namespace fb::test
