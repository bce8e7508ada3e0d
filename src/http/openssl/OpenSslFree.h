// Deleters for OpenSSL's objects, for std::unique_ptr.

#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace fb {

// A stateless deleter that hands the pointer to OpenSSL's matching free call, so a unique_ptr
// releases it on every exit path, throws included.
struct TBioFree {
  void operator()(BIO* ABio) const { BIO_free(ABio); }
};
struct TX509Free {
  void operator()(X509* ACert) const { X509_free(ACert); }
};
struct TKeyFree {
  // EVP_PKEY_free drops one reference, so a key shared elsewhere stays alive.
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct TPkcs12Free {
  void operator()(PKCS12* AP12) const { PKCS12_free(AP12); }
};

}  // namespace fb
