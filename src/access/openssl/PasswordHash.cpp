/*
 * Makes and checks PBKDF2-HMAC-SHA256 password hashes with OpenSSL, and creates random passwords.
 * MakePasswordHash draws a random salt, derives a key and writes scheme, iterations, salt and key
 * as "$"-separated text. PasswordMatches parses that text, derives again with the stored salt and
 * iterations, and compares the keys in constant time. CredentialsMatch first looks in a
 * process-wide, mutex-guarded cache of digests of recent matches, and on a fresh match adds one. A
 * cached match costs no derivation.
 */
#include "access/PasswordHash.h"

#include "platform/Base64.h"
#include "platform/IntConv.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <vector>

namespace fb {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// A hash text naming more would let an edited settings file stall every request.
constexpr int kMaxIterations = 10000000;

std::string Base64(const unsigned char* AData, size_t ASize) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes plus a terminating NUL: 16 bytes need 24+1, 32
  // bytes 44+1. The resize drops the NUL.
  std::string text(4 * ((ASize + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), AData,
                                      static_cast<int>(ASize));
  text.resize(static_cast<size_t>(written));
  return text;
}

bool DeriveKey(std::string_view APassword, std::string_view ASalt, int AIterations,
               unsigned char* AKey, size_t AKeySize) {
  // OpenSSL reports success as 1; any other result counts as failure.
  return PKCS5_PBKDF2_HMAC(APassword.data(), static_cast<int>(APassword.size()),
                           reinterpret_cast<const unsigned char*>(ASalt.data()),
                           static_cast<int>(ASalt.size()), AIterations, EVP_sha256(),
                           static_cast<int>(AKeySize), AKey) == 1;
}

// Splits "a$b$c$d" into its four fields; false for any other shape.
bool SplitFields(std::string_view AText, std::array<std::string_view, 4>& AFields) {
  // Takes exactly three "$" separators: "a$b$c" fails for lack of one, "a$b$c$d$e" fails for a
  // fourth one left in the last field. Empty fields pass.
  for (size_t i = 0; i < 3; ++i) {
    const size_t dollar = AText.find('$');
    if (dollar == std::string_view::npos)
      return false;
    AFields[i] = AText.substr(0, dollar);
    AText.remove_prefix(dollar + 1);
  }
  AFields[3] = AText;
  return AFields[3].find('$') == std::string_view::npos;
}

using TDigest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

TDigest Digest(std::string_view AText) {
  TDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(AText.data()), AText.size(), digest.data());
  return digest;
}

// Recent accepted credentials, remembered as digests: a client sends its credentials with every
// request, and a derivation for each would cost a tenth of a second.
class TMatchCache {
 public:
  bool Contains(const TDigest& ADigest) {
    std::lock_guard lock(FLock);
    return std::any_of(FDigests.begin(), FDigests.end(), [&](const TDigest& AKnown) {
      // CRYPTO_memcmp runs in time independent of where digests differ; every entry is compared
      // the same way.
      return CRYPTO_memcmp(AKnown.data(), ADigest.data(), AKnown.size()) == 0;
    });
  }
  void Add(const TDigest& ADigest) {
    std::lock_guard lock(FLock);
    FDigests.push_back(ADigest);
    // Keeps the 16 most recent, dropping the oldest first.
    if (FDigests.size() > kSize)
      FDigests.pop_front();
  }

 private:
  static constexpr size_t kSize = 16;
  std::mutex FLock;
  std::deque<TDigest> FDigests;
};

TMatchCache& MatchCache() {
  // A function-local static is built once, on first use, even with several threads.
  static TMatchCache cache;
  return cache;
}

}  // namespace

