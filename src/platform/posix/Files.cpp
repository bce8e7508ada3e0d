#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/ScopeExit.h"
#include "platform/SysError.h"
#include "platform/Text.h"

namespace fb {

namespace {

bool IsFolder(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why APath cannot be opened as a file without opening it: a folder, a FIFO or a device is never
// opened (a FIFO would block the open, a device may act on it); empty when it is a regular file
// or not there.
std::string NotAFileReason(const std::string& APath) {
  struct stat info {};
  if (stat(APath.c_str(), &info) != 0 || S_ISREG(info.st_mode))
    return {};
  return S_ISDIR(info.st_mode) ? SysErrorMessage(EISDIR) : std::string(kNotARegularFile);
}

// Gives up the hold on a file and closes its handle. The hold ends here, not with the last copy
// of the descriptor: a printer host being started has a copy of every descriptor until it runs
// its program, and would meanwhile keep the hold, so that another writer of this service would
// find the file held by the service itself.
void ReleaseAndClose(int AHandle) noexcept {
  flock(AHandle, LOCK_UN);
  close(AHandle);
}

// Takes an exclusive hold on AHandle, opened with AFlags and O_NONBLOCK, when it is a regular
// file; returns it, or closes it and returns -1 with the reason in AReason.
int HoldOpened(int AHandle, int AFlags, std::string& AReason);

// Opens APath, a regular file, and takes an exclusive hold on it; returns the handle, or -1 with
// the reason in AReason.
int OpenExclusive(const std::string& APath, int AFlags, std::string& AReason) {
  AReason = NotAFileReason(APath);
  if (!AReason.empty())
    return -1;
  // A FIFO put there since the look above neither blocks the open (O_NONBLOCK) nor passes fstat.
  const int handle = open(APath.c_str(), AFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (handle < 0) {
    AReason = SysErrorMessage(errno);
    return -1;
  }
  return HoldOpened(handle, AFlags, AReason);
}

int HoldOpened(int AHandle, int AFlags, std::string& AReason) {
  const int handle = AHandle;
  struct stat info {};
  // The first and last branches read alike, and differ in the call whose error they report.
  // NOLINTNEXTLINE(bugprone-branch-clone)
  if (fstat(handle, &info) != 0) {
    AReason = SysErrorMessage(errno);
  } else if (S_ISDIR(info.st_mode)) {
    AReason = SysErrorMessage(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    AReason = kNotARegularFile;
  } else if (fcntl(handle, F_SETFL, AFlags & ~O_NONBLOCK) != 0 ||
             flock(handle, LOCK_EX | LOCK_NB) != 0) {
    AReason = SysErrorMessage(errno);
  }
  if (!AReason.empty()) {
    close(handle);
    return -1;
  }
  return handle;
}

}  // namespace

bool FileExists(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& APath) {
  return IsFolder(APath);
}

bool NonRegularFileExists(const std::string& APath) {
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool ForceDirectories(const std::string& APath) {
  if (APath.empty())
    return false;
  if (IsFolder(APath))
    return true;
  // Create each level in turn; a level that exists already (or appears meanwhile) is fine.
  for (size_t slash = APath.find('/', 1);; slash = APath.find('/', slash + 1)) {
    const std::string level = APath.substr(0, slash);
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
    if (slash == std::string::npos)
      break;
  }
  return IsFolder(APath);
}

bool RemoveFile(const std::string& APath) {
  struct stat info {};
  // A file without any write permission bit is read-only and stays, as it would on Windows.
  if (stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return false;
  }
  return unlink(APath.c_str()) == 0;
}

TExclusiveFile TExclusiveFile::Create(const std::string& APath, TFileAccess) {
  // No O_TRUNC: the file is emptied only once the hold is ours, so another holder keeps its data.
  std::string reason;
  const int handle = OpenExclusive(APath, O_WRONLY | O_CREAT, reason);
  if (handle >= 0 && ftruncate(handle, 0) != 0) {
    reason = SysErrorMessage(errno);
    ReleaseAndClose(handle);
  }
  if (!reason.empty())
    throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

TExclusiveFile TExclusiveFile::OpenRead(const std::string& APath) {
  std::string reason;
  const int handle = OpenExclusive(APath, O_RDONLY, reason);
  if (handle < 0)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(APath), reason));
  return TExclusiveFile(handle);
}

void TExclusiveFile::WriteAll(std::string_view ABytes) {
  while (!ABytes.empty()) {
    const ssize_t written = write(static_cast<int>(FHandle), ABytes.data(), ABytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw EInOutError(SysErrorMessage(errno));
    }
    ABytes.remove_prefix(static_cast<size_t>(written));
  }
}

void TExclusiveFile::Rewind() {
  if (lseek(static_cast<int>(FHandle), 0, SEEK_SET) < 0)
    throw EInOutError(SysErrorMessage(errno));
}

uint64_t TExclusiveFile::Size() const {
  struct stat info {};
  if (fstat(static_cast<int>(FHandle), &info) != 0)
    throw EInOutError(SysErrorMessage(errno));
  return static_cast<uint64_t>(info.st_size);
}

size_t TExclusiveFile::Read(char* ABuffer, size_t ASize) {
  for (;;) {
    const ssize_t count = read(static_cast<int>(FHandle), ABuffer, ASize);
    if (count >= 0)
      return static_cast<size_t>(count);
    if (errno != EINTR)
      throw EInOutError(SysErrorMessage(errno));
  }
}

void TExclusiveFile::Close() {
  if (FHandle >= 0)
    ReleaseAndClose(static_cast<int>(std::exchange(FHandle, -1)));
}

namespace {

// As many links as the kernel follows on one path before it gives up with ELOOP.
constexpr int kMaxLinksInChain = 40;

// The file that APath ends in: APath itself, or where its chain of symbolic links leads (which
// need not exist yet). Empty with the reason in AReason when the chain cannot be followed.
std::string LinkTarget(const std::string& APath, std::string& AReason) {
  std::string path = APath;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
      return path;
    if (links == kMaxLinksInChain) {
      AReason = SysErrorMessage(ELOOP);
      return {};
    }
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
      AReason = SysErrorMessage(length < 0 ? errno : ENAMETOOLONG);
      return {};
    }
    target.resize(static_cast<size_t>(length));
    // A relative target counts from the link's own folder.
    if (target.empty() || target.front() == '/')
      path = std::move(target);
    else
      path = ExtractFilePath(path).append(target);
  }
}

// The last name of a path, for the calls made relative to its folder.
const char* LastName(const std::string& APath) {
  return APath.c_str() + APath.rfind('/') + 1;  // npos + 1 is 0
}

// The folder that a file name lies in, for opening it: "." for a bare name.
std::string FolderOf(const std::string& APath) {
  const std::string folder = ExtractFilePath(APath);
  return folder.empty() ? std::string(".") : folder;
}

// A temporary file this old that no one holds is left over: one being written is held from a
// moment after its creation, and this keeps that moment safe.
constexpr time_t kStaleSeconds = 60;

// Removes the temporary files in the folder AFolder (a descriptor) that no one holds: what a
// process killed while it wrote left behind. One being written is held with flock and stays.
void RemoveStaleTemporaryFiles(int AFolder) noexcept {
  const int listing = dup(AFolder);
  if (listing < 0)
    return;
  DIR* const folder = fdopendir(listing);
  if (folder == nullptr) {
    close(listing);
    return;
  }
  const TScopeExit closeFolder([folder] { closedir(folder); });
  rewinddir(folder);  // the position is shared with AFolder
  while (const dirent* entry = readdir(folder)) {
    if (!IsTemporaryFileName(entry->d_name))
      continue;
    const int handle =
        openat(AFolder, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (handle < 0)
      continue;
    struct stat info {};
    // Unlinked while the hold is ours, so that no writer can take it up in between.
    if (fstat(handle, &info) == 0 && S_ISREG(info.st_mode) &&
        time(nullptr) - info.st_mtime >= kStaleSeconds && flock(handle, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(AFolder, entry->d_name, 0);
    }
    close(handle);
  }
}

void RemoveStaleTemporaryFiles(const std::string& AFolder) noexcept {
  const int folder = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    RemoveStaleTemporaryFiles(folder);
    close(folder);
  }
}

// Flushes a folder's entries to disk, so that a rename in it outlives a power cut.
void SyncFolder(const std::string& AFolder) noexcept {
  const int handle = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) {
    fsync(handle);
    close(handle);
  }
}

}  // namespace

namespace {

// Gives the new content AHandle the permissions, owner and group of the file it replaces; the
// reason when that fails, empty otherwise.
std::string TakeOverOwnership(intptr_t AHandle, const struct stat& AExisting) {
  if (fchmod(static_cast<int>(AHandle), AExisting.st_mode & 07777) != 0)
    return SysErrorMessage(errno);
  // Owner and group stay where the service may set them (root, or a member of the group);
  // elsewhere the file becomes the service's own, as a file it created would be. Only a file
  // whose owner differs asks: a sandboxed service may not change owners at all.
  struct stat created {};
  if (fstat(static_cast<int>(AHandle), &created) == 0 &&
      (created.st_uid != AExisting.st_uid || created.st_gid != AExisting.st_gid)) {
    [[maybe_unused]] const int ignored =
        fchown(static_cast<int>(AHandle), AExisting.st_uid, AExisting.st_gid);
  }
  return {};
}

}  // namespace

TReplacingFile TReplacingFile::Create(const std::string& APath, TFileAccess) {
  TReplacingFile file;
  file.FName = APath;
  std::string reason = NotAFileReason(APath);
  if (!reason.empty())
    file.Fail(reason);
  file.FTarget = LinkTarget(APath, reason);
  if (file.FTarget.empty())
    file.Fail(reason);
  const std::string folder = FolderOf(file.FTarget);
  RemoveStaleTemporaryFiles(folder);

  // The existing file: not replaced when it is read-only or another program holds it, and held
  // from here on, so that no other writer of this service meets it half replaced either.
  struct stat existing {};
  const bool exists = stat(file.FTarget.c_str(), &existing) == 0;
  if (exists) {
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      file.Fail(SysErrorMessage(EACCES));
    file.FHold = OpenExclusive(file.FTarget, O_WRONLY, reason);
    if (file.FHold < 0)
      file.Fail(reason);
  }

  for (int attempt = 0; file.FHandle < 0; ++attempt) {
    file.FTemporary = ExtractFilePath(file.FTarget) + NewTemporaryFileName();
    // The new file takes the old one's permissions (the umask does not cut them).
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0666;
    const int handle =
        open(file.FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (handle < 0) {
      const int error = errno;
      file.FTemporary.clear();
      if (error == EEXIST && attempt < 8)
        continue;
      file.Fail(SysErrorMessage(error));
    }
    file.FHandle = handle;
  }
  if (flock(static_cast<int>(file.FHandle), LOCK_EX | LOCK_NB) != 0)
    file.Fail(SysErrorMessage(errno));
  if (exists) {
    const std::string refused = TakeOverOwnership(file.FHandle, existing);
    if (!refused.empty())
      file.Fail(refused);
  }
  return file;
}

void TReplacingFile::WriteAll(std::string_view ABytes) {
  while (!ABytes.empty()) {
    const ssize_t written = write(static_cast<int>(FHandle), ABytes.data(), ABytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      Fail(SysErrorMessage(errno));
    }
    ABytes.remove_prefix(static_cast<size_t>(written));
  }
}

void TReplacingFile::Commit() {
  // Flushed before the rename: otherwise a power cut could leave the name with an empty file.
  if (fsync(static_cast<int>(FHandle)) != 0)
    Fail(SysErrorMessage(errno));
  const int renamed = FFolder >= 0 ? renameat(static_cast<int>(FFolder), LastName(FTemporary),
                                              static_cast<int>(FFolder), LastName(FTarget))
                                   : rename(FTemporary.c_str(), FTarget.c_str());
  if (renamed != 0)
    Fail(SysErrorMessage(errno));
  FTemporary.clear();
  if (FFolder >= 0)
    fsync(static_cast<int>(FFolder));
  else
    SyncFolder(FolderOf(FTarget));
  Discard();
}

void TReplacingFile::Fail(const std::string& AReason) {
  Discard();
  throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(FName), AReason));
}

void TReplacingFile::Discard() noexcept {
  if (FHandle >= 0)
    ReleaseAndClose(static_cast<int>(std::exchange(FHandle, -1)));
  if (!FTemporary.empty()) {
    const std::string temporary = std::exchange(FTemporary, {});
    if (FFolder >= 0)
      unlinkat(static_cast<int>(FFolder), LastName(temporary), 0);
    else
      unlink(temporary.c_str());
  }
  // The old file is let go last: until the new content is in place, no one else opens it.
  if (FHold >= 0)
    ReleaseAndClose(static_cast<int>(std::exchange(FHold, -1)));
  if (FFolder >= 0)
    close(static_cast<int>(std::exchange(FFolder, -1)));
}

namespace {

// How often an open beneath a folder is tried again when a rename elsewhere on the way made the
// kernel give up (EAGAIN), as it does to rule out an escape through "..".
constexpr int kBeneathAttempts = 64;

// Opens ARelative (a path inside AFolder, "" for the folder itself) beneath the folder AFolder:
// every link on the way is followed only while it stays inside, and a way out fails with EXDEV.
// The descriptor, or -1 with errno set.
int OpenBeneath(int AFolder, const std::string& ARelative, int AFlags, mode_t AMode = 0) {
  open_how how{};
  // openat2 refuses flags that do not apply, as O_NOCTTY does not to O_PATH.
  how.flags = static_cast<uint64_t>(AFlags | O_CLOEXEC | ((AFlags & O_PATH) != 0 ? 0 : O_NOCTTY));
  how.mode = (AFlags & O_CREAT) != 0 ? AMode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* const name = ARelative.empty() ? "." : ARelative.c_str();
  for (int attempt = 1;; ++attempt) {
    // glibc 2.36 has no wrapper for openat2.
    const long handle = syscall(SYS_openat2, AFolder, name, &how, sizeof how);
    if (handle >= 0 || errno != EAGAIN || attempt == kBeneathAttempts)
      return static_cast<int>(handle);
  }
}

// A descriptor that closes itself.
class TDescriptor {
 public:
  explicit TDescriptor(int AHandle) : FHandle(AHandle) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (FHandle >= 0)
      close(FHandle);
  }
  int Get() const { return FHandle; }
  int Release() { return std::exchange(FHandle, -1); }

