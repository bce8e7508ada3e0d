/*
 * Decides from a file name's suffix, compared without regard to ASCII case, whether a certificate
 * file is read as PKCS #12.
 */
#include "http/TlsContext.h"

#include "platform/Text.h"

namespace fb {

bool IsPkcs12FileName(const std::string& AFileName) {
  const auto endsWith = [&](std::string_view ASuffix) {
    // The length check keeps substr from starting before the name, so "x.p" is simply no match.
    return AFileName.size() >= ASuffix.size() &&
           SameTextAscii(std::string_view(AFileName).substr(AFileName.size() - ASuffix.size()),
                         ASuffix);
  };
  return endsWith(".p12") || endsWith(".pfx");
}

}  // namespace fb
