#include "platform/ExecutableImage.h"

#include "platform/Paths.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace fb {

namespace {

// Enough for the headers of any image that a linker writes.
constexpr DWORD kHeaderBytes = 64 * 1024;

// The first bytes of a file, shared with every other reader and the loader; empty when it cannot
// be opened.
std::string ReadFileStart(const std::wstring& APath) {
  const HANDLE file = CreateFileW(APath.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  std::string bytes(kHeaderBytes, '\0');
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), kHeaderBytes, &read, nullptr))
    read = 0;
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

// A folder that a Win32 call answers into a buffer; empty when the call fails.
template <class TCall>
std::string SystemFolder(TCall ACall) {
  return win32::Narrow(win32::GrowingBuffer(
      [&](wchar_t* ABuffer, DWORD ASize) { return DWORD(ACall(ABuffer, UINT(ASize))); }));
}

// True when Windows itself is 64-bit: always for a 64-bit program, under WOW64 for a 32-bit one.
bool WindowsIs64Bit() {
#if defined(_WIN64)
  return true;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The folders of PATH, in order, without quotes and empty entries.
std::vector<std::string> PathFolders() {
  const std::wstring path = win32::GrowingBuffer([](wchar_t* ABuffer, DWORD ASize) {
    return GetEnvironmentVariableW(L"PATH", ABuffer, ASize);
  });
  std::vector<std::string> folders;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos)
      end = path.size();
    std::wstring folder = path.substr(start, end - start);
    std::erase(folder, L'"');
    if (!folder.empty())
      folders.push_back(win32::Narrow(folder));
    start = end + 1;
  }
  return folders;
}

// How each host that can run here looks a bare name up, the program's own width first: the
// program's folder (where the hosts lie), the system folder of the host's width, the Windows
// folder, the current folder (the hosts run in the service's), then PATH. A 32-bit program sees
// System32 redirected to SysWOW64, so the 64-bit system folder is read through "Sysnative".
std::vector<TLibrarySearch> HostSearches() {
  const std::string program = ExtractFilePath(ExecutablePath());
  const std::string windows = SystemFolder(GetWindowsDirectoryW);
  const std::string current = CurrentDirectory();
  const std::vector<std::string> path = PathFolders();
  const auto search = [&](TImageMachine AMachine, const std::string& ASystem) {
    TLibrarySearch result{AMachine, {program, ASystem, windows, current}};
    result.Folders.insert(result.Folders.end(), path.begin(), path.end());
    return result;
  };
  const bool program64 = ProgramImageMachine() == TImageMachine::X64;
  std::vector<TLibrarySearch> searches;
  if (!WindowsIs64Bit()) {
    searches.push_back(search(TImageMachine::X86, SystemFolder(GetSystemDirectoryW)));
    return searches;
  }
  const std::string native =
      program64 ? SystemFolder(GetSystemDirectoryW) : windows + "\\Sysnative";
  const std::string wow64 = SystemFolder(GetSystemWow64DirectoryW);
  searches.push_back(search(TImageMachine::X64, native));
  searches.push_back(search(TImageMachine::X86, wow64));
  if (!program64)
    std::swap(searches[0], searches[1]);
  return searches;
}

}  // namespace

TImageMachine LibraryImageMachine(const std::string& AName) {
  if (AName.empty())
    return TImageMachine::Unknown;
  if (HasSeparator(AName, kWindowsSeparators) || AName.find('/') != std::string::npos)
    return PeImageMachine(ReadFileStart(win32::Wide(AName)));
  return BareLibraryMachine(AName, HostSearches(), [](const std::string& APath) {
    return ReadFileStart(win32::Wide(APath));
  });
}
TImageMachine ProgramImageMachine() {
#if defined(_WIN64)
  return TImageMachine::X64;
#else
  return TImageMachine::X86;
#endif
}

std::string_view ExecutableSuffix() {
  return ".exe";
}

}  // namespace fb
