#pragma once

#include <string>

namespace fb {

/// The operating system's text for an error code (errno; GetLastError on Windows).
std::string SysErrorMessage(int AErrorCode);

}  // namespace fb
