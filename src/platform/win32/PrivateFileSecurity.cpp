#include "platform/win32/PrivateFileSecurity.h"

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "platform/win32/WideText.h"

#include <sddl.h>

#include <utility>
#include <vector>

namespace fb::win32 {

namespace {

// Raises EOSError with the system's reason, which GetLastError still gives to a caller that
// catches it (CreateFileW's callers report it as they report CreateFileW's own).
[[noreturn]] void Raise(const std::string& AWhat) {
  const DWORD error = GetLastError();
  std::string message = AWhat + ": " + SysErrorMessage(int(error));
  SetLastError(error);
  throw EOSError(std::move(message));
}

// The SID of the account the process runs as, in its string form ("S-1-5-18" for SYSTEM).
std::wstring ProcessAccountSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    Raise("Could not read the process's account");
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  const bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  SetLastError(error);
  if (!read)
    Raise("Could not read the process's account");
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    Raise("Could not read the process's account");
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

std::wstring PrivateFileSddl() {
  std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
  const std::wstring account = ProcessAccountSid();
  if (account != L"S-1-5-18")
    sddl += L"(A;;FA;;;" + account + L")";
  return sddl;
}

TPrivateFileSecurity::TPrivateFileSecurity() {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          PrivateFileSddl().c_str(), SDDL_REVISION_1, &FDescriptor, nullptr)) {
    Raise("Could not make the access list of the program's files");
  }
  FAttributes.nLength = sizeof FAttributes;
  FAttributes.lpSecurityDescriptor = FDescriptor;
  FAttributes.bInheritHandle = FALSE;
}

DWORD TPrivateFileSecurity::ApplyTo(const std::wstring& APath) const {
  // The descriptor set as it stands, its protection included, through a handle: nothing is
  // merged in from the folder.
  const HANDLE file = CreateFileW(APath.c_str(), WRITE_DAC | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError();
  const DWORD error =
      SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              FDescriptor)
          ? ERROR_SUCCESS
          : GetLastError();
  CloseHandle(file);
  return error;
}

TPrivateFileSecurity::~TPrivateFileSecurity() {
  LocalFree(FDescriptor);
}

}  // namespace fb::win32
