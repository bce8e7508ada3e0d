#pragma once

#include "http/HttpOptions.h"
#include "platform/Asio.h"

#include <memory>

namespace fb {

/// A server context for TLS 1.2 only, without client certificates and with the default ciphers,
/// holding the named root certificate, certificate and key; raises ETlsError when one of them
/// cannot be loaded.
std::shared_ptr<asio::ssl::context> CreateTlsContext(const TTlsOptions& AOptions);

/// True when a file name ends in ".p12" or ".pfx", in any case: such files are PKCS #12.
bool IsPkcs12FileName(const std::string& AFileName);

}  // namespace fb
