#pragma once

#include "platform/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fb {

/// A file that was to be created exists already.
FB_DECLARE_ERROR(EFileExists, EFCreateError);
/// A file that TConfinedFolder refuses because it has more than one hard link: its other names may
/// lie anywhere.
FB_DECLARE_ERROR(EHardLinkedFile, EError);

/// The reason in the error of a file operation on a name that is there but is no regular file nor
/// folder (a FIFO, a device): such a name is never opened.
inline constexpr std::string_view kNotARegularFile = "Not a regular file";

/// True when APath names a regular file (links followed).
bool FileExists(const std::string& APath);

/// True when APath names a folder (links followed).
bool FolderExists(const std::string& APath);

/// True when APath names something that is there but is no regular file: a folder, a FIFO, a
/// device (links followed).
bool NonRegularFileExists(const std::string& APath);

/// Creates every missing folder of APath, level by level (mode 0755 on POSIX); true when the folder
/// exists at the end.
bool ForceDirectories(const std::string& APath);

/// Deletes a file; false when that fails or the file is read-only (the read-only attribute, or on
/// POSIX no write permission bit).
bool RemoveFile(const std::string& APath);

/// Whose a file that the program creates is. Private: one of the program's own (settings,
/// certificates and key, log, journal); on Windows it is created with a protected access list of
/// its own, full access for SYSTEM, the Administrators and the account running the program, and
/// nothing from its folder (Program Files lets every user read). Inherited: a file for others (a
/// client's file medium), which takes what its folder gives. On POSIX the mode decides instead
/// (TNewFileAccess, the replaced file's own, or 0640 for TAppendFile).
enum class TFileAccess { Inherited, Private };

/// Who may read a file that CreateNewFile makes, on POSIX (the mode, less the umask); on Windows
/// such a file is always one of the program's own (TFileAccess::Private), whatever is chosen.
enum class TNewFileAccess {
  Everyone,       // 0644
  OwnerAndGroup,  // 0640
  OwnerOnly,      // 0600
};

/// Creates the file APath holding ABytes, never replacing a file already there. Raises
/// EFileExists when APath exists, EFCreateError when it cannot be created and EInOutError when it
/// cannot be written, in which case no file is left.
void CreateNewFile(const std::string& APath, std::string_view ABytes, TNewFileAccess AAccess);

/// Gives an existing file of the program's own the access it is created with today
/// (TFileAccess::Private): on Windows the protected access list replaces what the file had, such
/// as Program Files' "Users: read" that an older version's files inherited; on POSIX the mode set
/// when the file was made stays. Raises EInOutError when the list cannot be set.
void MakeFilePrivate(const std::string& APath);

/// A file held without sharing: no other holder can open it until it is closed. Only regular files
/// are opened: a folder, a FIFO or a device fails at once, without being opened.
class TExclusiveFile {
 public:
  /// Creates or empties APath for writing, a new file with AAccess; raises EFCreateError.
  static TExclusiveFile Create(const std::string& APath,
                               TFileAccess AAccess = TFileAccess::Inherited);
  /// Opens APath for reading; raises EFOpenError.
  static TExclusiveFile OpenRead(const std::string& APath);

  TExclusiveFile(TExclusiveFile&& AOther) noexcept;
  TExclusiveFile& operator=(TExclusiveFile&& AOther) noexcept;
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;
  ~TExclusiveFile();

  /// Writes all of ABytes; raises EInOutError.
  void WriteAll(std::string_view ABytes);
  /// Reads the whole file; raises EInOutError.
  std::string ReadAll();
  /// The file's size in bytes now; raises EInOutError.
  uint64_t Size() const;
  /// Reads up to ASize bytes into ABuffer from where the last read ended (the start after the file
  /// was opened); the number of bytes read, 0 at the end. Raises EInOutError.
  size_t Read(char* ABuffer, size_t ASize);
  /// Closes the file and gives up the hold on it.
  void Close();

 private:
  friend class TConfinedFolder;
  // A descriptor, or a Windows handle; -1 (INVALID_HANDLE_VALUE there too) when closed.
  explicit TExclusiveFile(intptr_t AHandle) : FHandle(AHandle) {}
  // Moves to the start of the file; raises EInOutError.
  void Rewind();
  intptr_t FHandle = -1;
};

/// How the temporary files of TReplacingFile are named: a leading "." and this ending, so that no
/// program watching a folder for jobs takes one for a job.
inline constexpr std::string_view kTemporaryFilePrefix = ".fb-";
inline constexpr std::string_view kTemporaryFileSuffix = ".tmp";

/// True when a file name (without folder) is one that TReplacingFile gives its temporary files.
bool IsTemporaryFileName(std::string_view AName);

/// A fresh name (without folder) for a temporary file: the prefix, 16 random hexadecimal digits
/// and the ending.
std::string NewTemporaryFileName();

