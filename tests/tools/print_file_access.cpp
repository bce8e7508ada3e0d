// print-file-access: prints the access list (DACL) of each file named, as SDDL, one line each, as
// Windows reads it back; for checking by hand or from a script what an installation's files
// allow. "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-...)" is a protected list (P) giving full
// access (FA) to SYSTEM, the Administrators and one account. Exit code 1 when a list cannot be
// read, with the reason on standard error.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* AText) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, AText, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size_t(size) : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, AText, -1, text.data(), size, nullptr, nullptr);
  if (!text.empty())
    text.pop_back();
  return text;
}

bool PrintAccess(const wchar_t* APath) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(APath, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "%s: the access list cannot be read (error %lu)\n", Utf8(APath).c_str(),
                 static_cast<unsigned long>(error));
    return false;
  }
  wchar_t* sddl = nullptr;
  const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr);
  LocalFree(descriptor);
  if (!converted) {
    std::fprintf(stderr, "%s: the access list cannot be written as SDDL (error %lu)\n",
                 Utf8(APath).c_str(), static_cast<unsigned long>(GetLastError()));
    return false;
  }
  std::printf("%s\n", Utf8(sddl).c_str());
  LocalFree(sddl);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: print-file-access FILE...\n");
    return 2;
  }
  bool all = true;
  for (int i = 1; i < argc; ++i)
    all = PrintAccess(argv[i]) && all;
  return all ? 0 : 1;
}
