/*
 * Loads a library by name through LoadLibraryW, looks its symbols up and frees it again; FHandle
 * is null whenever nothing is loaded.
 */
#include "platform/DynamicLibrary.h"

#include <utility>

#include "platform/SysError.h"
#include "platform/win32/WideText.h"

namespace fb {

bool TDynamicLibrary::Load(const std::string& AName, std::string& AReason) {
  // A library loaded before is freed first, so a failed load leaves nothing loaded.
  Unload();
  if (AName.empty()) {
    AReason = "no library name";
    return false;
  }
  FHandle = LoadLibraryW(win32::Wide(AName).c_str());
  if (FHandle == nullptr)
    AReason = SysErrorMessage(int(GetLastError()));
  return FHandle != nullptr;
}

void* TDynamicLibrary::Symbol(const char* AName) const {
  if (FHandle == nullptr || AName == nullptr)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(FHandle), AName));
}

void TDynamicLibrary::Unload() {
  if (FHandle != nullptr)
    FreeLibrary(static_cast<HMODULE>(std::exchange(FHandle, nullptr)));
}

}  // namespace fb
