#pragma once

// Password hashes for the settings file: PBKDF2-HMAC-SHA256 with a random salt, kept as text of
// the form "pbkdf2-sha256$<iterations>$<salt>$<key>" (salt and key in Base64 with padding), so
// that the password itself is never stored. Built on the TLS library; a build without one can
// neither make nor check a hash.

#include "platform/Errors.h"

#include <string>
#include <string_view>

namespace fb {

/// A hash could not be made (no TLS library, or no random bytes).
FB_DECLARE_ERROR(EPasswordHashError, EError);

/// The iterations of a new hash: about a tenth of a second on a till's processor.
inline constexpr int kPasswordHashIterations = 200000;

/// A new salted hash of the password in the text form above; raises EPasswordHashError.
std::string MakePasswordHash(std::string_view APassword, int AIterations = kPasswordHashIterations);

/// True when the password matches the hash text; false for text that is no such hash. The keys
/// are compared in constant time.
bool PasswordMatches(std::string_view APassword, std::string_view AHashText);

/// True when AUser is AExpectedUser and APassword matches AHashText. Both checks always run. A
/// match is remembered (as a digest of all four), so that a client's next requests with the same
/// credentials cost no new derivation; nothing else is remembered, so that every refusal takes
/// the derivation's time and tells nothing about which part was wrong.
bool CredentialsMatch(std::string_view AUser, std::string_view APassword,
                      std::string_view AExpectedUser, std::string_view AHashText);

/// True when these four are a match that CredentialsMatch remembers: no derivation is needed.
bool CredentialsRemembered(std::string_view AUser, std::string_view APassword,
                           std::string_view AExpectedUser, std::string_view AHashText);

/// A new random password of 160 bits from the TLS library's generator, written as 32 letters
/// and digits (A-Z, 2-7) in groups of four joined by "-"; raises EPasswordHashError.
std::string MakeRandomPassword();

/// Compares two texts in a time that depends on neither their contents nor where they differ.
bool ConstantTimeEqual(std::string_view A, std::string_view B);

}  // namespace fb
