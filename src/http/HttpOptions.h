#pragma once

#include "platform/Errors.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace fb {

/// The listening sockets could not be opened.
FB_DECLARE_ERROR(ESocketError, EError);
/// The TLS layer could not load its certificate, key or root certificate.
FB_DECLARE_ERROR(ETlsError, EError);

/// The files of the TLS layer: PEM, or PKCS #12 when a name ends in ".p12" or ".pfx". An empty
/// name is not loaded.
struct TTlsOptions {
  std::string RootCertFile;
  std::string CertFile;
  std::string KeyFile;
};

/// What one connection may send: a larger request head is answered 431, a larger body 413; a
/// connection that sends nothing for StallTimeout while a request or handshake is read, or whose
/// handshake and request are not whole within RequestTimeout, is closed.
struct THttpLimits {
  size_t MaxHeadBytes = 64 * 1024;
  size_t MaxBodyBytes = 64 * 1024 * 1024;
  std::chrono::milliseconds StallTimeout{30000};
  std::chrono::milliseconds RequestTimeout{120000};
};

}  // namespace fb
