// Access control of the real program, switched on by the settings: "User" with "PasswordHash",
// "AllowedOrigins", "Bind", the "--hash-password" switch, and a scan of the HTTPS listener's
// protocol versions and ciphers. Without these keys the program stays as open as before.

#include "access/PasswordHash.h"
#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Asio.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "support/TestCerts.h"
#include "support/TestFiles.h"
#include "support/TestHttp.h"
#include "support/TestLog.h"
#include "support/TestService.h"

#include <gtest/gtest.h>
#include <boost/asio/ssl.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAuthorizationRequired =
    R"({"errorMessage":"Bad request. Authorization Required"})";

// The 403 for a page from AOrigin, which it names (the writer puts a backslash before "/").
std::string OriginNotAllowed(std::string AOrigin) {
  ReplaceAll<char>(AOrigin, "/", "\\/");
  return R"({"errorMessage":"Origin not allowed: )" + AOrigin + R"("})";
}

std::string FileJob(std::string_view AName) {
  return PrintRequest("", {MediaItem(AName, "x")});
}

TEST(Access, HashPasswordPrintsASaltedHashOfStandardInput) {
  std::vector<std::string> hashes;
  for (int run = 0; run < 2; ++run) {
    TServerProcess process;
    process.Start({"--hash-password"});
    process.Send("Kassa 1: s3cret\r\n");
    process.CloseInput();
    ASSERT_EQ(process.Wait(30s), 0);
    const std::string output = process.Output();
    ASSERT_TRUE(output.ends_with("\n")) << output;
    const std::string hash = output.substr(0, output.size() - 1);
    EXPECT_TRUE(hash.starts_with("pbkdf2-sha256$200000$")) << hash;
    EXPECT_EQ(hash.find("s3cret"), std::string::npos);
    EXPECT_TRUE(PasswordMatches("Kassa 1: s3cret", hash));
    EXPECT_FALSE(PasswordMatches("Kassa 1: s3cret\r", hash));
    hashes.push_back(hash);
  }
  EXPECT_NE(hashes[0], hashes[1]);

  TServerProcess empty;
  empty.Start({"--hash-password"});
  empty.CloseInput();
  EXPECT_EQ(empty.Wait(), 1);
  EXPECT_EQ(empty.Output(), "");
}

/// A program whose settings name the user "anna" with the password "s3cret".
class UserTest : public testing::Test {
 protected:
  static std::vector<std::string> UserSettings() {
    return {"User=anna", "PasswordHash=" + MakePasswordHash("s3cret", 1000)};
  }
  TTestReply Get(const THeaders& AHeaders) const {
    return Request(FService.Port(), "GET", kVersionPath, AHeaders);
  }
  TTestReply PostJob(const THeaders& AHeaders, std::string_view AName) const {
    THeaders headers = AHeaders;
    headers.emplace_back("Content-Type", "application/json");
    return Request(FService.Port(), "POST", kRequestPath, headers, FileJob(AName));
  }
  TTestService FService{UserSettings()};
};

