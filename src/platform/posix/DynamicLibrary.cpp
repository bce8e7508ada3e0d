#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace fb {

bool TDynamicLibrary::Load(const std::string& AName) {
  Unload();
  // dlopen would hand back the program itself for an empty name; loading nothing must fail.
  if (AName.empty())
    return false;
  FHandle = dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
  return FHandle != nullptr;
}

void* TDynamicLibrary::Symbol(const char* AName) const {
  if (FHandle == nullptr || AName == nullptr)
    return nullptr;
  return dlsym(FHandle, AName);
}

void TDynamicLibrary::Unload() {
  if (FHandle != nullptr)
    dlclose(std::exchange(FHandle, nullptr));
}

}  // namespace fb
