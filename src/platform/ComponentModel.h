#pragma once

namespace fb {

/// Prepares the calling thread for COM (the worker thread's begin hook).
void ComponentModelInitialize() noexcept;
/// Releases the calling thread's COM state (the worker thread's end hook).
void ComponentModelUninitialize() noexcept;

/// COM prepared on the calling thread for the object's life, as on the service's workers.
class TComponentModelScope {
 public:
  TComponentModelScope() noexcept { ComponentModelInitialize(); }
  ~TComponentModelScope() { ComponentModelUninitialize(); }
  TComponentModelScope(const TComponentModelScope&) = delete;
  TComponentModelScope& operator=(const TComponentModelScope&) = delete;
};

}  // namespace fb
