// The access lists of the files that the program makes for itself on Windows (settings,
// certificates and key, log, journal, and the temporary files they are written through): each is
// created with a protected list of its own, full access for SYSTEM, the Administrators and the
// account running the program, whatever its folder lets others do; a client's file medium takes
// what its folder gives. Each list is read back as Windows reports it.

#include "journal/JobJournal.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ProfileWriter.h"
#include "platform/win32/PrivateFileSecurity.h"
#include "server/CertificateCommand.h"
#include "server/SetupCommand.h"
#include "support/TestFiles.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fb {
namespace {

std::wstring Wide(const std::string& AText) {
  return std::wstring(AText.begin(), AText.end());  // the test's paths are ASCII
}

std::string Narrow(const wchar_t* AText) {
  std::string text;
  for (; *AText != L'\0'; ++AText)
    text += static_cast<char>(*AText);
  return text;
}

// The access list of APath as SDDL, as GetNamedSecurityInfoW reads it; the error otherwise.
std::string AccessOf(const std::string& APath) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetNamedSecurityInfoW(Wide(APath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS)
    return "(GetNamedSecurityInfoW: error " + std::to_string(error) + ")";
  wchar_t* sddl = nullptr;
  std::string text = "(no SDDL)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    text = Narrow(sddl);
    LocalFree(sddl);
  }
  LocalFree(descriptor);
  return text;
}

// The SID of the account this test runs as.
std::string OwnAccount() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid));
  const std::string text = Narrow(sid);
  LocalFree(sid);
  return text;
}

// The list of the program's own files: protected (P), full access (FA) for SYSTEM, the
// Administrators and this account (once, when that is SYSTEM).
std::string PrivateAccess() {
  const std::string account = OwnAccount();
  return "D:P(A;;FA;;;SY)(A;;FA;;;BA)" +
         (account == "S-1-5-18" ? std::string() : "(A;;FA;;;" + account + ")");
}

std::wstring PrivateAccessWide() {
  return Wide(PrivateAccess());
}

// True when AAccess lets anyone but SYSTEM, the Administrators and this account in: Everyone,
// Users, Authenticated Users, Interactive.
bool GrantsOthers(const std::string& AAccess) {
  for (const char* other : {";;;WD)", ";;;BU)", ";;;AU)", ";;;IU)"}) {
    if (AAccess.find(other) != std::string::npos)
      return true;
  }
  return false;
}

// True when the file system gives back an access list as it was set. Windows does; wine keeps
// only what the file's POSIX mode can hold (owner, group, others) unless it stores lists in
// extended attributes, so the list read back there is made from the mode.
bool KeepsAccessLists(const std::string& AFile) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(PrivateAccessWide().c_str(), SDDL_REVISION_1,
                                                       &descriptor, nullptr);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring path = Wide(AFile);
  const DWORD error = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return error == ERROR_SUCCESS && AccessOf(AFile) == PrivateAccess();
}

// A folder that, like Program Files, lets every user read what is made in it.
class TReadableFolder {
 public:
  TReadableFolder() {
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                              Wide(OwnAccount()) + L")(A;OICI;0x1200a9;;;BU)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring path = Wide(FFolder.Path());
    EXPECT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
              DWORD(ERROR_SUCCESS));
    LocalFree(descriptor);
  }
  std::string operator/(std::string_view AName) const { return FFolder / AName; }

 private:
  test::TTempDir FFolder;
};

