/*
 * Makes throwaway TLS material for tests: a new P-256 key and a self-signed "localhost"
 * certificate, written as a PEM certificate, an unencrypted PEM key, a PKCS #12 file with an empty
 * password, and a second unrelated key. TTestCerts makes a uniquely named temporary folder, fills
 * it through WriteTestCerts in its constructor and removes it in its destructor. Every OpenSSL
 * call whose failure is checked throws std::runtime_error starting with "test certificate: ".
 * OpenSSL objects are held in unique_ptrs with the deleters from OpenSslFree.h.
 */
#include "support/TestCerts.h"

#include "http/openssl/OpenSslFree.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

namespace fb::test {

namespace {

using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TX509Free>;

void Check(bool AOk, const char* AWhat) {
  if (!AOk)
    throw std::runtime_error(std::string("test certificate: ") + AWhat);
}

TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

TCert SelfSigned(EVP_PKEY* AKey) {
  TCert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // Version numbers count from zero, so 2 means an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago to a day ahead, so a clock that is slightly off does not make it "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject, signed with the certificate's own key using SHA-256: this is what
  // makes it self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), AKey);
  Check(X509_sign(cert.get(), AKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

std::unique_ptr<BIO, TBioFree> OpenForWriting(const std::string& AFileName) {
  std::unique_ptr<BIO, TBioFree> bio(BIO_new_file(AFileName.c_str(), "wb"));
  Check(bio != nullptr, "cannot write a file");
  return bio;
}

void WriteKey(const std::string& AFileName, EVP_PKEY* AKey) {
  auto bio = OpenForWriting(AFileName);
  Check(PEM_write_bio_PrivateKey(bio.get(), AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
}

// The counter keeps names apart within one process even when random_device repeats a value.
// create_directories does not fail on an existing folder, so uniqueness rests on the name.
std::string UniqueFolder() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto name = "fb-certs-" + std::to_string(random()) + "-" + std::to_string(++counter);
  const auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace

TTestCertFiles WriteTestCerts(const std::string& AFolder) {
  const TTestCertFiles files{AFolder + "/cert.pem", AFolder + "/key.pem", AFolder + "/cert.p12",
                             AFolder + "/other-key.pem"};
  const TKey key = NewKey();
  const TCert cert = SelfSigned(key.get());
  {
    // The braces close this file before the key files are written.
    auto bio = OpenForWriting(files.CertFile);
    Check(PEM_write_bio_X509(bio.get(), cert.get()) == 1, "PEM certificate");
  }
  WriteKey(files.KeyFile, key.get());
  // A fresh key, freed right after it is written, so it matches nothing else.
  WriteKey(files.OtherKeyFile, NewKey().get());
  std::unique_ptr<PKCS12, TPkcs12Free> p12(
      PKCS12_create("", "localhost", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0));
  Check(p12 != nullptr, "PKCS12_create");
  auto bio = OpenForWriting(files.P12File);
  Check(i2d_PKCS12_bio(bio.get(), p12.get()) == 1, "PKCS #12 file");
  return files;
}

// FFolder is declared before FFiles, so it is ready when WriteTestCerts runs.
TTestCerts::TTestCerts() : FFolder(UniqueFolder()), FFiles(WriteTestCerts(FFolder)) {}

TTestCerts::~TTestCerts() {
  // Errors are swallowed so that the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(FFolder, ignored);
}

}  // namespace fb::test
