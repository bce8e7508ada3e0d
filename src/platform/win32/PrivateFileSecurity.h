#pragma once

// The access list of the program's own files on Windows (TFileAccess::Private).

#include <windows.h>

#include <string>

namespace fb::win32 {

/// The access list, as SDDL, that the program's own files are created with: protected (nothing
/// inherited from the folder, such as Program Files' "Users: read"), full access for SYSTEM, the
/// Administrators and the account running the program (left out when that is SYSTEM, as under the
/// service). Raises EOSError when the account cannot be read.
std::wstring PrivateFileSddl();

/// A security descriptor with that access list, to hand to CreateFileW, so that the file never
/// exists with another.
class TPrivateFileSecurity {
 public:
  /// Raises EOSError when the descriptor cannot be made.
  TPrivateFileSecurity();
  ~TPrivateFileSecurity();
  TPrivateFileSecurity(const TPrivateFileSecurity&) = delete;
  TPrivateFileSecurity& operator=(const TPrivateFileSecurity&) = delete;

  /// The attributes for CreateFileW and CreateDirectoryW (handles not inherited).
  SECURITY_ATTRIBUTES* Attributes() { return &FAttributes; }

  /// Sets the access list on the existing file APath; the system's error code.
  DWORD ApplyTo(const std::wstring& APath) const;

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  SECURITY_ATTRIBUTES FAttributes{};
};

}  // namespace fb::win32
