/*
 * Computes the SHA-256 digest of a byte string through Windows CNG and returns it as 64 lowercase
 * hex digits. The algorithm provider and the hash object are each released by a scope guard on
 * every exit, including the EOSError thrown when any BCrypt call returns a negative status.
 */
#include "platform/Digest.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/ScopeExit.h"

namespace fb {

std::string Sha256Hex(std::string_view ABytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
    throw EOSError("SHA-256 is not available");
  const TScopeExit closeAlgorithm([algorithm] { BCryptCloseAlgorithmProvider(algorithm, 0); });
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw EOSError("SHA-256 is not available");
  // Declared after closeAlgorithm, so the hash object is destroyed before its provider is closed.
  const TScopeExit destroyHash([hash] { BCryptDestroyHash(hash); });
  while (!ABytes.empty()) {
    // BCryptHashData takes at most 4 GiB at once.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(ABytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(ABytes.data()));
    if (BCryptHashData(hash, data, chunk, 0) < 0)
      throw EOSError("SHA-256 is not available");
    ABytes.remove_prefix(chunk);
  }
  unsigned char digest[32];
  if (BCryptFinishHash(hash, digest, sizeof digest, 0) < 0)
    throw EOSError("SHA-256 is not available");
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : digest) {
    // High half-byte first, then low: the byte 0xa5 gives "a5".
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

}  // namespace fb
