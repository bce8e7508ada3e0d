/*
 * Clears only the FSize bytes asked for, never the page past them.
 */
#include "platform/GuardedBuffer.h"

#include <cstring>

namespace fb {

void TGuardedBuffer::Clear() noexcept {
  std::memset(FData, 0, FSize);
}

}  // namespace fb
