/*
 * Makes a local certificate authority and server certificate beside the settings file and points
 * the settings at them. MakeCertificateFiles refuses to start when any target file exists or the
 * settings already name a certificate or key. It then writes the three files through
 * TWrittenFiles, which deletes them again if a later step throws. It finally sets the two settings
 * entries and keeps the files. LocalCertificateNames supplies the names the server certificate
 * covers.
 */
#include "server/CertificateCommand.h"

#include "http/LocalCertificate.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProfileReader.h"
#include "platform/ProfileWriter.h"
#include "platform/Text.h"
#include "server/SettingsReader.h"

#include <algorithm>

namespace fb {

namespace {

// Removes the files written so far unless Keep() was called.
class TWrittenFiles {
 public:
  TWrittenFiles() = default;
  TWrittenFiles(const TWrittenFiles&) = delete;
  TWrittenFiles& operator=(const TWrittenFiles&) = delete;
  // Removes only paths that Write recorded, and Write records a path only after CreateNewFile
  // returned, so a file that failed to be created is never removed here.
  ~TWrittenFiles() {
    for (const auto& file : FFiles)
      RemoveFile(file);
  }
  void Write(const std::string& APath, std::string_view ABytes, TNewFileAccess AAccess) {
    CreateNewFile(APath, ABytes, AAccess);
    FFiles.push_back(APath);
  }
  void Keep() { FFiles.clear(); }

 private:
  std::vector<std::string> FFiles;
};

}  // namespace

std::vector<std::string> LocalCertificateNames(std::string_view AComputerName) {
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  const std::string computer = LowerAscii(AComputerName);
  if (!computer.empty() && std::find(names.begin(), names.end(), computer) == names.end())
    names.push_back(computer);
  return names;
}

TCertificateFiles MakeCertificateFiles(const std::string& ASettingsFile,
                                       std::string_view AComputerName) {
  const std::string folder = ExtractFilePath(ASettingsFile);
  TCertificateFiles files = {"", folder + std::string(kAuthorityFileName),
                             folder + std::string(kCertificateFileName),
                             folder + std::string(kKeyFileName)};
  // All three paths are checked before anything is made, so one existing entry stops the run with
  // nothing written.
  for (const auto& file : {files.Authority, files.Certificate, files.Key}) {
    if (FileExists(file) || NonRegularFileExists(file)) {
      throw ECertificateExists(
          Format("The file %s exists already and is left as it is; move it "
                 "aside to make a new certificate",
                 file));
    }
  }
  for (const std::string_view key : {"certificateFileName", "privateKeyFileName"}) {
    const std::string value = ReadProfileString(ASettingsFile, kSettingsSection, key, "");
    // An entry that TrimControl reduces to nothing counts as absent.
    if (!TrimControl(value).empty()) {
      throw ECertificateExists(
          Format("The settings file %s names %s=%s already and is left as "
                 "it is; remove the entry to make a new certificate",
                 ASettingsFile, key, value));
    }
  }
  const TLocalCertificate made =
      MakeLocalCertificate(std::string(AComputerName), LocalCertificateNames(AComputerName));
  TWrittenFiles written;
  written.Write(files.Authority, made.AuthorityCertificate, TNewFileAccess::Everyone);
  written.Write(files.Certificate, made.ServerCertificate, TNewFileAccess::Everyone);
  written.Write(files.Key, made.ServerKey, TNewFileAccess::OwnerOnly);
  // Bare names: the program looks them up beside itself, where the settings file lies.
  SetProfileString(ASettingsFile, kSettingsSection, "certificateFileName", kCertificateFileName);
  SetProfileString(ASettingsFile, kSettingsSection, "privateKeyFileName", kKeyFileName);
  // Reached only when both settings writes succeeded; from here the destructor removes nothing.
  written.Keep();
  files.AuthorityPem = made.AuthorityCertificate;
  return files;
}

}  // namespace fb
