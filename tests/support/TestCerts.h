#pragma once

#include <string>

namespace fb::test {

/// A temporary folder holding a self-signed certificate for "localhost" with its key: as PEM
/// files, and both together in a PKCS #12 file without password. Removed with the object.
class TTestCerts {
 public:
  TTestCerts();
  ~TTestCerts();
  TTestCerts(const TTestCerts&) = delete;
  TTestCerts& operator=(const TTestCerts&) = delete;

  /// The folder; tests may add files of their own.
  const std::string& Folder() const { return FFolder; }
  /// The certificate, PEM.
  const std::string& CertFile() const { return FCertFile; }
  /// The certificate's private key, PEM, unencrypted.
  const std::string& KeyFile() const { return FKeyFile; }
  /// Certificate and key in one PKCS #12 file without password.
  const std::string& P12File() const { return FP12File; }
  /// A second key that does not belong to the certificate, PEM.
  const std::string& OtherKeyFile() const { return FOtherKeyFile; }

 private:
  std::string FFolder;
  std::string FCertFile;
  std::string FKeyFile;
  std::string FP12File;
  std::string FOtherKeyFile;
};

}  // namespace fb::test