 private:
  int FHandle;
};

// The folder part of a path inside a confined folder ("" for a name at its top).
std::string RelativeFolder(const std::string& ARelative) {
  const size_t slash = ARelative.rfind('/');
  return slash == std::string::npos ? std::string() : ARelative.substr(0, slash);
}

[[noreturn]] void RaiseHardLinked(const std::string& APath) {
  throw EHardLinkedFile(
      Format("File \"%s\" has more than one hard link and is refused", ExpandFileName(APath)));
}

bool IsReadOnly(const struct stat& AInfo) {
  return (AInfo.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

TConfinedFolder TConfinedFolder::Open(const std::string& AFolder) {
  const std::string path = RealPath(AFolder);
  const int handle = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) {
    throw EFOpenError(
        Format("Cannot open folder \"%s\". %s", ExpandFileName(AFolder), SysErrorMessage(errno)));
  }
  return TConfinedFolder(handle, path);
}

TConfinedFolder::~TConfinedFolder() {
  if (FHandle >= 0)
    close(static_cast<int>(FHandle));
}

bool TConfinedFolder::Holds(const std::string& APath) const {
  return Inside(APath).has_value();
}

TEntryKind TConfinedFolder::Kind(const std::string& APath) const {
  const std::optional<std::string> relative = Inside(APath);
  if (!relative)
    return TEntryKind::Missing;
  const TDescriptor entry(OpenBeneath(static_cast<int>(FHandle), *relative, O_PATH));
  struct stat info {};
  if (entry.Get() < 0 || fstat(entry.Get(), &info) != 0)
    return TEntryKind::Missing;
  return S_ISREG(info.st_mode) ? TEntryKind::File : TEntryKind::Other;
}

bool TConfinedFolder::ForceDirectories(const std::string& APath) const {
  const std::optional<std::string> relative = Inside(APath);
  if (!relative)
    return false;
  // Each level is made in the folder above it, opened beneath this one: a level swapped for a link
  // meanwhile cannot carry the next one outside.
  for (size_t slash = relative->find('/');; slash = relative->find('/', slash + 1)) {
    const std::string level = relative->substr(0, slash);
    if (!level.empty()) {
      const std::string parent = RelativeFolder(level);
      const TDescriptor above(OpenBeneath(static_cast<int>(FHandle), parent, O_PATH | O_DIRECTORY));
      if (above.Get() < 0 || (mkdirat(above.Get(), LastName(level), 0755) != 0 && errno != EEXIST))
        return false;
    }
    if (slash == std::string::npos)
      break;
  }
  return TDescriptor(OpenBeneath(static_cast<int>(FHandle), *relative, O_PATH | O_DIRECTORY))
             .Get() >= 0;
}

bool TConfinedFolder::RemoveFile(const std::string& APath) const {
  const std::optional<std::string> file = Inside(APath, false);
  if (!file)
    return false;
  // What the name leads to decides, as for RemoveFile: read-only stays; and a file with other
  // names is refused.
  const TDescriptor entry(OpenBeneath(static_cast<int>(FHandle), *file, O_PATH));
  struct stat info {};
  if (entry.Get() >= 0 && fstat(entry.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (IsReadOnly(info))
      return false;
    if (info.st_nlink > 1)
      RaiseHardLinked(APath);
  }
  // The name itself goes, in its folder opened beneath this one.
  const TDescriptor folder(
      OpenBeneath(static_cast<int>(FHandle), RelativeFolder(*file), O_PATH | O_DIRECTORY));
  return folder.Get() >= 0 && unlinkat(folder.Get(), LastName(*file), 0) == 0;
}

TExclusiveFile TConfinedFolder::OpenRead(const std::string& APath) const {
  const auto fail = [&](const std::string& AReason) {
    return EFOpenError(Format("Cannot open file \"%s\". %s", ExpandFileName(APath), AReason));
  };
  const std::optional<std::string> relative = Inside(APath);
  if (!relative)
    throw fail(OutsideReason());
  const int opened = OpenBeneath(static_cast<int>(FHandle), *relative, O_RDONLY | O_NONBLOCK);
  if (opened < 0)
    throw fail(errno == EXDEV ? OutsideReason() : SysErrorMessage(errno));
  std::string reason;
  TExclusiveFile file(HoldOpened(opened, O_RDONLY, reason));
  if (!reason.empty())
    throw fail(reason);
  struct stat info {};
  if (fstat(static_cast<int>(file.FHandle), &info) != 0)
    throw fail(SysErrorMessage(errno));
  if (info.st_nlink > 1)
    RaiseHardLinked(APath);
  return file;
}

TReplacingFile TConfinedFolder::Replace(const std::string& APath) const {
  TReplacingFile file;
  file.FName = APath;
  // The end of the name's chain of links, which is what is replaced.
  const std::optional<std::string> target = Inside(APath);
  if (!target)
    file.Fail(OutsideReason());
  if (target->empty())
    file.Fail(SysErrorMessage(EISDIR));
  file.FTarget = (FPath == "/" ? FPath : FPath + "/") + *target;
  const int folder =
      OpenBeneath(static_cast<int>(FHandle), RelativeFolder(*target), O_RDONLY | O_DIRECTORY);
  if (folder < 0)
    file.Fail(errno == EXDEV ? OutsideReason() : SysErrorMessage(errno));
  file.FFolder = folder;
  RemoveStaleTemporaryFiles(folder);
  const char* const name = LastName(*target);

  // The existing file, looked at without following a link that appeared there since.
  struct stat existing {};
  const TDescriptor entry(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  const bool exists = entry.Get() >= 0;
  if (!exists && errno != ENOENT)
    file.Fail(SysErrorMessage(errno));
  if (exists) {
    if (fstat(entry.Get(), &existing) != 0)
      file.Fail(SysErrorMessage(errno));
    if (S_ISLNK(existing.st_mode))
      file.Fail(SysErrorMessage(ELOOP));
    if (S_ISDIR(existing.st_mode))
      file.Fail(SysErrorMessage(EISDIR));
    if (!S_ISREG(existing.st_mode))
      file.Fail(std::string(kNotARegularFile));
    if (existing.st_nlink > 1)
      RaiseHardLinked(APath);
    if (IsReadOnly(existing))
      file.Fail(SysErrorMessage(EACCES));
    std::string reason;
    const int held =
        openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    file.FHold = held < 0 ? -1 : HoldOpened(held, O_WRONLY, reason);
    if (held < 0)
      file.Fail(SysErrorMessage(errno));
    if (file.FHold < 0)
      file.Fail(reason);
  }

  for (int attempt = 0; file.FHandle < 0; ++attempt) {
    const std::string temporary = NewTemporaryFileName();
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0666;
    const int handle =
        openat(folder, temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (handle < 0) {
      if (errno == EEXIST && attempt < 8)
        continue;
      file.Fail(SysErrorMessage(errno));
    }
    file.FHandle = handle;
    file.FTemporary = ExtractFilePath(file.FTarget) + temporary;
  }
  if (flock(static_cast<int>(file.FHandle), LOCK_EX | LOCK_NB) != 0)
    file.Fail(SysErrorMessage(errno));
  if (exists) {
    const std::string refused = TakeOverOwnership(file.FHandle, existing);
    if (!refused.empty())
      file.Fail(refused);
  }
  return file;
}

void MakeFilePrivate(const std::string&) {
  // A file's mode is chosen when it is made (TNewFileAccess) and kept by every rewrite.
}

void CreateNewFile(const std::string& APath, std::string_view ABytes, TNewFileAccess AAccess) {
  const mode_t mode = AAccess == TNewFileAccess::OwnerOnly       ? 0600
                      : AAccess == TNewFileAccess::OwnerAndGroup ? 0640
                                                                 : 0644;
  // O_EXCL: a file that appeared since the caller looked is not replaced either.
  const int handle = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (handle < 0) {
    const int error = errno;
    if (error == EEXIST)
      throw EFileExists(Format("The file \"%s\" exists already", APath));
    throw EFCreateError(Format("Cannot create file \"%s\". %s", APath, SysErrorMessage(error)));
  }
  int error = 0;
  while (!ABytes.empty() && error == 0) {
    const ssize_t count = ::write(handle, ABytes.data(), ABytes.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      error = count < 0 ? errno : EIO;
    else
      ABytes.remove_prefix(size_t(count));
  }
  if (::close(handle) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    ::unlink(APath.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(error)));
  }
}

}  // namespace fb
