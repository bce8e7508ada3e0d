/*
 * Exercises the listener's HTTPS mode against one set of generated test certificates shared by the
 * whole suite. Each test sets the TLS files on the fixture's listener and starts it. It then sends
 * requests through a client limited to a TLS version range, and checks the status, the negotiated
 * version and how often the module ran. The certificates are made in SetUpTestSuite and dropped in
 * TearDownTestSuite, so tests may read FCerts but must not delete its files. Further tests cover
 * load errors at activation, PKCS#12 files, stalled handshakes and leaks over start/stop cycles.
 */
#include "http/HttpListener.h"
#include "http/TestApplication.h"
#include "http/TlsContext.h"
#include "support/TestCerts.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace fb::test {
namespace {

using namespace std::chrono_literals;

// Adds only the certificates and a default client TLS setting; listener, port, state and request
// helpers come from TListenerFixture.
class THttpsListenerTest : public TListenerFixture {
 protected:
  static void SetUpTestSuite() { FCerts = std::make_unique<TTestCerts>(); }
  static void TearDownTestSuite() { FCerts.reset(); }

  // An empty first field names no root certificate; when it is named, LoadErrorsAtActivation shows
  // it is loaded and its failure reported as a root error.
  static TTlsOptions PemFiles() { return {"", FCerts->CertFile(), FCerts->KeyFile()}; }

  // Being static inline lets the static suite hooks reach it without a definition outside the
  // class.
  static inline std::unique_ptr<TTestCerts> FCerts;
  const TTestTls FTls12;  // the client's default: TLS 1.2 to 1.3
};

// Only the two client ranges that include TLS 1.2 should be answered, and each answer must report
// TLSv1.2 even when the client would accept 1.3.
TEST_F(THttpsListenerTest, OnlyTls12HandshakesSucceed) {
  struct TCase {
    const char* Name;
    TTestTls Client;
    bool Served;
  };
  const TCase cases[] = {
      {"TLS 1.2 to 1.3", {TLS1_2_VERSION, TLS1_3_VERSION}, true},
      {"TLS 1.2 only", {TLS1_2_VERSION, TLS1_2_VERSION}, true},
      {"TLS 1.3 only", {TLS1_3_VERSION, TLS1_3_VERSION}, false},
      {"TLS 1.1 only", {TLS1_1_VERSION, TLS1_1_VERSION}, false},
      {"TLS 1.0 only", {TLS1_VERSION, TLS1_VERSION}, false},
  };
  FListener.SetTls(PemFiles());
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto reply = Request(FPort, "GET", "/echo", {}, {}, &c.Client);
    // A refused handshake must end in a closed connection, not a hang, so TimedOut stays false
    // even where Status is 0.
    EXPECT_FALSE(reply.TimedOut);
    EXPECT_EQ(reply.Status, c.Served ? 200 : 0);
    EXPECT_EQ(reply.TlsVersion, c.Served ? "TLSv1.2" : "");
  }
  // Two cases have Served set, so the module runs exactly twice; a failed handshake must never
  // reach it.
  EXPECT_EQ(FState->Calls.load(), 2);
}

TEST_F(THttpsListenerTest, AnswerOverTlsIsComplete) {
  FListener.SetTls(PemFiles());
  Start();
  // 100000 bytes spans many TLS records, so the echo checks that the whole body is read and the
  // whole answer written over the encrypted stream.
  const std::string body(100000, 'z');
  const auto reply = Request(FPort, "POST", "/echo", {}, body, &FTls12);
  ASSERT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.Body.size()));
  EXPECT_NE(reply.Body.find("body=" + body + "\n"), std::string::npos);
}

TEST_F(THttpsListenerTest, QueryDecidesPerConnection) {
  std::atomic<bool> useTls{true};
  std::atomic<int> askedPort{0};
  FListener.SetTls(PemFiles());
  // Called per new connection with the listening port; true means TLS and false plain for that
  // connection alone. The atomics let the worker that calls it and the test thread share values.
  FListener.SetOnQuerySslPort([&](uint16_t APort) {
    askedPort = APort;
    return useTls.load();
  });
  Start();
  EXPECT_EQ(Request(FPort, "GET", "/echo", {}, {}, &FTls12).Status, 200);
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 0);  // plain client, TLS server side
  EXPECT_EQ(askedPort.load(), FPort);

  // Flipped while active: later connections must follow the new answer without a restart.
  useTls = false;
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
  const auto tlsReply = Request(FPort, "GET", "/echo", {}, {}, &FTls12);
  // A TLS client on a plain connection gets no status, and the server must close rather than leave
  // it waiting.
  EXPECT_EQ(tlsReply.Status, 0);
  EXPECT_FALSE(tlsReply.TimedOut);
  // The query's captures live in this body: its workers end first (the only order that the
  // thread checker sees, as the client and the worker meet over a socket).
  FListener.Deactivate();
}

TEST_F(THttpsListenerTest, WithoutCertificateEveryHandshakeFails) {
  // No files at all: activation is expected to go through and every handshake then to fail.
  FListener.SetTls({"", "", ""});
  Start();  // activation itself succeeds
  EXPECT_TRUE(FListener.Active());
  const auto reply = Request(FPort, "GET", "/echo", {}, {}, &FTls12);
  EXPECT_EQ(reply.Status, 0);
  EXPECT_FALSE(reply.TimedOut);
  EXPECT_EQ(FState->Calls.load(), 0);
}

