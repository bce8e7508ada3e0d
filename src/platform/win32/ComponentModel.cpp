#include "platform/ComponentModel.h"

#include <objbase.h>

namespace fb {

namespace {

// CoUninitialize must match a CoInitialize that succeeded (S_OK or S_FALSE) on the same thread.
thread_local bool GComInitialized = false;

}  // namespace

void ComponentModelInitialize() noexcept {
  GComInitialized = SUCCEEDED(CoInitialize(nullptr));
}

void ComponentModelUninitialize() noexcept {
  if (GComInitialized)
    CoUninitialize();
  GComInitialized = false;
}

}  // namespace fb
