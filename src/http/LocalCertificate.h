#pragma once

// A certificate that the till's browsers can trust without a warning: a certificate authority of
// this computer alone signs one server certificate, and its private key is dropped at once, so that
// trusting the authority lets in that certificate and nothing else, ever.

#include "platform/Errors.h"

#include <string>
#include <vector>

namespace fb {

/// A certificate could not be made (no TLS library, or the library failed).
FB_DECLARE_ERROR(ECertificateError, EError);

/// What MakeLocalCertificate gives, each as PEM text.
struct TLocalCertificate {
  /// The authority's certificate, for the trusted roots.
  std::string AuthorityCertificate;
  /// The server certificate that the authority signed.
  std::string ServerCertificate;
  /// The server certificate's private key, unencrypted.
  std::string ServerKey;
};

/// Makes a certificate authority named after AComputerName, signs with it a server certificate for
/// ANames (each an IPv4 or IPv6 address, or a host name), and drops the authority's private key,
/// which never leaves memory. Raises ECertificateError.
TLocalCertificate MakeLocalCertificate(const std::string& AComputerName,
                                       const std::vector<std::string>& ANames);

}  // namespace fb
