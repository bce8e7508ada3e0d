// The worker threads' begin and end hooks.

#include "server/WorkerHooks.h"

#include "platform/ComponentModel.h"

namespace fb {

void TIdComThreadWithTask::AfterExecute() {
  TThreadWithTask::AfterExecute();
  ComUninitialize();
}

void TIdComThreadWithTask::BeforeExecute() {
  ComInitialize();
  TThreadWithTask::BeforeExecute();
}

void TIdComSchedulerOfThread::InitComponent() {
  TSchedulerOfThread::InitComponent();
  SetThreadClass([] { return std::make_unique<TIdComThreadWithTask>(); });
}

}  // namespace fb
