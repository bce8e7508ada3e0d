#include "platform/SysError.h"

#include <cstring>

namespace fb {

std::string SysErrorMessage(int AErrorCode) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  return strerror_r(AErrorCode, buffer, sizeof(buffer));
}

}  // namespace fb
