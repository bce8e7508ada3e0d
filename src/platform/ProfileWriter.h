#pragma once

// Settings (INI) files in the form that the platform's reader takes: a new file written once, and a
// key set in a file that may exist.

#include "platform/Errors.h"
#include "platform/Files.h"

#include <string>
#include <string_view>

namespace fb {

/// Creates the profile file APath holding AText (UTF-8 lines ending in "\n"), never replacing a
/// file already there: on POSIX the text as it is, readable and writable by the owner and
/// readable by the group only (mode 0640, less the umask); on Windows UTF-16 with a byte order
/// mark and "\r\n" line ends, which the system's profile reader takes in any ANSI code page.
/// Raises EFileExists when APath exists, EFCreateError when it cannot be created and EInOutError
/// when it cannot be written, in which case no file is left.
void CreateProfileFile(const std::string& APath, std::string_view AText);

/// Sets AKey of ASection to AValue in the profile file APath, section and key names taken without
/// regard to ASCII case: an existing key's value is replaced, a missing key is added at the end of
/// its section, a missing section at the end of the file, and a missing file is created as
/// CreateProfileFile does. Other lines stay as they are. On POSIX the file is replaced whole, as
/// TReplacingFile replaces a file: a read-only file is left as it is. Raises EFCreateError or
/// EInOutError.
void SetProfileString(const std::string& APath, std::string_view ASection, std::string_view AKey,
                      std::string_view AValue);

}  // namespace fb
