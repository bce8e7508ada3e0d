/*
 * Moves leave the source empty, so its destructor unloads nothing.
 */
#include "platform/DynamicLibrary.h"

#include <utility>

namespace fb {

TDynamicLibrary::TDynamicLibrary(TDynamicLibrary&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, nullptr)) {}

TDynamicLibrary& TDynamicLibrary::operator=(TDynamicLibrary&& AOther) noexcept {
  if (this != &AOther) {
    // The held library is unloaded first, so taking the other's handle does not leak it.
    Unload();
    FHandle = std::exchange(AOther.FHandle, nullptr);
  }
  return *this;
}

TDynamicLibrary::~TDynamicLibrary() {
  Unload();
}

bool TDynamicLibrary::Load(const std::string& AName) {
  std::string reason;
  return Load(AName, reason);
}

}  // namespace fb