/// A file written whole or not at all: the content goes to a temporary file in the same folder,
/// which Commit flushes to disk and renames over the name. Until then, and after any failure, the
/// name holds its old content (or nothing); a replacement that is not committed removes its
/// temporary file. A name that is a symbolic link keeps the link: its target is replaced. An
/// existing file that another program holds (flock on POSIX, open without sharing on Windows) or
/// that is read-only is not replaced, and it is held while the new content is written, as
/// TExclusiveFile holds it. Failures raise EFCreateError "Cannot create file "<full name>".
/// <reason>", so that the message always names the file.
class TReplacingFile {
 public:
  /// Begins to replace APath: checks the file and creates the temporary file beside it, with
  /// AAccess (the new content takes it with it on Windows). Leftover temporary files in that
  /// folder that no one holds any more (a crash mid-write) are removed.
  static TReplacingFile Create(const std::string& APath,
                               TFileAccess AAccess = TFileAccess::Inherited);

  TReplacingFile(TReplacingFile&& AOther) noexcept;
  TReplacingFile& operator=(TReplacingFile&& AOther) noexcept;
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;
  /// Without Commit: removes the temporary file; the name keeps what it held.
  ~TReplacingFile();

  /// Writes all of ABytes to the temporary file.
  void WriteAll(std::string_view ABytes);
  /// Flushes the content to disk and puts it in place of the name in one step; the temporary
  /// file is gone afterwards, whether that worked or not.
  void Commit();
  /// The name being replaced, as given.
  const std::string& Name() const { return FName; }
  /// The temporary file being written; empty once committed or given up.
  /// For extension: no caller in this program; the tests read it.
  const std::string& TemporaryPath() const { return FTemporary; }

 private:
  friend class TConfinedFolder;
  TReplacingFile() = default;
  [[noreturn]] void Fail(const std::string& AReason);
  void Discard() noexcept;

  std::string FName;       // as given, for messages
  std::string FTarget;     // the file replaced: the name, or the end of its chain of links
  std::string FTemporary;  // beside FTarget
  // The temporary file and, on POSIX, the hold on the existing file; -1 when closed.
  intptr_t FHandle = -1;
  intptr_t FHold = -1;
  // Made by TConfinedFolder: the folder of FTarget and FTemporary, which are renamed and deleted
  // through it by their last names alone; -1 otherwise.
  intptr_t FFolder = -1;
};

/// What a name stands for, links followed.
enum class TEntryKind { Missing, File, Other };

/// A folder whose files are reached only through it. Each name is resolved beneath the folder's
/// own handle and checked on the handle that is then used, so that links that stay inside work
/// and a link that leads out fails, also one swapped in between a check and the use (Linux:
/// openat2 with RESOLVE_BENEATH; Windows: the final path of each opened handle). A file with more
/// than one hard link is refused with EHardLinkedFile: its other names may lie outside. Names are
/// paths as the operating system reads them (absolute, or from the current folder).
class TConfinedFolder {
 public:
  /// Opens the folder AFolder; raises EFOpenError.
  static TConfinedFolder Open(const std::string& AFolder);

  TConfinedFolder(TConfinedFolder&& AOther) noexcept;
  TConfinedFolder& operator=(TConfinedFolder&& AOther) noexcept;
  TConfinedFolder(const TConfinedFolder&) = delete;
  TConfinedFolder& operator=(const TConfinedFolder&) = delete;
  ~TConfinedFolder();

  /// The folder's real path (RealPath).
  const std::string& Path() const { return FPath; }
  /// True when APath leads inside the folder now (RealPath).
  bool Holds(const std::string& APath) const;
  /// What APath stands for; Missing also when it leads outside.
  TEntryKind Kind(const std::string& APath) const;
  /// Creates every missing folder of APath inside the folder, as ForceDirectories does.
  bool ForceDirectories(const std::string& APath) const;
  /// Deletes the file APath (a link itself, not its target) as RemoveFile does; raises
  /// EHardLinkedFile.
  bool RemoveFile(const std::string& APath) const;
  /// Opens APath for reading as TExclusiveFile::OpenRead does; raises EFOpenError and
  /// EHardLinkedFile.
  TExclusiveFile OpenRead(const std::string& APath) const;
  /// Begins to replace APath as TReplacingFile::Create does, all inside the folder; raises
  /// EFCreateError and EHardLinkedFile.
  TReplacingFile Replace(const std::string& APath) const;

 private:
  TConfinedFolder(intptr_t AHandle, std::string APath)
      : FHandle(AHandle), FPath(std::move(APath)) {}
  // APath's way from the folder when it lies inside (its real path, or with AFollowLast false the
  // real path of its folder and its last name as given); nothing otherwise.
  std::optional<std::string> Inside(const std::string& APath, bool AFollowLast = true) const;
  // The reason given for a name that leads outside.
  std::string OutsideReason() const;

  intptr_t FHandle = -1;  // a descriptor, or a Windows handle
  std::string FPath;
};

}  // namespace fb
