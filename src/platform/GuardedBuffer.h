// A buffer whose end is the end of accessible memory.

#pragma once

#include <cstddef>

namespace fb {

/// A zeroed buffer of a fixed size that ends where a page that cannot be touched begins: a write
/// past its end faults at once instead of overwriting what lies behind it. For buffers handed to
/// code that cannot be trusted to keep to their size.
class TGuardedBuffer {
 public:
  /// Maps the pages; raises EOSError when the system refuses them.
  explicit TGuardedBuffer(size_t ASize);
  ~TGuardedBuffer();
  TGuardedBuffer(const TGuardedBuffer&) = delete;
  TGuardedBuffer& operator=(const TGuardedBuffer&) = delete;

  /// The first byte.
  char* Data() const { return FData; }
  /// The size asked for.
  size_t Size() const { return FSize; }
  /// Sets every byte to zero.
  void Clear() noexcept;

 private:
  void* FMapping = nullptr;
  size_t FMappingSize = 0;
  char* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace fb