TEST_F(UserTest, EveryRequestToAHandlerNeedsTheUsersCredentials) {
  ASSERT_TRUE(FService.Started()) << FService.Process().Output();
  struct TCase {
    const char* Name;
    THeaders Headers;
    bool Accepted;
  };
  const TCase cases[] = {
      {"none", {}, false},
      {"the user's", {{"Authorization", BasicAuthorization("anna:s3cret")}}, true},
      {"a wrong password", {{"Authorization", BasicAuthorization("anna:s3cret2")}}, false},
      {"an empty password", {{"Authorization", BasicAuthorization("anna:")}}, false},
      {"another user", {{"Authorization", BasicAuthorization("bob:s3cret")}}, false},
      {"the user in other case", {{"Authorization", BasicAuthorization("Anna:s3cret")}}, false},
      {"the scheme in lower case",
       {{"Authorization", "basic " + BasicAuthorization("anna:s3cret").substr(6)}},
       false},
      {"no colon", {{"Authorization", BasicAuthorization("anna")}}, false},
  };
  // Twice: the second round after a successful fiscal request, which no longer lifts the check.
  // Each round on a program of its own, as the user's wrong passwords add up in the login
  // throttle and an accepted login no longer clears them.
  const TTestService second(UserSettings());
  ASSERT_TRUE(second.Started());
  const THeaders anna = {{"Authorization", BasicAuthorization("anna:s3cret")},
                         {"Content-Type", "application/json"}};
  ASSERT_EQ(Request(second.Port(), "POST", kRequestPath, anna, FileJob("out/first.txt")).Status,
            200);
  const TTestService* const services[] = {&FService, &second};
  for (const TTestService* service : services) {
    const int round = service == &FService ? 0 : 1;
    for (const auto& test : cases) {
      SCOPED_TRACE(std::string(test.Name) + " round " + std::to_string(round));
      const TTestReply version = Request(service->Port(), "GET", kVersionPath, test.Headers);
      const std::string name = "out/" + std::to_string(round) + "-" + test.Name + ".txt";
      THeaders jobHeaders = test.Headers;
      jobHeaders.emplace_back("Content-Type", "application/json");
      const TTestReply job =
          Request(service->Port(), "POST", kRequestPath, jobHeaders, FileJob(name));
      if (test.Accepted) {
        EXPECT_EQ(version.Status, 200);
        EXPECT_EQ(version.Body, R"({"version":"1.0"})");
        EXPECT_EQ(job.Status, 200);
        EXPECT_TRUE(fs::exists(service->Folder() + "/" + name));
      } else {
        EXPECT_EQ(version.Status, 400);
        EXPECT_EQ(version.Body, kAuthorizationRequired);
        EXPECT_EQ(version.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(job.Status, 400);
        EXPECT_EQ(job.Body, kAuthorizationRequired);
        EXPECT_FALSE(fs::exists(service->Folder() + "/" + name));
      }
    }
  }
  // Pre-flights reach no handler and need no credentials.
  const TTestReply preflight = Request(FService.Port(), "OPTIONS", kRequestPath,
                                       {{"Access-Control-Request-Method", "POST"},
                                        {"Access-Control-Request-Headers", "authorization"}});
  EXPECT_EQ(preflight.Status, 200);
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"), "authorization");
  // The password is never shown.
  EXPECT_EQ(FService.Process().Output().find("s3cret"), std::string::npos);
}

TEST_F(UserTest, TheSettingsAreReadAnewForEachRequest) {
  ASSERT_TRUE(FService.Started()) << FService.Process().Output();
  const THeaders anna = {{"Authorization", BasicAuthorization("anna:s3cret")}};
  ASSERT_EQ(PostJob(anna, "out/a.txt").Status, 200);  // sets the latch
  EXPECT_EQ(Get({}).Status, 400);

  // Without "User" the open rules hold again, the latch included.
  FService.WriteSettings({});
  EXPECT_EQ(Get({}).Status, 200);

  // A new password takes effect at the next request.
  FService.WriteSettings({"User=anna", "PasswordHash=" + MakePasswordHash("n3w", 1000)});
  EXPECT_EQ(Get(anna).Status, 400);
  EXPECT_EQ(Get({{"Authorization", BasicAuthorization("anna:n3w")}}).Status, 200);

  // A user without a usable hash lets nobody in.
  FService.WriteSettings({"User=anna", "PasswordHash=s3cret"});
  EXPECT_EQ(Get(anna).Status, 400);
  EXPECT_EQ(Get({{"Authorization", BasicAuthorization("anna:s3cret")}}).Status, 400);
}

TEST_F(UserTest, RepeatedFailuresMakeThePeerWait) {
  ASSERT_TRUE(FService.Started()) << FService.Process().Output();
  const THeaders wrong = {{"Authorization", BasicAuthorization("anna:guess")}};
  const THeaders right = {{"Authorization", BasicAuthorization("anna:s3cret")}};
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(Get(wrong).Status, 400) << i;
  const TTestReply fifth = Get(wrong);
  EXPECT_EQ(fifth.Status, 400);
  EXPECT_EQ(fifth.Body, kAuthorizationRequired);
  // While the peer waits, not even the right password is looked at, and no job is written.
  const TTestReply waiting = Get(right);
  EXPECT_EQ(waiting.Status, 429);
  EXPECT_EQ(waiting.Header("Retry-After"), "1");
  EXPECT_EQ(waiting.Header("Access-Control-Expose-Headers"), "Retry-After");
  EXPECT_EQ(waiting.Body, R"({"errorMessage":"Too many failed logins. Try again in 1 s"})");
  EXPECT_EQ(PostJob(right, "out/waiting.txt").Status, 429);
  EXPECT_FALSE(fs::exists(FService.Folder() + "/out/waiting.txt"));
  // Another user name from the same peer is not held up by anna's failures.
  EXPECT_EQ(Get({{"Authorization", BasicAuthorization("bob:s3cret")}}).Status, 400);

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Get(right).Status, 200);
  // The accepted login did not forget the failures: the next wrong password starts the next
  // wait, twice as long, and it holds up the right password too.
  EXPECT_EQ(Get(wrong).Status, 400);
  const TTestReply longer = Get(right);
  EXPECT_EQ(longer.Status, 429);
  EXPECT_EQ(longer.Header("Retry-After"), "2");
}

