// The worker threads' begin and end hooks.

#pragma once

#include "http/Scheduler.h"

namespace fb {

/// A worker thread on which COM is initialised before each connection's work and uninitialised
/// after it.
class TComponentModelWorker : public TThreadWithTask {
 public:
  /// The inherited end hook, then COM is uninitialised.
  void AfterExecute() override;
  /// COM is initialised (the result is not tested), then the inherited begin hook.
  void BeforeExecute() override;
};

/// The listener's scheduler whose workers initialise COM.
class TComponentModelScheduler : public TSchedulerOfThread {
 public:
  /// The inherited initialisation, then TComponentModelWorker as the thread class.
  void InitComponent() override;
};

}  // namespace fb
