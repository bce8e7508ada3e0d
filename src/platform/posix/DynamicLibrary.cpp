#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace fb {

bool TDynamicLibrary::Load(const std::string& AName, std::string& AReason) {
  Unload();
  // dlopen would hand back the program itself for an empty name; loading nothing must fail.
  if (AName.empty()) {
    AReason = "no library name";
    return false;
  }
  FHandle = dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    // The text belongs to this thread until its next dl call.
    const char* reason = dlerror();
    AReason = reason != nullptr ? reason : "unknown error";
  }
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