// A request from the loopback address ASource, with Basic credentials for anna.
TTestReply GetFrom(const std::string& ASource, uint16_t APort, const std::string& APassword) {
  return SendRawFrom(ASource, APort,
                     "GET /VIRAD/api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                         BasicAuthorization("anna:" + APassword) + "\r\n\r\n");
}

TEST(Access, EveryLoopbackAddressIsOnePeerForTheLoginThrottle) {
  TTestService service(
      {"User=anna", "PasswordHash=" + MakePasswordHash("s3cret", 1000), "LogFile=access.log"});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  // Five guesses, each from another address of 127.0.0.0/8, use up the free tries of them all.
  for (int i = 1; i <= 5; ++i) {
    const std::string source = "127.0." + std::to_string(i) + "." + std::to_string(i + 1);
    EXPECT_EQ(GetFrom(source, service.Port(), "guess").Status, 400) << source;
  }
  for (const char* source : {"127.0.9.9", "127.200.1.1", "127.0.0.1"}) {
    SCOPED_TRACE(source);
    const TTestReply refused = GetFrom(source, service.Port(), "guess");
    EXPECT_EQ(refused.Status, 429);
    EXPECT_EQ(refused.Header("Retry-After"), "1");
    // That is the cost: the till's own right password waits as well.
    EXPECT_EQ(GetFrom(source, service.Port(), "s3cret").Status, 429);
  }
  // The log names each guessing peer, and the wait it started for this computer's logins.
  const std::string log = service.Folder() + "/access.log";
  ASSERT_TRUE(WaitForLogLine(log, "refused for 1 s"));
  const std::vector<std::string> refusals =
      LinesContaining(ReadLogLines(log), R"(credentials refused for user "anna")");
  ASSERT_EQ(refusals.size(), 5u);
  EXPECT_TRUE(refusals[0].starts_with("127.0.1.2:")) << refusals[0];
  EXPECT_TRUE(refusals[4].starts_with("127.0.5.6:")) << refusals[4];
  EXPECT_TRUE(refusals[4].ends_with(
      "; its logins from this computer (every loopback address) refused for 1 s"))
      << refusals[4];
}

TEST(Access, ParallelGuessesGetNoMoreThanTheFreeTries) {
  TTestService service({"User=anna", "PasswordHash=" + MakePasswordHash("s3cret", 1000)});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  constexpr int kGuesses = 16;
  std::vector<TTestReply> replies(kGuesses);
  {
    std::vector<std::jthread> guessers;
    for (int i = 0; i < kGuesses; ++i) {
      guessers.emplace_back([&, i] {
        replies[i] = GetFrom("127.1.0." + std::to_string(i + 1), service.Port(), "guess");
      });
    }
  }
  int checked = 0;
  for (const TTestReply& reply : replies) {
    if (reply.Status == 400) {
      ++checked;
      continue;
    }
    ASSERT_EQ(reply.Status, 429) << reply.Raw;
    EXPECT_GE(std::stoi(reply.Header("Retry-After")), 1);
    const bool named = reply.Body.find("Too many logins to check at once") != std::string::npos ||
                       reply.Body.find("Too many failed logins") != std::string::npos;
    EXPECT_TRUE(named) << reply.Body;
  }
  // The five free tries, and one more only if the first wait (1 s) ended before the last guess
  // arrived on a slow machine.
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 6);
}

