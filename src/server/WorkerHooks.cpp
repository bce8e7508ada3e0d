// The worker threads' begin and end hooks.

#include "server/WorkerHooks.h"

#include "platform/ComponentModel.h"

namespace fb {

void TComponentModelWorker::AfterExecute() {
  // Uninitialises COM after the inherited end hook, the reverse of BeforeExecute's order, so COM
  // is available during both inherited hooks.
  TThreadWithTask::AfterExecute();
  ComponentModelUninitialize();
}

void TComponentModelWorker::BeforeExecute() {
  ComponentModelInitialize();
  TThreadWithTask::BeforeExecute();
}

void TComponentModelScheduler::InitComponent() {
  TSchedulerOfThread::InitComponent();
  // From now on, every worker this scheduler creates is a TComponentModelWorker.
  SetThreadClass([] { return std::make_unique<TComponentModelWorker>(); });
}

}  // namespace fb
