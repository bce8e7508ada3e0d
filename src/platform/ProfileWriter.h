#pragma once

// A new settings (INI) file, written once in the form that the platform's reader takes.

#include "platform/Errors.h"

#include <string>
#include <string_view>

namespace fb {

/// A file that was to be created exists already.
FB_DECLARE_ERROR(EFileExists, EFCreateError);

/// Creates the profile file APath holding AText (UTF-8 lines ending in "\n"), never replacing a
/// file already there: on POSIX the text as it is, readable and writable by the owner and
/// readable by the group only (mode 0640, less the umask); on Windows UTF-16 with a byte order
/// mark and "\r\n" line ends, which the system's profile reader takes in any ANSI code page.
/// Raises EFileExists when APath exists, EFCreateError when it cannot be created and EInOutError
/// when it cannot be written, in which case no file is left.
void CreateProfileFile(const std::string& APath, std::string_view AText);

}  // namespace fb
