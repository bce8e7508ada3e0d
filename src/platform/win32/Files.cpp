#include "platform/Files.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/PrivateFileSecurity.h"
#include "platform/win32/WideText.h"

namespace fb {

namespace {

DWORD Attributes(const std::string& APath) {
  return GetFileAttributesW(win32::Wide(APath).c_str());
}

bool IsFolder(const std::string& APath) {
  const DWORD attributes = Attributes(APath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE AsHandle(intptr_t AHandle) {
  return reinterpret_cast<HANDLE>(AHandle);
}

// True when APath stands for a device or a pipe ("NUL", "COM1", "\\.\pipe\x"), which is never
// opened as a file.
bool IsDevice(const std::string& APath) {
  return win32::IsDevicePath(win32::Wide(ExpandFileName(APath)));
}

// Creates a file for the program's own use with the private access list, or one that takes its
// folder's (TFileAccess); CreateFileW's arguments otherwise. The access list is set as the file is
// made, so that it is never readable by others meanwhile.
HANDLE CreateWithAccess(const std::wstring& APath, DWORD AAccess, DWORD AShare, DWORD ACreation,
                        TFileAccess AFileAccess) {
  if (AFileAccess == TFileAccess::Inherited)
    return CreateFileW(APath.c_str(), AAccess, AShare, nullptr, ACreation, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  try {
    win32::TPrivateFileSecurity security;
    return CreateFileW(APath.c_str(), AAccess, AShare, security.Attributes(), ACreation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  } catch (const EOSError&) {
    // GetLastError tells why the access list could not be made.
    return INVALID_HANDLE_VALUE;
  }
}

// Opens APath, a file on disk, with share mode 0: while the handle lives, no one else can open the
// file, and a file that someone else has open cannot be opened here. Returns the handle, or
// INVALID_HANDLE_VALUE with the reason in AReason. A folder fails to open as a file by itself. A
// file created here gets AFileAccess.
intptr_t OpenExclusive(const std::string& APath, DWORD AAccess, DWORD ACreation,
                       std::string& AReason, TFileAccess AFileAccess = TFileAccess::Inherited) {
  const auto invalid = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (IsDevice(APath)) {
    AReason = kNotARegularFile;
    return invalid;
  }
  const HANDLE handle = CreateWithAccess(win32::Wide(APath), AAccess, 0, ACreation, AFileAccess);
  if (handle == INVALID_HANDLE_VALUE) {
    AReason = SysErrorMessage(int(GetLastError()));
    return invalid;
  }
  // A name that reached a device all the same (a console, a pipe) is let go at once.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    AReason = kNotARegularFile;
    return invalid;
  }
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

bool FileExists(const std::string& APath) {
  const DWORD attributes = Attributes(APath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         !IsDevice(APath);
}

bool FolderExists(const std::string& APath) {
  return IsFolder(APath);
}

bool NonRegularFileExists(const std::string& APath) {
  return IsDevice(APath) || IsFolder(APath);
}

bool ForceDirectories(const std::string& APath) {
  if (APath.empty())
    return false;
  if (IsFolder(APath))
    return true;
  // Each level in turn, from the first separator after the start; levels that cannot be created
  // (a drive "C:" or a share "\\server") are fine as long as the whole path exists at the end.
  for (size_t separator = APath.find_first_of("\\/", 1);;
       separator = APath.find_first_of("\\/", separator + 1)) {
    const std::string level = APath.substr(0, separator);
    if (!level.empty() && level.back() != ':' && !IsFolder(level))
      CreateDirectoryW(win32::Wide(level).c_str(), nullptr);
    if (separator == std::string::npos)
      break;
  }
  return IsFolder(APath);
}

bool RemoveFile(const std::string& APath) {
  // DeleteFileW itself refuses a read-only file; the check keeps the rule visible.
  const DWORD attributes = Attributes(APath);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  return DeleteFileW(win32::Wide(APath).c_str()) != 0;
}

TExclusiveFile TExclusiveFile::Create(const std::string& APath, TFileAccess AAccess) {
  std::string reason;
  const intptr_t handle = OpenExclusive(APath, GENERIC_WRITE, CREATE_ALWAYS, reason, AAccess);
  if (AsHandle(handle) == INVALID_HANDLE_VALUE)
    throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

TExclusiveFile TExclusiveFile::OpenRead(const std::string& APath) {
  std::string reason;
  const intptr_t handle = OpenExclusive(APath, GENERIC_READ, OPEN_EXISTING, reason);
  if (AsHandle(handle) == INVALID_HANDLE_VALUE)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

void TExclusiveFile::WriteAll(std::string_view ABytes) {
  while (!ABytes.empty()) {
    // WriteFile takes at most 4 GiB at once.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(FHandle), ABytes.data(), chunk, &written, nullptr))
      throw EInOutError(SysErrorMessage(int(GetLastError())));
    ABytes.remove_prefix(written);
  }
}

void TExclusiveFile::Rewind() {
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(AsHandle(FHandle), start, nullptr, FILE_BEGIN))
    throw EInOutError(SysErrorMessage(int(GetLastError())));
}

uint64_t TExclusiveFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(FHandle), &size))
    throw EInOutError(SysErrorMessage(int(GetLastError())));
  return static_cast<uint64_t>(size.QuadPart);
}

size_t TExclusiveFile::Read(char* ABuffer, size_t ASize) {
  // ReadFile takes at most 4 GiB at once.
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ASize, 1u << 30));
  DWORD count = 0;
  if (!ReadFile(AsHandle(FHandle), ABuffer, chunk, &count, nullptr))
    throw EInOutError(SysErrorMessage(int(GetLastError())));
  return count;
}

void TExclusiveFile::Close() {
  if (FHandle != -1)
    CloseHandle(AsHandle(std::exchange(FHandle, -1)));
}

namespace {

// The file that a symbolic link (or another name surrogate) leads to, as a full path; APath itself
// when it is no link or its target cannot be opened (a link to nothing is then replaced itself).
std::string LinkTarget(const std::string& APath) {
  const DWORD attributes = Attributes(APath);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return APath;
  const HANDLE handle = CreateFileW(win32::Wide(APath).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return APath;
  std::wstring target = win32::GrowingBuffer([handle](wchar_t* ABuffer, DWORD ASize) {
    return GetFinalPathNameByHandleW(handle, ABuffer, ASize, FILE_NAME_NORMALIZED);
  });
  CloseHandle(handle);
  if (target.empty())
    return APath;
  // "\\?\C:\x" becomes "C:\x", "\\?\UNC\server\share" becomes "\\server\share".
  if (target.starts_with(L"\\\\?\\UNC\\"))
    target = L"\\" + target.substr(7);
  else if (target.starts_with(L"\\\\?\\"))
    target = target.substr(4);
  return win32::Narrow(target);
}

// A temporary file this old (in 100 ns units) is left over: one being written is open without
// sharing, and this keeps safe the moment between its closing and its rename.
constexpr ULONGLONG kStaleTime = 60ull * 10000000ull;

ULONGLONG AsNumber(const FILETIME& ATime) {
  return (ULONGLONG(ATime.dwHighDateTime) << 32) | ATime.dwLowDateTime;
}

// Removes the temporary files in AFolder that no one holds: what a process killed while it wrote
// left behind. One being written is open without sharing, so its deletion fails and it stays.
void RemoveStaleTemporaryFiles(const std::string& AFolder) noexcept {
  try {
    WIN32_FIND_DATAW found{};
    const std::wstring folder = win32::Wide(AFolder);
    const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
      return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    do {
      const std::string name = win32::Narrow(found.cFileName);
      if (IsTemporaryFileName(name) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          AsNumber(now) - AsNumber(found.ftLastWriteTime) >= kStaleTime) {
        DeleteFileW((folder + found.cFileName).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  } catch (...) {
    // No memory for a name: the files stay for the next time.
  }
}

}  // namespace

namespace {

// The final path of an open file or folder as RealPath gives it (without "\\?\").
std::string FinalPathOf(HANDLE AHandle) {
  std::wstring path = win32::GrowingBuffer([AHandle](wchar_t* ABuffer, DWORD ASize) {
    return GetFinalPathNameByHandleW(AHandle, ABuffer, ASize,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (path.starts_with(L"\\\\?\\UNC\\"))
    path = L"\\" + path.substr(7);
  else if (path.starts_with(L"\\\\?\\"))
    path = path.substr(4);
  return win32::Narrow(path);
}

// The last name of a path.
std::string LastName(const std::string& APath) {
  const size_t separator = APath.find_last_of("\\/:");
  return separator == std::string::npos ? APath : APath.substr(separator + 1);
}

// Renames the open file AHandle (opened with DELETE access) to AName in the open folder AFolder,
// replacing a file there. The full name is given: a bare one would count from the current folder.
// While the folder is open without FILE_SHARE_DELETE neither it nor any folder above it can be
// renamed or removed, so that the name leads where the folder's handle was checked.
bool RenameByHandle(HANDLE AHandle, HANDLE AFolder, const std::string& AName) {
  std::wstring name;
  try {
    name = win32::Wide(FinalPathOf(AFolder));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (name.empty())
    return false;
  if (name.back() != L'\\')
    name += L'\\';
  name += win32::Wide(AName);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  return SetFileInformationByHandle(AHandle, FileRenameInfo, info, DWORD(buffer.size())) != 0;
}

}  // namespace

TReplacingFile TReplacingFile::Create(const std::string& APath, TFileAccess AAccess) {
  TReplacingFile file;
  file.FName = APath;
  if (IsDevice(APath))
    file.Fail(std::string(kNotARegularFile));
  if (IsFolder(APath))
    file.Fail(SysErrorMessage(ERROR_ACCESS_DENIED));
  file.FTarget = LinkTarget(APath);
  const std::string folder = ExtractFilePath(file.FTarget);
  RemoveStaleTemporaryFiles(folder);

  // The existing file: not replaced when it is read-only or another program has it open. The
  // rename at the end fails as well then; looking first spares writing the whole content.
  const DWORD attributes = Attributes(file.FTarget);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
      file.Fail(SysErrorMessage(ERROR_ACCESS_DENIED));
    std::string reason;
    const intptr_t held = OpenExclusive(file.FTarget, GENERIC_WRITE, OPEN_EXISTING, reason);
    if (AsHandle(held) == INVALID_HANDLE_VALUE)
      file.Fail(reason);
    CloseHandle(AsHandle(held));
  }

  for (int attempt = 0; file.FHandle == -1; ++attempt) {
    file.FTemporary = folder + NewTemporaryFileName();
    const HANDLE handle =
        CreateWithAccess(win32::Wide(file.FTemporary), GENERIC_WRITE, 0, CREATE_NEW, AAccess);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      file.FTemporary.clear();
      if (error == ERROR_FILE_EXISTS && attempt < 8)
        continue;
      file.Fail(SysErrorMessage(int(error)));
    }
    file.FHandle = reinterpret_cast<intptr_t>(handle);
  }
  return file;
}

void TReplacingFile::WriteAll(std::string_view ABytes) {
  while (!ABytes.empty()) {
    // WriteFile takes at most 4 GiB at once.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(FHandle), ABytes.data(), chunk, &written, nullptr))
      Fail(SysErrorMessage(int(GetLastError())));
    ABytes.remove_prefix(written);
  }
}

void TReplacingFile::Commit() {
  // Flushed before the rename: otherwise a power cut could leave the name with an empty file.
  if (!FlushFileBuffers(AsHandle(FHandle)))
    Fail(SysErrorMessage(int(GetLastError())));
  if (FFolder != -1) {
    // Renamed through its handle into the folder that was checked, by the last name alone.
    if (!RenameByHandle(AsHandle(FHandle), AsHandle(FFolder), LastName(FTarget)))
      Fail(SysErrorMessage(int(GetLastError())));
    FTemporary.clear();
    Discard();
    return;
  }
  // A file is renamed only once it is closed.
  CloseHandle(AsHandle(std::exchange(FHandle, -1)));
  // Write-through: the call returns once the rename is on disk.
  if (!MoveFileExW(win32::Wide(FTemporary).c_str(), win32::Wide(FTarget).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(SysErrorMessage(int(GetLastError())));
  }
  FTemporary.clear();
}

void TReplacingFile::Fail(const std::string& AReason) {
  Discard();
  throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(FName), AReason));
}

void TReplacingFile::Discard() noexcept {
  // A confined temporary file is deleted through its handle, never by its name again.
  if (FFolder != -1 && FHandle != -1 && !FTemporary.empty()) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(AsHandle(FHandle), FileDispositionInfo, &disposition,
                               sizeof disposition);
    FTemporary.clear();
  }
  if (FFolder != -1)
    CloseHandle(AsHandle(std::exchange(FFolder, -1)));
  if (FHandle != -1)
    CloseHandle(AsHandle(std::exchange(FHandle, -1)));
  if (!FTemporary.empty()) {
    try {
      DeleteFileW(win32::Wide(FTemporary).c_str());
    } catch (...) {
      // No memory for the wide name: a later replacement in this folder removes it.
    }
    FTemporary.clear();
  }
}

namespace {

// True when the open AHandle lies in AFolder (a real path), wherever its name led.
bool HandleWithin(HANDLE AHandle, const std::string& AFolder) {
  try {
    const std::string path = FinalPathOf(AHandle);
    return !path.empty() && PathWithin(path, AFolder);
  } catch (...) {
    return false;
  }
}

// A handle that closes itself.
class THandle {
 public:
  explicit THandle(HANDLE AHandle) : FHandle(AHandle) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() {
    if (FHandle != INVALID_HANDLE_VALUE)
      CloseHandle(FHandle);
  }
  HANDLE Get() const { return FHandle; }
  HANDLE Release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }

 private:
  HANDLE FHandle;
};

// Opens APath to look at it: folders too, links followed, shared with everyone.
HANDLE OpenToLook(const std::string& APath, DWORD AFlags = 0) {
  return CreateFileW(win32::Wide(APath).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | AFlags, nullptr);
}

[[noreturn]] void RaiseHardLinked(const std::string& APath) {
  throw EHardLinkedFile(
      Format("File \"%s\" has more than one hard link and is refused", ExpandFileName(APath)));
}

// The number of names of an open file; 0 when unknown.
DWORD LinkCount(HANDLE AHandle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(AHandle, &info) ? info.nNumberOfLinks : 0;
}

}  // namespace

TConfinedFolder TConfinedFolder::Open(const std::string& AFolder) {
  const std::string path = RealPath(AFolder);
  // Without FILE_SHARE_DELETE: the folder can be neither renamed nor removed while it is open.
  const HANDLE handle = CreateFileW(win32::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE || !IsFolder(path)) {
    const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_DIRECTORY;
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
    throw EFOpenError(Format("Cannot open folder \"%s\". %s", ExpandFileName(AFolder),
                             SysErrorMessage(int(error))));
  }
  return TConfinedFolder(reinterpret_cast<intptr_t>(handle), path);
}

TConfinedFolder::~TConfinedFolder() {
  if (FHandle != -1)
    CloseHandle(AsHandle(FHandle));
}

bool TConfinedFolder::Holds(const std::string& APath) const {
  return !IsDevice(APath) && Inside(APath).has_value();
}

TEntryKind TConfinedFolder::Kind(const std::string& APath) const {
  if (!Holds(APath))
    return TEntryKind::Missing;
  const THandle entry(OpenToLook(APath));
  BY_HANDLE_FILE_INFORMATION info{};
  if (entry.Get() == INVALID_HANDLE_VALUE || !HandleWithin(entry.Get(), FPath) ||
      !GetFileInformationByHandle(entry.Get(), &info)) {
    return TEntryKind::Missing;
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TEntryKind::Other
                                                                 : TEntryKind::File;
}

bool TConfinedFolder::ForceDirectories(const std::string& APath) const {
  const std::optional<std::string> relative = Inside(APath);
  if (!relative)
    return false;
  // Level by level, each checked where it lies before the next is made in it.
  std::string level = FPath;
  size_t start = 0;
  while (start <= relative->size()) {
    const size_t end = std::min(relative->find_first_of("\\/", start), relative->size());
    if (end > start) {
      if (!level.ends_with('\\'))
        level += '\\';
      level += relative->substr(start, end - start);
      CreateDirectoryW(win32::Wide(level).c_str(), nullptr);
      const THandle made(OpenToLook(level));
      if (made.Get() == INVALID_HANDLE_VALUE || !HandleWithin(made.Get(), FPath) ||
          !IsFolder(level)) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

bool TConfinedFolder::RemoveFile(const std::string& APath) const {
  if (IsDevice(APath) || !Inside(APath, false))
    return false;
  // The name itself (a link is deleted, not its target), checked and deleted through one handle.
  const THandle entry(CreateFileW(win32::Wide(APath).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (entry.Get() == INVALID_HANDLE_VALUE || !HandleWithin(entry.Get(), FPath) ||
      !GetFileInformationByHandle(entry.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return false;
  }
  if (info.nNumberOfLinks > 1)
    RaiseHardLinked(APath);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

TExclusiveFile TConfinedFolder::OpenRead(const std::string& APath) const {
  const auto fail = [&](const std::string& AReason) {
    return EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(APath), AReason));
  };
  if (!Holds(APath))
    throw fail(OutsideReason());
  std::string reason;
  TExclusiveFile file(OpenExclusive(APath, GENERIC_READ, OPEN_EXISTING, reason));
  if (!reason.empty())
    throw fail(reason);
  if (!HandleWithin(AsHandle(file.FHandle), FPath))
    throw fail(OutsideReason());
  if (LinkCount(AsHandle(file.FHandle)) > 1)
    RaiseHardLinked(APath);
  return file;
}

TReplacingFile TConfinedFolder::Replace(const std::string& APath) const {
  TReplacingFile file;
  file.FName = APath;
  if (IsDevice(APath))
    file.Fail(std::string(kNotARegularFile));
  if (IsFolder(APath))
    file.Fail(SysErrorMessage(ERROR_ACCESS_DENIED));
  file.FTarget = LinkTarget(APath);
  if (!Holds(file.FTarget))
    file.Fail(OutsideReason());
  // The target's folder, held (it can be neither renamed nor removed meanwhile) and checked: the
  // new content is renamed into it through this handle.
  const HANDLE folder =
      CreateFileW(win32::Wide(ExtractFilePath(file.FTarget)).c_str(),
                  FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    file.Fail(SysErrorMessage(int(GetLastError())));
  file.FFolder = reinterpret_cast<intptr_t>(folder);
  if (!HandleWithin(folder, FPath))
    file.Fail(OutsideReason());
  RemoveStaleTemporaryFiles(ExtractFilePath(file.FTarget));

  const DWORD attributes = Attributes(file.FTarget);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
      file.Fail(SysErrorMessage(ERROR_ACCESS_DENIED));
    std::string reason;
    const THandle held(AsHandle(OpenExclusive(file.FTarget, GENERIC_WRITE, OPEN_EXISTING, reason)));
    if (held.Get() == INVALID_HANDLE_VALUE)
      file.Fail(reason);
    if (!HandleWithin(held.Get(), FPath))
      file.Fail(OutsideReason());
    if (LinkCount(held.Get()) > 1)
      RaiseHardLinked(APath);
  }

  for (int attempt = 0; file.FHandle == -1; ++attempt) {
    const std::string temporary = ExtractFilePath(file.FTarget) + NewTemporaryFileName();
    const HANDLE handle = CreateFileW(win32::Wide(temporary).c_str(), GENERIC_WRITE | DELETE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS && attempt < 8)
        continue;
      file.Fail(SysErrorMessage(int(error)));
    }
    file.FHandle = reinterpret_cast<intptr_t>(handle);
    file.FTemporary = temporary;
  }
  // Made where the folder was checked: a junction swapped in meanwhile fails it here, and the
  // file is deleted through its handle.
  if (!HandleWithin(AsHandle(file.FHandle), FPath))
    file.Fail(OutsideReason());
  return file;
}

void MakeFilePrivate(const std::string& APath) {
  const DWORD error = win32::TPrivateFileSecurity().ApplyTo(win32::Wide(APath));
  if (error != ERROR_SUCCESS) {
    throw EInOutError(Format("Cannot set the access list of file \"%s\". %s", APath,
                             SysErrorMessage(int(error))));
  }
}

void CreateNewFile(const std::string& APath, std::string_view ABytes, TNewFileAccess) {
  // CREATE_NEW: a file that appeared since the caller looked is not replaced either. Only the
  // program's own files are made here: settings, certificates and their key.
  const std::wstring path = win32::Wide(APath);
  const HANDLE handle = CreateWithAccess(path, GENERIC_WRITE, 0, CREATE_NEW, TFileAccess::Private);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      throw EFileExists(Format("The file \"%s\" exists already", APath));
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", APath, SysErrorMessage(int(error))));
  }
  DWORD error = 0;
  while (!ABytes.empty() && error == 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, ABytes.data(), chunk, &written, nullptr) || written == 0)
      error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    else
      ABytes.remove_prefix(written);
  }
  if (!CloseHandle(handle) && error == 0)
    error = GetLastError();
  if (error != 0) {
    DeleteFileW(path.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(int(error))));
  }
}

}  // namespace fb
