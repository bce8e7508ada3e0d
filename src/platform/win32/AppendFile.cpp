#include "platform/AppendFile.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "platform/win32/PrivateFileSecurity.h"
#include "platform/win32/WideText.h"

namespace fb {

namespace {

HANDLE AsHandle(intptr_t AHandle) {
  return reinterpret_cast<HANDLE>(AHandle);
}

// Writes all of ABytes to AHandle: one call unless the system takes less.
bool WriteAll(HANDLE AHandle, std::string_view ABytes) noexcept {
  while (!ABytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AHandle, ABytes.data(), chunk, &written, nullptr) || written == 0)
      return false;
    ABytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool TAppendFile::Open(const std::string& AFileName, std::string& AReason) {
  Close();
  // Append access alone makes every write land at the end. Readers may open the file meanwhile;
  // the rotation renames it only after closing it, which Windows requires.
  // A file made here is one of the program's own (the log, the journal), with the private access
  // list from the start; one that exists keeps its own.
  HANDLE handle = INVALID_HANDLE_VALUE;
  try {
    win32::TPrivateFileSecurity security;
    handle = CreateFileW(win32::Wide(AFileName).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security.Attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } catch (const EOSError& AError) {
    AReason = AError.what();
    return false;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    AReason = SysErrorMessage(int(GetLastError()));
    return false;
  }
  LARGE_INTEGER size{};
  // A device ("NUL", "CON") is no file to rotate.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    AReason = "not a regular file";
    return false;
  }
  FHandle = reinterpret_cast<intptr_t>(handle);
  FSize = uint64_t(size.QuadPart);
  return true;
}

bool TAppendFile::Append(std::string_view ABytes) noexcept {
  if (FHandle == -1)
    return false;
  FSize += ABytes.size();
  return WriteAll(AsHandle(FHandle), ABytes);
}

bool TAppendFile::Sync() noexcept {
  return FHandle != -1 && FlushFileBuffers(AsHandle(FHandle)) != 0;
}

void TAppendFile::Close() noexcept {
  if (FHandle != -1)
    CloseHandle(AsHandle(FHandle));
  FHandle = -1;
  FSize = 0;
}

bool RenameReplacing(const std::string& AFrom, const std::string& ATo) noexcept {
  try {
    return MoveFileExW(win32::Wide(AFrom).c_str(), win32::Wide(ATo).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
  } catch (...) {
    return false;  // no memory for the wide names
  }
}

void WriteStandardError(std::string_view ABytes) noexcept {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    WriteAll(handle, ABytes);
}

}  // namespace fb
