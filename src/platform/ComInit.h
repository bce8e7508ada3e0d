#pragma once

namespace fb {

/// Prepares the calling thread for COM (the worker thread's begin hook).
void ComInitialize() noexcept;
/// Releases the calling thread's COM state (the worker thread's end hook).
void ComUninitialize() noexcept;

}  // namespace fb
