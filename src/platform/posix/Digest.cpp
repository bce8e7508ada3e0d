/*
 * Hashes bytes with OpenSSL's SHA-256 into lowercase hex text, throwing EOSError when the digest
 * call fails.
 */
#include "platform/Digest.h"

#include <openssl/evp.h>

#include "platform/Errors.h"

namespace fb {

std::string Sha256Hex(std::string_view ABytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(ABytes.data(), ABytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw EOSError("SHA-256 is not available");
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

}  // namespace fb
