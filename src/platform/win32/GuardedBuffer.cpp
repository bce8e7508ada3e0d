/*
 * Commits whole pages plus one no-access page after them, and places the data so it ends right at
 * that page, so any access past its end faults.
 */
#include "platform/GuardedBuffer.h"

#include "platform/Errors.h"
#include "platform/SysError.h"

#include <windows.h>

namespace fb {

TGuardedBuffer::TGuardedBuffer(size_t ASize) : FSize(ASize) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  // With 4096-byte pages and ASize 5000 there are two data pages, a 12288-byte mapping, the guard
  // at offset 8192 and FData at offset 3192.
  const size_t dataPages = (ASize + page - 1) / page;
  FMappingSize = (dataPages + 1) * page;
  FMapping = VirtualAlloc(nullptr, FMappingSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (FMapping == nullptr)
    throw EOSError("Could not map a guarded buffer: " + SysErrorMessage(int(GetLastError())));
  char* guard = static_cast<char*>(FMapping) + dataPages * page;
  DWORD previous = 0;
  if (!VirtualProtect(guard, page, PAGE_NOACCESS, &previous)) {
    const DWORD error = GetLastError();
    // Freed here because no destructor runs when the constructor throws.
    VirtualFree(FMapping, 0, MEM_RELEASE);
    throw EOSError("Could not guard a buffer: " + SysErrorMessage(int(error)));
  }
  FData = guard - ASize;
}

TGuardedBuffer::~TGuardedBuffer() {
  VirtualFree(FMapping, 0, MEM_RELEASE);
}

}  // namespace fb
