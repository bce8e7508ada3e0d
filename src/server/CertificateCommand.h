// "--make-certificate": a server certificate from a local authority, beside the settings file.

#pragma once

#include "platform/Errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// "--make-certificate" would replace a file or a setting; nothing was written.
FB_DECLARE_ERROR(ECertificateExists, EError);

/// The files that "--make-certificate" writes beside the settings file.
inline constexpr std::string_view kAuthorityFileName = "fiscal-bridge-ca.crt";
inline constexpr std::string_view kCertificateFileName = "fiscal-bridge.crt";
inline constexpr std::string_view kKeyFileName = "fiscal-bridge.key";

/// The names a till's server certificate is for: localhost, 127.0.0.1, ::1 and AComputerName in
/// lower case (left out when empty or one of the others).
std::vector<std::string> LocalCertificateNames(std::string_view AComputerName);

/// What MakeCertificateFiles wrote.
struct TCertificateFiles {
  /// The authority's certificate as PEM text, and its file.
  std::string AuthorityPem;
  std::string Authority;
  std::string Certificate;
  std::string Key;
};

/// Makes a certificate authority and a server certificate for LocalCertificateNames, writes the
/// authority's certificate, the server certificate and its key (readable by the owner only) into
/// the settings file's folder, and sets certificateFileName and privateKeyFileName there. Refuses
/// with ECertificateExists, writing nothing, when one of the files exists or either setting has a
/// value; raises ECertificateError or a file error otherwise, leaving no file of its own behind.
TCertificateFiles MakeCertificateFiles(const std::string& ASettingsFile,
                                       std::string_view AComputerName);

}  // namespace fb
