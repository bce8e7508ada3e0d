#pragma once

// How the work of a request learns that the listener has cut its connection (a stop, or the end
// of a stop's grace), so that it ends at the next point where it leaves nothing half done instead
// of running on while the stop waits for it.

#include "platform/Errors.h"

#include <atomic>

namespace fb {

/// Raised by the work of a request that ended early because its stop signal was raised; the
/// message says what was left undone. Such a request gets no answer: its connection is cut.
FB_DECLARE_ERROR(ERequestCut, EError);

/// The listener's word to the work of one request that its connection is cut. A copy follows the
/// same connection; a default one is never raised (a request made in-process).
class TStopSignal {
 public:
  TStopSignal() = default;
  /// Follows AFlag, the connection's own, which outlives the request and so every copy.
  explicit TStopSignal(const std::atomic<bool>& AFlag) : FFlag(&AFlag) {}

  /// True once the connection is cut; from any thread.
  bool Raised() const noexcept { return FFlag && FFlag->load(); }

 private:
  const std::atomic<bool>* FFlag = nullptr;
};

}  // namespace fb
