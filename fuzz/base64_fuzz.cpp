// Base64 decoding: never fails, yields at most three bytes for every four alphabet characters,
// and skips every character outside the alphabet.

#include "platform/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool InAlphabet(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') ||
         (AChar >= '0' && AChar <= '9') || AChar == '+' || AChar == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  const std::string decoded = fb::DecodeBase64(text);
  std::string alphabetOnly;
  for (const char c : text) {
    if (InAlphabet(c))
      alphabetOnly += c;
  }
  if (decoded.size() > alphabetOnly.size() * 3 / 4)
    std::abort();
  if (fb::DecodeBase64(alphabetOnly) != decoded)
    std::abort();
  return 0;
}
