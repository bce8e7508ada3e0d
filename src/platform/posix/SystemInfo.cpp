#include "platform/SystemInfo.h"

#include <limits.h>
#include <unistd.h>

namespace fb {

std::string ComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0)
    return {};
  return std::string(buffer);  // up to the first zero; the last byte always stays zero
}

}  // namespace fb
