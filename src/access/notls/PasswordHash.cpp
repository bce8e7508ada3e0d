// Password hashes in a build without a TLS library: no hash can be made, and none matches, so a
// configured user locks the service rather than opening it.

#include "access/PasswordHash.h"

#include <algorithm>

namespace fb {

std::string MakePasswordHash(std::string_view, int) {
  throw EPasswordHashError("Password hashes need the TLS library, which this build lacks");
}

bool PasswordMatches(std::string_view, std::string_view) {
  return false;
}

bool CredentialsMatch(std::string_view, std::string_view, std::string_view, std::string_view) {
  return false;
}

bool CredentialsRemembered(std::string_view, std::string_view, std::string_view, std::string_view) {
  return false;
}

std::string MakeRandomPassword() {
  throw EPasswordHashError(
      "Passwords need the TLS library's random numbers, which this build lacks");
}

bool ConstantTimeEqual(std::string_view A, std::string_view B) {
  // Every byte position up to the longer text is visited, whatever the contents.
  const size_t size = std::max(A.size(), B.size());
  unsigned char difference = A.size() == B.size() ? 0 : 1;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char a = i < A.size() ? static_cast<unsigned char>(A[i]) : 0;
    const unsigned char b = i < B.size() ? static_cast<unsigned char>(B[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ b);
  }
  return difference == 0;
}

}  // namespace fb
