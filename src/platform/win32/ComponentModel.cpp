#include "platform/ComponentModel.h"

#include <objbase.h>

namespace fb {

namespace {

// CoUninitialize must match a CoInitialize that succeeded (S_OK or S_FALSE) on the same thread.
thread_local bool GComInitialized = false;

}  // namespace

void ComInitialize() noexcept {
  GComInitialized = SUCCEEDED(CoInitialize(nullptr));
}

void ComUninitialize() noexcept {
  if (GComInitialized)
    CoUninitialize();
  GComInitialized = false;
}

}  // namespace fb
