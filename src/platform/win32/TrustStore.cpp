/*
 * Adds a PEM certificate to the local machine's trusted root store. The text is decoded from
 * base64 with its header in two passes: a size query, then the fill. Only after that does
 * TRootStore open the store, and its destructor closes it on every exit from the scope, a throw
 * included. Each failure raises EOSError with the system's message for GetLastError.
 */
#include "platform/TrustStore.h"

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/WideText.h"

// After windows.h, which it needs.
#include <wincrypt.h>

#include <string>
#include <vector>

namespace fb {

namespace {

[[noreturn]] void RaiseStoreError(const char* AWhat) {
  throw EOSError(Format("%s: %s", AWhat, SysErrorMessage(int(GetLastError()))));
}

// The machine's "ROOT" store, closed when it goes.
class TRootStore {
 public:
  TRootStore()
      : FHandle(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                              L"ROOT")) {
    if (!FHandle)
      RaiseStoreError("Cannot open the trusted root store");
  }
  TRootStore(const TRootStore&) = delete;
  TRootStore& operator=(const TRootStore&) = delete;
  ~TRootStore() { CertCloseStore(FHandle, 0); }
  HCERTSTORE Get() const { return FHandle; }

 private:
  HCERTSTORE FHandle;
};

}  // namespace

void AddTrustedRootCertificate(std::string_view APem) {
  const std::string pem(APem);
  // With a null buffer the call only answers the needed byte count in size.
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &size, nullptr, nullptr)) {
    RaiseStoreError("Cannot read the certificate");
  }
  std::vector<BYTE> der(size);
  // This second call sets size to the bytes actually written, which is the count passed to the
  // store below.
  if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &size, nullptr, nullptr)) {
    RaiseStoreError("Cannot read the certificate");
  }
  const TRootStore store;
  // CERT_STORE_ADD_USE_EXISTING leaves an equal certificate that is already present in place, and
  // counts as success.
  if (!CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(), size,
                                        CERT_STORE_ADD_USE_EXISTING, nullptr)) {
    RaiseStoreError("Cannot add the certificate to the trusted roots");
  }
}

}  // namespace fb
