#include "platform/Memory.h"

#include <cstdlib>  // defines __GLIBC__ with the C library's other macros

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fb {

namespace {

#if defined(__GLIBC__)
// Blocks of this size and more get memory of their own, which goes back to the system when they
// are freed. By default the C library raises this threshold after each large block is freed, so
// that the next ones (a 10 MB medium) stay in pools that do not shrink while workers live.
constexpr int kOwnMemoryThreshold = 256 * 1024;
[[maybe_unused]] const bool kThresholdFixed = mallopt(M_MMAP_THRESHOLD, kOwnMemoryThreshold) == 1;
#endif

}  // namespace

void ReleaseFreeMemory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace fb
