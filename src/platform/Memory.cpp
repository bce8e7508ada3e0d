#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ with the C library's other macros
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

// The sanitizers track every allocation through their own operator new; ours must not replace it.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define FB_LARGE_PAGES 1
#endif
#else
#define FB_LARGE_PAGES 1
#endif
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

#if defined(FB_LARGE_PAGES)
constexpr uintptr_t kLargePage = 2 * 1024 * 1024;

// Asks the system to back the whole large pages inside a fresh block with large pages. A 10 MB
// medium passes through several such blocks, and faulting them in page by page took most of its
// time; with large pages that is a few hundred faults fewer each.
void PreferLargePages(void* ABlock, size_t ASize) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(ABlock);
  const auto begin = (address + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (address + ASize) & ~(kLargePage - 1);
  if (begin < end)  // the page-aligned address as an offset into the block, not a made-up pointer
    madvise(static_cast<char*>(ABlock) + (begin - address), end - begin, MADV_HUGEPAGE);
}
#endif

}  // namespace

void ReleaseFreeMemory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace fb

#if defined(FB_LARGE_PAGES)
// Every large string and buffer of the program comes through here, as the standard allows a
// program to replace these two; the library's other forms of new call them.
void* operator new(std::size_t ASize) {
  for (;;) {
    if (void* block = std::malloc(ASize == 0 ? 1 : ASize)) {
      if (ASize >= 2 * fb::kLargePage)
        fb::PreferLargePages(block, ASize);
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr)
      throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t ASize) {
  return ::operator new(ASize);
}
#endif
