// Certificates in a build without a TLS library: none can be made.

#include "http/LocalCertificate.h"

namespace fb {

TLocalCertificate MakeLocalCertificate(const std::string&, const std::vector<std::string>&) {
  throw ECertificateError("Certificates need the TLS library, which this build lacks");
}

}  // namespace fb
