#pragma once

#include <string>

namespace fb {

/// The computer's network name.
std::string ComputerName();

}  // namespace fb
