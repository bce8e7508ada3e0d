#pragma once

// The TLS layer, the listener's one seam to a TLS library: the build picks its implementation
// (OpenSSL, or none where no TLS library is available), and nothing else in the listener names a
// TLS type.

#include "http/HttpOptions.h"
#include "platform/StreamSocket.h"

#include <atomic>
#include <memory>
#include <string>

namespace fb {

struct TConnectionSettings;
struct TConnectionState;

/// A server's TLS settings, loaded once per activation and shared by its connections.
class TTlsContext;

/// A server context for TLS 1.2 only, without client certificates, offering only ECDHE suites in
/// the server's order (AEAD first), holding the named root certificate, certificate and key;
/// raises ETlsError when one of them cannot be loaded, or "Could not load SSL library." in a
/// build without a TLS library.
std::shared_ptr<const TTlsContext> CreateTlsContext(const TTlsOptions& AOptions);

/// Serves one accepted connection over TLS on the calling thread: the handshake, then the
/// request and its answer; a failed handshake closes it silently.
void ServeTls(TStreamSocket& ASocket, const TTlsContext& ATls, const TConnectionSettings& ASettings,
              TConnectionState& AState);

/// True when a file name ends in ".p12" or ".pfx", in any case: such files are PKCS #12.
bool IsPkcs12FileName(const std::string& AFileName);

}  // namespace fb
