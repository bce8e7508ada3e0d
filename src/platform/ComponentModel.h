#pragma once

namespace fb {

/// Prepares the calling thread for COM (the worker thread's begin hook).
void ComInitialize() noexcept;
/// Releases the calling thread's COM state (the worker thread's end hook).
void ComUninitialize() noexcept;

/// COM prepared on the calling thread for the object's life, as on the service's workers.
class TComThread {
 public:
  TComThread() noexcept { ComInitialize(); }
  ~TComThread() { ComUninitialize(); }
  TComThread(const TComThread&) = delete;
  TComThread& operator=(const TComThread&) = delete;
};

}  // namespace fb
