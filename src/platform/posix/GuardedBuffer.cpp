/*
 * Maps whole pages for the buffer plus one more, makes that last page inaccessible, and places the
 * data so it ends right against it, so any access past the end faults. The destructor unmaps
 * everything at once.
 */
#include "platform/GuardedBuffer.h"

#include "platform/Errors.h"
#include "platform/SysError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace fb {

TGuardedBuffer::TGuardedBuffer(size_t ASize) : FSize(ASize) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t dataPages = (ASize + page - 1) / page;
  // With 4096-byte pages, 5000 bytes take two data pages, mapping 12288 bytes.
  FMappingSize = (dataPages + 1) * page;
  void* mapping =
      ::mmap(nullptr, FMappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    throw EOSError("Could not map a guarded buffer: " + SysErrorMessage(errno));
  FMapping = mapping;
  char* guard = static_cast<char*>(mapping) + dataPages * page;
  if (::mprotect(guard, page, PROT_NONE) != 0) {
    // Saved first because munmap may change errno.
    const int error = errno;
    ::munmap(FMapping, FMappingSize);
    throw EOSError("Could not guard a buffer: " + SysErrorMessage(error));
  }
  FData = guard - ASize;
}

TGuardedBuffer::~TGuardedBuffer() {
  ::munmap(FMapping, FMappingSize);
}

}  // namespace fb