TEST_F(THttpsListenerTest, LoadErrorsAtActivation) {
  const std::string missing = FCerts->Folder() + "/missing.pem";
  struct TCase {
    TTlsOptions Files;
    const char* MessageStart;
  };
  // Each case breaks one of the three files, by naming a file that does not exist or one of the
  // wrong kind (a key as certificate, an unmatched key); the expected message names the part that
  // failed.
  const TCase cases[] = {
      {{missing, FCerts->CertFile(), FCerts->KeyFile()}, "Could not load root certificate."},
      {{FCerts->KeyFile(), FCerts->CertFile(), FCerts->KeyFile()},
       "Could not load root certificate."},
      {{"", missing, FCerts->KeyFile()}, "Could not load certificate."},
      {{"", FCerts->KeyFile(), FCerts->KeyFile()}, "Could not load certificate."},
      {{"", FCerts->CertFile(), missing}, "Could not load key, check password."},
      {{"", FCerts->CertFile(), FCerts->OtherKeyFile()}, "Could not load key, check password."},
      {{"", FCerts->CertFile(), FCerts->Folder() + "/missing.pfx"},
       "Could not load key, check password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.MessageStart);
    FListener.SetTls(c.Files);
    try {
      FListener.Activate();
      ADD_FAILURE() << "Activate did not raise";
    } catch (const ETlsError& AError) {
      // rfind at position 0 matches only at the start, so this checks a prefix and lets the
      // message carry more after it.
      EXPECT_EQ(std::string(AError.what()).rfind(c.MessageStart, 0), 0u) << AError.what();
      EXPECT_STREQ(AError.ClassName(), "ETlsError");
    }
    // A failed load must leave the listener inactive and the port released, so the next case can
    // activate on the same port.
    EXPECT_FALSE(FListener.Active());
    EXPECT_TRUE(PortIsFree(FPort));
  }
}

TEST_F(THttpsListenerTest, RootCertificateIsLoadedWhenNamed) {
  FListener.SetTls({FCerts->CertFile(), FCerts->CertFile(), FCerts->KeyFile()});
  Start();
  EXPECT_EQ(Request(FPort, "GET", "/echo", {}, {}, &FTls12).Status, 200);
}

TEST_F(THttpsListenerTest, Pkcs12FilesWorkWhateverTheCaseOfTheirExtension) {
  // An upper-case copy checks that the extension is matched without regard to case;
  // overwrite_existing lets the test run again in the same folder.
  const std::string upper = FCerts->Folder() + "/CERT.PFX";
  std::filesystem::copy_file(FCerts->P12File(), upper,
                             std::filesystem::copy_options::overwrite_existing);
  const TTlsOptions cases[] = {{"", FCerts->P12File(), FCerts->P12File()},
                               {"", upper, upper},
                               {"", FCerts->P12File(), FCerts->KeyFile()}};
  for (const auto& files : cases) {
    SCOPED_TRACE(files.CertFile + " " + files.KeyFile);
    FListener.SetTls(files);
    Start();
    const auto reply = Request(FPort, "GET", "/echo", {}, {}, &FTls12);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.TlsVersion, "TLSv1.2");
    // Deactivated each turn so the next Start can bind the same port with the new files.
    FListener.Deactivate();
  }
}

TEST(TlsContext, Pkcs12NamesEndInP12OrPfxInAnyCase) {
  EXPECT_TRUE(IsPkcs12FileName("a.p12"));
  EXPECT_TRUE(IsPkcs12FileName("/x/b.PFX"));
  EXPECT_TRUE(IsPkcs12FileName("c.P12"));
  EXPECT_FALSE(IsPkcs12FileName("d.pem"));
  // A bare extension with no dot does not count, and only the last extension decides.
  EXPECT_FALSE(IsPkcs12FileName("p12"));
  EXPECT_FALSE(IsPkcs12FileName("e.p12.pem"));
}

TEST_F(THttpsListenerTest, StalledHandshakeIsClosed) {
  FListener.SetTls(PemFiles());
  // The short stall timeout makes the server close the half-done handshake on its own, quickly.
  Start({.StallTimeout = 200ms});
  // Half a TLS record header: the handshake never completes.
  const auto reply = SendRaw(FPort, std::string("\x16\x03\x01", 3));
  EXPECT_FALSE(reply.TimedOut);
  EXPECT_EQ(reply.Raw, "");
}

TEST_F(THttpsListenerTest, StartStopCyclesLeakNoThreadOrDescriptor) {
  FListener.SetTls(PemFiles());
  // Each cycle walks both a successful and a refused handshake.
  const auto cycle = [&] {
    FListener.Activate();
    EXPECT_EQ(Request(FPort, "GET", "/echo", {}, {}, &FTls12).Status, 200);
    const TTestTls tls13{TLS1_3_VERSION, TLS1_3_VERSION};
    EXPECT_EQ(Request(FPort, "GET", "/echo", {}, {}, &tls13).Status, 0);
    FListener.Deactivate();
  };
  // Counted only after a first cycle, so state made once on first use is not taken for a leak.
  cycle();
  const size_t threads = CountEntries("/proc/self/task");
  const size_t descriptors = CountEntries("/proc/self/fd");
  for (int i = 0; i < 3; ++i)
    cycle();
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
}

}  // namespace
}  // namespace fb::test