TEST(FileAccessWin32, TheProgramsOwnFilesHaveAProtectedListOfTheirOwn) {
  const TReadableFolder folder;
  const std::string expected = PrivateAccess();
  // What a file made in the folder without a list of its own gets: the folder's "Users: read"
  // (under wine: "Everyone: read" from its mode).
  const std::string plain = folder / "plain.txt";
  CloseHandle(CreateFileW(Wide(plain).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(GrantsOthers(AccessOf(plain))) << AccessOf(plain);
  const std::string probe = folder / "probe.txt";
  CloseHandle(CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool kept = KeepsAccessLists(probe);
  if (!kept) {
    std::cout << "[   NOTE   ] this file system gives back lists made from the file's mode: "
                 "checked that no one else may use the files and the account may\n";
  }

  // --make-certificate: the authority's and the server's certificate, the key, and the settings
  // file that names them (made anew here, as --write-settings and --setup make it).
  const TCertificateFiles made = MakeCertificateFiles(folder / "fiscal-bridge.ini", "till");
  // The log, as LogFile makes it.
  ConfigureLog({false, folder / "service.log"});
  LogLine("a line");
  ConfigureLog({});
  // The job journal: its file and its lock.
  TJobJournal journal(folder / "journal", 1);
  journal.Open();
  // A file of the program's own written anew (the journal's rewrite): its temporary file, then
  // the file it became.
  const std::string rewritten = folder / "rewritten.txt";
  auto replacing =
      std::make_unique<TReplacingFile>(TReplacingFile::Create(rewritten, TFileAccess::Private));
  replacing->WriteAll("new");
  const std::string temporary = replacing->TemporaryPath();
  const std::string temporaryAccess = AccessOf(temporary);
  replacing->Commit();

  const struct {
    std::string Name;
    std::string Access;
  } files[] = {
      {made.Authority, AccessOf(made.Authority)},
      {made.Certificate, AccessOf(made.Certificate)},
      {made.Key, AccessOf(made.Key)},
      {folder / "fiscal-bridge.ini", AccessOf(folder / "fiscal-bridge.ini")},
      {folder / "service.log", AccessOf(folder / "service.log")},
      {journal.FileName(), AccessOf(journal.FileName())},
      {"the journal's lock", AccessOf(folder / "journal\\jobs.lock")},
      {temporary, temporaryAccess},
      {rewritten, AccessOf(rewritten)},
  };
  const std::string account = "(A;;FA;;;" + OwnAccount() + ")";
  for (const auto& file : files) {
    if (kept) {
      EXPECT_EQ(file.Access, expected) << file.Name;
    } else {
      EXPECT_FALSE(GrantsOthers(file.Access)) << file.Name << ": " << file.Access;
      EXPECT_NE(file.Access.find(account), std::string::npos) << file.Name << ": " << file.Access;
    }
  }
}

TEST(FileAccessWin32, TheInstallerGivesAnOlderInstallationsFilesTheListOfTheirOwn) {
  // Settings, local certificate and a certificate the settings name, as an older version left
  // them: made without a list of their own, so readable by the folder's users.
  const TReadableFolder folder;
  const std::string settings = folder / "fiscal-bridge.ini";
  const std::vector<std::string> own = {settings, folder / "fiscal-bridge.key",
                                        folder / "fiscal-bridge-ca.crt", folder / "till.crt"};
  const std::string other = folder / "receipt.txt";
  for (const std::string& file : {own[0], own[1], own[2], own[3], other}) {
    const HANDLE handle = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string text =
        file == settings ? "[Service]\r\nPort=8080\r\ncertificateFileName=till.crt\r\n" : "x";
    DWORD written = 0;
    WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(handle);
    ASSERT_TRUE(GrantsOthers(AccessOf(file))) << file << ": " << AccessOf(file);
  }

  WriteInstallerSettings(settings, ParseInstallerSettings({"--port", "8081"}));

  const std::string account = "(A;;FA;;;" + OwnAccount() + ")";
  for (const std::string& file : own) {
    EXPECT_FALSE(GrantsOthers(AccessOf(file))) << file << ": " << AccessOf(file);
    EXPECT_NE(AccessOf(file).find(account), std::string::npos) << file << ": " << AccessOf(file);
  }
  EXPECT_TRUE(GrantsOthers(AccessOf(other))) << "a file the settings do not name is left as it is";
}

TEST(FileAccessWin32, TheListHandedToTheSystemIsProtectedForThreeAccounts) {
  // What CreateFileW is given, read back from the descriptor itself: exact on every system.
  win32::TPrivateFileSecurity security;
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      security.Attributes()->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
      &sddl, nullptr));
  EXPECT_EQ(Narrow(sddl), PrivateAccess());
  LocalFree(sddl);
  EXPECT_EQ(security.Attributes()->bInheritHandle, FALSE);
}

TEST(FileAccessWin32, AFileMediumTakesWhatItsFolderGives) {
  const TReadableFolder folder;
  const std::string plain = folder / "plain.txt";
  CloseHandle(CreateFileW(Wide(plain).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::string receipt = folder / "receipt.txt";
  TReplacingFile file = TReplacingFile::Create(receipt);
  file.WriteAll("receipt");
  file.Commit();
  EXPECT_EQ(AccessOf(receipt), AccessOf(plain));
  EXPECT_NE(AccessOf(receipt), PrivateAccess());
}

}  // namespace
}  // namespace fb
