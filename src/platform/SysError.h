#pragma once

#include <string>

namespace fb {

/// The operating system's text for an error code (errno).
std::string SysErrorMessage(int AErrorCode);

}  // namespace fb
