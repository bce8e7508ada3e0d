#pragma once

// The computer's store of trusted root certificates, which its browsers consult.

#include <string_view>

namespace fb {

/// Adds the certificate (PEM text) to the computer's trusted roots, for every user; a certificate
/// there already stays. Raises EOSError, also where the program has no such store to write (on
/// Linux each store has its own tool: the README names them).
void AddTrustedRootCertificate(std::string_view APem);

}  // namespace fb
