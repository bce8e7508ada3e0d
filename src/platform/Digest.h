#pragma once

#include <string>
#include <string_view>

namespace fb {

/// The SHA-256 digest of ABytes as 64 lower-case hexadecimal digits; raises EOSError when the
/// system's cryptography cannot compute it (OpenSSL's libcrypto on POSIX systems, CNG on Windows).
std::string Sha256Hex(std::string_view ABytes);

}  // namespace fb
