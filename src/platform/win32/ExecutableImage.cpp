#include "platform/ExecutableImage.h"

#include "platform/Paths.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <string>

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

// The file that LoadLibraryW would take for AName: a name with a folder as it stands, a bare one
// beside the program first, then along the search path; ".dll" is added to a name without an
// extension, as the loader adds it.
std::wstring FindLibrary(const std::wstring& AName) {
  if (AName.find_first_of(L"\\/:") != std::wstring::npos)
    return AName;
  const std::wstring besideProgram = win32::Wide(ExtractFilePath(ExecutablePath())) + AName;
  if (GetFileAttributesW(besideProgram.c_str()) != INVALID_FILE_ATTRIBUTES)
    return besideProgram;
  return win32::GrowingBuffer([&](wchar_t* ABuffer, DWORD ASize) {
    const DWORD length = SearchPathW(nullptr, AName.c_str(), L".dll", ASize, ABuffer, nullptr);
    // SearchPathW answers the size needed, terminator included, when the buffer is too small.
    return length > ASize ? ASize : length;
  });
}

}  // namespace

TImageMachine LibraryImageMachine(const std::string& AName) {
  if (AName.empty())
    return TImageMachine::Unknown;
  const std::wstring path = FindLibrary(win32::Wide(AName));
  if (path.empty())
    return TImageMachine::Unknown;
  return PeImageMachine(ReadFileStart(path));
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
