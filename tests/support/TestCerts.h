#pragma once

#include <string>

namespace fb::test {

/// The files that WriteTestCerts wrote.
struct TTestCertFiles {
  std::string CertFile;      // the certificate, PEM
  std::string KeyFile;       // its private key, PEM, unencrypted
  std::string P12File;       // both in one PKCS #12 file without password
  std::string OtherKeyFile;  // a key that does not belong to the certificate, PEM
};

/// Writes a self-signed certificate for "localhost" with its key into an existing folder:
/// cert.pem, key.pem, cert.p12 and other-key.pem.
TTestCertFiles WriteTestCerts(const std::string& AFolder);

/// A temporary folder holding a self-signed certificate for "localhost" with its key: as PEM
/// files, and both together in a PKCS #12 file without password. Removed with the object.
class TTestCerts {
 public:
  /// Writes the files into a new temporary folder.
  TTestCerts();
  ~TTestCerts();
  TTestCerts(const TTestCerts&) = delete;
  TTestCerts& operator=(const TTestCerts&) = delete;

  /// The folder; tests may add files of their own.
  const std::string& Folder() const { return FFolder; }
  /// The certificate, PEM.
  const std::string& CertFile() const { return FFiles.CertFile; }
  /// The certificate's private key, PEM, unencrypted.
  const std::string& KeyFile() const { return FFiles.KeyFile; }
  /// Certificate and key in one PKCS #12 file without password.
  const std::string& P12File() const { return FFiles.P12File; }
  /// A second key that does not belong to the certificate, PEM.
  const std::string& OtherKeyFile() const { return FFiles.OtherKeyFile; }

 private:
  std::string FFolder;
  TTestCertFiles FFiles;
};

}  // namespace fb::test
