// The TLS layer of a build without a TLS library: creating a context fails as a missing library
// does, so "start" with HTTPS configured reports it and nothing listens.

#include "http/TlsContext.h"

namespace fb {

class TTlsContext {};

std::shared_ptr<const TTlsContext> CreateTlsContext(const TTlsOptions&) {
  throw ETlsError("Could not load SSL library.");
}

void ServeTls(TStreamSocket&, const TTlsContext&, const TConnectionSettings&, TConnectionState&) {
  // Unreachable: without a context no connection is handed here; closing it is all there is.
}

}  // namespace fb