TEST(Access, AClosedInstallationAnswersOnlyUnderThisComputersNames) {
  const std::string hostName = ComputerName();
  const std::string closed = "AllowedOrigins=https://shop.example";
  struct TCase {
    std::vector<std::string> Settings;
    std::string Host;
    int Status;
  };
  const TCase cases[] = {
      {{closed}, "attacker.example", 403},
      {{closed}, "localhost", 200},
      {{closed}, "[::1]", 200},
      {{closed}, hostName, 200},
      {{"User=anna"}, "attacker.example", 403},
      {{closed, "AllowedHosts=pos.shop.lan, attacker.example"}, "attacker.example", 200},
      {{"AllowedOrigins=*"}, "attacker.example", 200},  // open: as before
      {{}, "attacker.example", 200},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.Settings) + " Host: " + test.Host);
    std::vector<std::string> settings = test.Settings;
    settings.emplace_back("LogFile=access.log");
    TTestService service(settings);
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    const std::string host = test.Host + ":" + std::to_string(service.Port());
    const TTestReply reply = SendRaw(
        service.Port(), "GET /VIRAD/api/getMachineName HTTP/1.1\r\nHost: " + host +
                            "\r\nAuthorization: " + BasicAuthorization("anna:s3cret") + "\r\n\r\n");
    EXPECT_EQ(reply.Status, test.Status) << reply.Raw;
    if (test.Status == 403) {
      EXPECT_EQ(reply.Body, R"({"errorMessage":"Host )" + host + R"( is not this computer's"})");
      EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Origin"));
      EXPECT_TRUE(WaitForLogLine(service.Folder() + "/access.log",
                                 "Host not this computer's, answered 403: " + host));
    }
  }
}

TEST(Access, AllowedOriginsRefusesOtherPagesBeforeAnyHandler) {
  TTestService service({"AllowedOrigins=https://shop.example, http://localhost:8000"});
  ASSERT_TRUE(service.Started()) << service.Process().Output();
  const std::string folder = service.Folder();
  const THeaders auth = {{"Authorization", "Basic YTpi"}, {"Content-Type", "application/json"}};
  struct TCase {
    const char* Origin;  // empty: no "Origin" header
    bool Allowed;
  };
  const TCase cases[] = {
      {"https://shop.example", true},
      {"http://localhost:8000", true},
      {"", true},
      {"https://evil.example", false},
      {"null", false},
      {"https://shop.example:444", false},
      {"http://shop.example", false},
      {"https://shop.example.evil.example", false},
  };
  int index = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Origin);
    THeaders headers = auth;
    if (*test.Origin)
      headers.emplace_back("Origin", test.Origin);
    const std::string name = "out/" + std::to_string(index++) + ".txt";
    const TTestReply job = Request(service.Port(), "POST", kRequestPath, headers, FileJob(name));
    THeaders preflightHeaders = {{"Access-Control-Request-Method", "POST"},
                                 {"Access-Control-Request-Headers", "content-type"}};
    if (*test.Origin)
      preflightHeaders.emplace_back("Origin", test.Origin);
    const TTestReply preflight = Request(service.Port(), "OPTIONS", kRequestPath, preflightHeaders);
    if (test.Allowed) {
      EXPECT_EQ(job.Status, 200);
      EXPECT_EQ(job.Header("Access-Control-Allow-Origin"), "*");
      EXPECT_TRUE(fs::exists(folder + "/" + name));
      EXPECT_EQ(preflight.Status, 200);
      EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"), "content-type");
    } else {
      for (const TTestReply* reply : {&job, &preflight}) {
        EXPECT_EQ(reply->Status, 403);
        EXPECT_EQ(reply->Body, OriginNotAllowed(test.Origin));
        EXPECT_FALSE(reply->HasHeader("Access-Control-Allow-Origin"));
        EXPECT_FALSE(reply->HasHeader("Access-Control-Allow-Headers"));
      }
      EXPECT_FALSE(fs::exists(folder + "/" + name)) << "the handler ran";
    }
  }
  // Unknown routes from other origins are refused the same way.
  EXPECT_EQ(Request(service.Port(), "GET", "/nothing", {{"Origin", "https://evil.example"}}).Status,
            403);

  // Without the key every origin is served again, read anew for the next request.
  service.WriteSettings({});
  const TTestReply open = Request(service.Port(), "GET", "/VIRAD/api/getMachineName",
                                  {{"Origin", "https://evil.example"}});
  EXPECT_EQ(open.Status, 200);
  EXPECT_EQ(open.Header("Access-Control-Allow-Origin"), "*");
}

bool HasIpv6Loopback() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context);
  boost::system::error_code error;
  acceptor.open(asio::ip::tcp::v6(), error);
  if (!error)
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 0), error);
  return !error;
}

