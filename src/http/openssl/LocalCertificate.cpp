// The local certificate authority and its one server certificate, made with OpenSSL.

#include "http/LocalCertificate.h"
#include "http/openssl/OpenSslFree.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace fb {

namespace {

struct TExtensionFree {
  void operator()(X509_EXTENSION* AExtension) const { X509_EXTENSION_free(AExtension); }
};
struct TBigNumFree {
  void operator()(BIGNUM* ANumber) const { BN_free(ANumber); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TX509Free>;

// Both certificates last ten years: the authority can never sign a renewal, and a till should not
// lose its trusted HTTPS in the middle of its working life. Browsers cap the lifetime of
// certificates from public authorities only, not from roots that the machine's owner added.
constexpr long kValiditySeconds = 10L * 365 * 24 * 60 * 60;

void Check(bool AOk, const char* AWhat) {
  if (AOk)
    return;
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string message = std::string("Could not make the certificate: ") + AWhat;
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += std::string(": ") + reason;
  }
  throw ECertificateError(message);
}

// ECDSA on P-256: small, quick, and taken by every browser a till runs.
TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* ACert, X509* AIssuer, int ANid, const std::string& AValue) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, AIssuer, ACert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, TExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, ANid, AValue.c_str()));
  Check(extension != nullptr, OBJ_nid2sn(ANid));
  Check(X509_add_ext(ACert, extension.get(), -1) == 1, OBJ_nid2sn(ANid));
}

void SetName(X509_NAME* AName, const std::string& ACommonName) {
  Check(X509_NAME_add_entry_by_txt(AName, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("fiscal-bridge"), -1, -1,
                                   0) == 1,
        "name");
  Check(X509_NAME_add_entry_by_txt(AName, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(ACommonName.c_str()), -1,
                                   -1, 0) == 1,
        "name");
}

// A certificate with a random serial number, valid from an hour ago (clocks differ a little).
TCert NewCertificate(EVP_PKEY* AKey, const std::string& ACommonName) {
  TCert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  serial[0] &= 0x7F;  // a positive number
  std::unique_ptr<BIGNUM, TBigNumFree> number(BN_bin2bn(serial, sizeof serial, nullptr));
  Check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr,
        "serial number");
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr, "validity");
  SetName(X509_get_subject_name(cert.get()), ACommonName);
  Check(X509_set_pubkey(cert.get(), AKey) == 1, "public key");
  return cert;
}

// "IP:" for an address, "DNS:" for a name.
std::string AltName(const std::string& AName) {
  std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> address(
      a2i_IPADDRESS(AName.c_str()), &ASN1_OCTET_STRING_free);
  ERR_clear_error();
  return (address ? "IP:" : "DNS:") + AName;
}

std::string ToPem(const std::function<int(BIO*)>& AWrite, const char* AWhat) {
  std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr, AWhat);
  Check(AWrite(bio.get()) == 1, AWhat);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size_t(size));
}

std::string CertificatePem(X509* ACert) {
  return ToPem([ACert](BIO* ABio) { return PEM_write_bio_X509(ABio, ACert); }, "PEM certificate");
}

}  // namespace

TLocalCertificate MakeLocalCertificate(const std::string& AComputerName,
                                       const std::vector<std::string>& ANames) {
  if (ANames.empty())
    throw ECertificateError("Could not make the certificate: no name to make it for");
  ERR_clear_error();
  TLocalCertificate result;
  TKey serverKey = NewKey();
  TCert server = NewCertificate(serverKey.get(), ANames.front());
  {
    // The authority's key lives in this block only; EVP_PKEY_free clears it from memory.
    TKey authorityKey = NewKey();
    TCert authority =
        NewCertificate(authorityKey.get(), "fiscal-bridge local authority " + AComputerName);
    Check(X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())) == 1,
          "issuer");
    // It may sign server certificates only, and no other authority below it.
    AddExtension(authority.get(), authority.get(), NID_basic_constraints,
                 "critical,CA:TRUE,pathlen:0");
    AddExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    Check(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0,
          "signing the authority");

    Check(X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())) == 1,
          "issuer");
    AddExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(server.get(), authority.get(), NID_subject_key_identifier, "hash");
    AddExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    std::string altNames;
    for (const auto& name : ANames)
      altNames += (altNames.empty() ? "" : ",") + AltName(name);
    AddExtension(server.get(), authority.get(), NID_subject_alt_name, altNames);
    Check(X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0, "signing the server");
    result.AuthorityCertificate = CertificatePem(authority.get());
  }
  result.ServerCertificate = CertificatePem(server.get());
  result.ServerKey = ToPem(
      [&serverKey](BIO* ABio) {
        return PEM_write_bio_PrivateKey(ABio, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      },
      "PEM key");
  return result;
}

}  // namespace fb
