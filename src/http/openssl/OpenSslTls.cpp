// The TLS layer on OpenSSL through Asio's SSL stream.

#include "http/HttpSession.h"
#include "http/TlsContext.h"
#include "http/openssl/OpenSslFree.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <boost/asio/ssl.hpp>

namespace fb {

class TTlsContext {
 public:
  // Connections only read it, but Asio's streams take it by non-const reference.
  mutable asio::ssl::context Context{asio::ssl::context::tls_server};
};

namespace {

struct TX509StackFree {
  void operator()(STACK_OF(X509) * AStack) const { sk_X509_pop_free(AStack, X509_free); }
};

/// The contents of a PKCS #12 file.
struct TPkcs12Contents {
  std::unique_ptr<EVP_PKEY, TKeyFree> Key;
  std::unique_ptr<X509, TX509Free> Cert;
  std::unique_ptr<STACK_OF(X509), TX509StackFree> Chain;
};

// The oldest queued OpenSSL reason, so that the message says why; the queue is emptied.
std::string TakeOpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// TLS 1.2 suites in the server's order: ECDHE key exchange only, so forward secrecy with an RSA
// or an ECDSA key; AES-GCM and ChaCha20-Poly1305 first, then AES-CBC for older clients that share
// nothing else (scanners rate CBC low, not weak; a client that offers an AEAD suite never gets
// it). No RSA key exchange, no DHE.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384:"
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA";

[[noreturn]] void RaiseTlsError(const char* AMessage, const std::string& AFileName) {
  std::string message = AMessage;
  message += ' ';
  message += AFileName;
  const std::string reason = TakeOpenSslReason();
  if (!reason.empty())
    message += ": " + reason;
  throw ETlsError(message);
}

// No password is ever supplied; without this callback OpenSSL would ask on the terminal.
int NoPassword(char*, int, int, void*) {
  return 0;
}

// Reads a PKCS #12 file that needs no password; false when it cannot be read.
bool ReadPkcs12(const std::string& AFileName, TPkcs12Contents& AContents) {
  std::unique_ptr<BIO, TBioFree> bio(BIO_new_file(AFileName.c_str(), "rb"));
  if (!bio)
    return false;
  std::unique_ptr<PKCS12, TPkcs12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12)
    return false;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  // An empty password also tries "no password at all".
  if (PKCS12_parse(p12.get(), "", &key, &cert, &chain) != 1)
    return false;
  AContents.Key.reset(key);
  AContents.Cert.reset(cert);
  AContents.Chain.reset(chain);
  return true;
}

void LoadRootCertificate(SSL_CTX* AContext, const std::string& AFileName) {
  if (SSL_CTX_load_verify_locations(AContext, AFileName.c_str(), nullptr) != 1) {
    RaiseTlsError("Could not load root certificate.", AFileName);
  }
}

void LoadCertificate(SSL_CTX* AContext, const std::string& AFileName) {
  if (!IsPkcs12FileName(AFileName)) {
    if (SSL_CTX_use_certificate_chain_file(AContext, AFileName.c_str()) != 1) {
      RaiseTlsError("Could not load certificate.", AFileName);
    }
    return;
  }
  TPkcs12Contents contents;
  if (!ReadPkcs12(AFileName, contents) || !contents.Cert ||
      SSL_CTX_use_certificate(AContext, contents.Cert.get()) != 1) {
    RaiseTlsError("Could not load certificate.", AFileName);
  }
  if (contents.Chain) {
    for (int i = 0; i < sk_X509_num(contents.Chain.get()); ++i) {
      if (SSL_CTX_add1_chain_cert(AContext, sk_X509_value(contents.Chain.get(), i)) != 1) {
        RaiseTlsError("Could not load certificate.", AFileName);
      }
    }
  }
}

void LoadKey(SSL_CTX* AContext, const std::string& AFileName) {
  if (!IsPkcs12FileName(AFileName)) {
    if (SSL_CTX_use_PrivateKey_file(AContext, AFileName.c_str(), SSL_FILETYPE_PEM) != 1) {
      RaiseTlsError("Could not load key, check password.", AFileName);
    }
    return;
  }
  TPkcs12Contents contents;
  if (!ReadPkcs12(AFileName, contents) || !contents.Key ||
      SSL_CTX_use_PrivateKey(AContext, contents.Key.get()) != 1) {
    RaiseTlsError("Could not load key, check password.", AFileName);
  }
}

}  // namespace

std::shared_ptr<const TTlsContext> CreateTlsContext(const TTlsOptions& AOptions) {
  ERR_clear_error();
  std::shared_ptr<TTlsContext> context;
  try {
    context = std::make_shared<TTlsContext>();
  } catch (const std::exception& AError) {
    throw ETlsError(AError.what());
  }
  SSL_CTX* native = context->Context.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1) {
    throw ETlsError("Could not restrict the TLS layer to TLS 1.2. " + TakeOpenSslReason());
  }
  // The server chooses: a client that also offers weaker suites still gets the first of ours.
  if (SSL_CTX_set_cipher_list(native, kCipherList) != 1)
    throw ETlsError("SetCipher failed. " + TakeOpenSslReason());
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_verify_depth(native, 0);
  SSL_CTX_set_default_passwd_cb(native, &NoPassword);

  if (!AOptions.RootCertFile.empty())
    LoadRootCertificate(native, AOptions.RootCertFile);
  if (!AOptions.CertFile.empty())
    LoadCertificate(native, AOptions.CertFile);
  if (!AOptions.KeyFile.empty())
    LoadKey(native, AOptions.KeyFile);
  return context;
}

void ServeTls(TStreamSocket& ASocket, const TTlsContext& ATls, const TConnectionSettings& ASettings,
              TConnectionState& AState) {
  // Asio's TLS stream keeps timers for its asynchronous calls, which need an event loop; this
  // one never runs, since every call here blocks. One per connection, not per thread: on
  // mingw-w64's threads a thread_local's destructor can run after its storage is gone, and an
  // event loop that is never run costs little beside a handshake.
  asio::io_context unusedLoop(1);
  TSyncStream socket(ASocket, &unusedLoop);
  asio::ssl::stream<TSyncStream&> stream(socket, ATls.Context);
  session::RunSession(stream, socket, ASettings, AState);
}

}  // namespace fb