TEST(Access, BindListensOnTheAddressesAndNamesListed) {
  const bool ipv6 = HasIpv6Loopback();
  struct TCase {
    const char* Bind;  // empty: no key
    bool OnV4;
    bool OnV6;
  };
  const TCase cases[] = {
      {"", true, true},          {"127.0.0.1", true, false},     {"::1", false, true},
      {"localhost", true, true}, {"127.0.0.1, ::1", true, true}, {"[::1],localhost", true, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Bind);
    if (!ipv6 && std::string_view(test.Bind) == "::1")
      continue;
    std::vector<std::string> settings;
    if (*test.Bind)
      settings.push_back(std::string("Bind=") + test.Bind);
    TTestService service(settings);
    ASSERT_TRUE(service.Started()) << service.Process().Output();
    EXPECT_EQ(Connects("127.0.0.1", service.Port()), test.OnV4);
    if (ipv6) {
      EXPECT_EQ(Connects("::1", service.Port()), test.OnV6);
    }
    if (test.OnV4) {
      EXPECT_EQ(Request(service.Port(), "GET", "/VIRAD/api/getMachineName",
                        {{"Authorization", "Basic YTpi"}})
                    .Status,
                200);
    }
    EXPECT_EQ(service.Exit(), 0);
  }

  // A name that does not resolve ends the program at "start" with the error, as a value that is
  // no address did before names were taken.
  TTestService wrong({"Bind=127.0.0.1, no-such-till.invalid"});
  EXPECT_FALSE(wrong.Started());
  EXPECT_EQ(wrong.Process().Wait(), 0);
  EXPECT_NE(wrong.Process().Output().find("ESocketError: Could not listen on no-such-till.invalid: "
                                          "not an address, and the name does not resolve"),
            std::string::npos)
      << wrong.Process().Output();
}

TEST(Access, BindThatNamesNothingIsAFailureForTheServiceManager) {
  TServerProcess process;
  process.CaptureStandardError();
  process.WriteSettings(
      ServiceSettings({"Port=" + std::to_string(FreePort()), "Bind=no-such-till.invalid"}));
  process.Start({"--service"});
  EXPECT_EQ(process.Wait(), 1);
  EXPECT_EQ(process.Output(), "");
  EXPECT_NE(process.StandardError().find(
                "ESocketError: Could not listen on no-such-till.invalid: not an address"),
            std::string::npos)
      << process.StandardError();
}

/// A TLS client limited to one version range and cipher list; true when the handshake succeeds.
bool Handshakes(uint16_t APort, int AVersion, const std::string& ACipher = {},
                std::string* ANegotiated = nullptr) {
  asio::io_context context;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX* native = tls.native_handle();
  SSL_CTX_set_min_proto_version(native, AVersion);
  SSL_CTX_set_max_proto_version(native, AVersion);
  SSL_CTX_set_security_level(native, 0);  // so that old versions and weak ciphers are offered
  if (!ACipher.empty() && SSL_CTX_set_cipher_list(native, ACipher.c_str()) != 1)
    return false;
  tls.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> stream(context, tls);
  boost::system::error_code error;
  stream.next_layer().connect(
      asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), APort), error);
  if (error)
    return false;
  stream.handshake(asio::ssl::stream_base::client, error);
  if (!error && ANegotiated)
    *ANegotiated = SSL_get_cipher_name(stream.native_handle());
  return !error;
}

// Every cipher this OpenSSL knows for TLS 1.2 and below, weak and obsolete ones included.
std::vector<std::string> AllTls12Ciphers() {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX_set_security_level(tls.native_handle(), 0);
  SSL_CTX_set_cipher_list(tls.native_handle(), "ALL:COMPLEMENTOFALL");
  SSL* ssl = SSL_new(tls.native_handle());
  std::vector<std::string> names;
  const STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (std::string_view(SSL_CIPHER_get_version(cipher)) != "TLSv1.3")
      names.push_back(SSL_CIPHER_get_name(cipher));
  }
  SSL_free(ssl);
  return names;
}

// What scanners call weak: no encryption or no authentication, export grade, RC4, DES and
// triple DES, MD5, or fewer than 128 bits.
bool PlainlyWeak(const std::string& AName) {
  for (const char* mark : {"NULL", "anon", "ADH", "AECDH", "EXP", "RC4", "RC2", "DES", "MD5",
                           "IDEA", "SEED", "PSK", "SRP"}) {
    if (AName.find(mark) != std::string::npos)
      return true;
  }
  return false;
}