std::string MakePasswordHash(std::string_view APassword, int AIterations) {
  // Checked before any work, so no derivation runs beyond kMaxIterations.
  if (AIterations < 1 || AIterations > kMaxIterations)
    throw EPasswordHashError("Iterations out of range");
  std::array<unsigned char, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw EPasswordHashError("No random bytes for the salt");
  std::array<unsigned char, kKeyBytes> key{};
  // The raw salt bytes feed the derivation directly; only the stored text is Base64.
  const std::string_view saltText(reinterpret_cast<const char*>(salt.data()), salt.size());
  if (!DeriveKey(APassword, saltText, AIterations, key.data(), key.size()))
    throw EPasswordHashError("The key could not be derived");
  std::string text = std::string(kScheme) + "$" + std::to_string(AIterations) + "$" +
                     Base64(salt.data(), salt.size()) + "$" + Base64(key.data(), key.size());
  // The derived key is wiped once it is written into the text.
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

bool PasswordMatches(std::string_view APassword, std::string_view AHashText) {
  std::array<std::string_view, 4> fields;
  if (!SplitFields(AHashText, fields) || fields[0] != kScheme)
    return false;
  int32_t iterations = 0;
  if (!TryStrToInt(fields[1], iterations) || iterations < 1 || iterations > kMaxIterations)
    return false;
  const std::string salt = DecodeBase64(fields[2]);
  const std::string expected = DecodeBase64(fields[3]);
  // The derived key takes the stored key's length, so any length from 1 to 64 bytes checks. An
  // empty salt or key rejects the text.
  if (salt.empty() || expected.empty() || expected.size() > 64)
    return false;
  std::vector<unsigned char> key(expected.size());
  if (!DeriveKey(APassword, salt, iterations, key.data(), key.size()))
    return false;
  const bool same = CRYPTO_memcmp(key.data(), expected.data(), key.size()) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

namespace {

// The digest under which a match of these four is remembered: each part with its length
// first, so that no two quadruples share a text.
TDigest MatchDigest(std::string_view AUser, std::string_view APassword,
                    std::string_view AExpectedUser, std::string_view AHashText) {
  std::string text;
  // Example: user "ab" and expected user "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
  // The boundary never shifts.
  for (const std::string_view part : {AUser, AExpectedUser, AHashText, APassword}) {
    text += std::to_string(part.size());
    text += ':';
    text += part;
  }
  const TDigest digest = Digest(text);
  // The text holds the password, so it is wiped before return.
  OPENSSL_cleanse(text.data(), text.size());
  return digest;
}

}  // namespace

bool CredentialsRemembered(std::string_view AUser, std::string_view APassword,
                           std::string_view AExpectedUser, std::string_view AHashText) {
  return MatchCache().Contains(MatchDigest(AUser, APassword, AExpectedUser, AHashText));
}

bool CredentialsMatch(std::string_view AUser, std::string_view APassword,
                      std::string_view AExpectedUser, std::string_view AHashText) {
  const TDigest digest = MatchDigest(AUser, APassword, AExpectedUser, AHashText);
  if (MatchCache().Contains(digest))
    return true;
  // Both results are computed before either is tested, so a refusal costs a full derivation
  // whichever part was wrong.
  const bool userMatches = ConstantTimeEqual(AUser, AExpectedUser);
  const bool passwordMatches = PasswordMatches(APassword, AHashText);
  if (!userMatches || !passwordMatches)
    return false;
  MatchCache().Add(digest);
  return true;
}

std::string MakeRandomPassword() {
  // Base 32 (RFC 4648's letters and digits): no 0, 1, 8 or 9 to mistake for O, I, B or g.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::array<unsigned char, 20> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw EPasswordHashError("No random bytes for the password");
  std::string password;
  // Each byte adds 8 bits and each character takes 5. Bits shifted off the top of the 32-bit
  // accumulator are already used, since fewer than 5 stay pending.
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 5) {
      count -= 5;
      // A dash goes before every fifth position: 20 bytes give 32 characters in 8 groups, 39
      // characters in all.
      if (!password.empty() && password.size() % 5 == 4)
        password += '-';
      password += kAlphabet[(bits >> count) & 0x1F];
    }
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return password;
}

bool ConstantTimeEqual(std::string_view A, std::string_view B) {
  // Digests of equal length hide both the texts' lengths and where they differ.
  const TDigest digestA = Digest(A);
  const TDigest digestB = Digest(B);
  // Both digests are 32 bytes, so the compare length never depends on the inputs.
  return CRYPTO_memcmp(digestA.data(), digestB.data(), digestA.size()) == 0;
}

}  // namespace fb