// Forward secrecy: the suite's key exchange is ephemeral elliptic-curve Diffie-Hellman.
bool ForwardSecret(const std::string& AName) {
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX_set_security_level(tls.native_handle(), 0);
  if (SSL_CTX_set_cipher_list(tls.native_handle(), AName.c_str()) != 1)
    return false;
  const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(tls.native_handle());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (AName == SSL_CIPHER_get_name(cipher))
      return SSL_CIPHER_get_kx_nid(cipher) == NID_kx_ecdhe;
  }
  return false;
}

TEST(Access, TlsScanFindsOnlyTls12AndNoWeakCipher) {
  // Both kinds of key: the tests' own ECDSA certificate, and RSA as the README makes one.
  const TTestCerts certs;
  const std::string rsaCert = certs.Folder() + "/rsa.crt";
  const std::string rsaKey = certs.Folder() + "/rsa.key";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                         "-keyout " +
                         rsaKey + " -out " + rsaCert + " 2>/dev/null")
                            .c_str()),
            0);
  struct TKey {
    std::string Cert;
    std::string Key;
    std::string Signing;  // as suite names say it
  };
  const TKey keys[] = {{certs.CertFile(), certs.KeyFile(), "ECDSA"}, {rsaCert, rsaKey, "RSA"}};
  for (const auto& [cert, key, signing] : keys) {
    SCOPED_TRACE(cert);
    TTestService service(
        {"Https=true", "certificateFileName=" + cert, "privateKeyFileName=" + key});
    ASSERT_TRUE(service.Started()) << service.Process().Output();

    struct TVersion {
      const char* Name;
      int Version;
      bool Offered;
    };
    const TVersion versions[] = {{"TLS 1.0", TLS1_VERSION, false},
                                 {"TLS 1.1", TLS1_1_VERSION, false},
                                 {"TLS 1.2", TLS1_2_VERSION, true},
                                 {"TLS 1.3", TLS1_3_VERSION, false}};
    for (const auto& version : versions)
      EXPECT_EQ(Handshakes(service.Port(), version.Version), version.Offered) << version.Name;

    std::vector<std::string> accepted;
    for (const auto& cipher : AllTls12Ciphers()) {
      std::string negotiated;
      if (Handshakes(service.Port(), TLS1_2_VERSION, cipher, &negotiated)) {
        EXPECT_EQ(negotiated, cipher);
        accepted.push_back(cipher);
      }
    }
    ASSERT_FALSE(accepted.empty());
    std::cout << "[ figures  ] TLS 1.2 ciphers accepted with " << fs::path(cert).filename() << ":";
    for (const auto& cipher : accepted) {
      std::cout << " " << cipher;
      EXPECT_FALSE(PlainlyWeak(cipher)) << cipher;
      EXPECT_TRUE(ForwardSecret(cipher)) << cipher;
    }
    std::cout << "\n";

    // The server chooses: its first suite that the client offers, whatever the client's order.
    struct TOffer {
      std::string Client;
      std::string Chosen;  // empty: no handshake
    };
    const std::string ecdhe = "ECDHE-" + signing + "-";
    const TOffer offers[] = {
        {ecdhe + "AES128-SHA:" + ecdhe + "AES128-SHA256:" + ecdhe + "AES128-GCM-SHA256",
         ecdhe + "AES128-GCM-SHA256"},
        {ecdhe + "AES128-GCM-SHA256:" + ecdhe + "CHACHA20-POLY1305:" + ecdhe + "AES256-GCM-SHA384",
         ecdhe + "AES256-GCM-SHA384"},
        {"AES256-GCM-SHA384:AES128-SHA:" + ecdhe + "CHACHA20-POLY1305",
         ecdhe + "CHACHA20-POLY1305"},
        {ecdhe + "AES128-SHA:" + ecdhe + "AES256-SHA384", ecdhe + "AES256-SHA384"},
        {"AES256-GCM-SHA384:AES128-GCM-SHA256:AES128-SHA", ""},
        {"DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305", ""},
    };
    for (const auto& offer : offers) {
      SCOPED_TRACE(offer.Client);
      std::string negotiated;
      EXPECT_EQ(Handshakes(service.Port(), TLS1_2_VERSION, offer.Client, &negotiated),
                !offer.Chosen.empty());
      EXPECT_EQ(negotiated, offer.Chosen);
    }
    EXPECT_EQ(service.Exit(), 0);
  }
}

}  // namespace
}  // namespace fb::test
