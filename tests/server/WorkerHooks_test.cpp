// The workers' hooks of the server: each worker thread with COM initialised.

#include "server/WorkerHooks.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(TComponentModelScheduler, InitComponentSetsComThreadClass) {
  TComponentModelScheduler scheduler;
  EXPECT_FALSE(scheduler.ThreadClass());
  scheduler.InitComponent();
  ASSERT_TRUE(scheduler.ThreadClass());
  const auto thread = scheduler.ThreadClass()();
  EXPECT_NE(dynamic_cast<TComponentModelWorker*>(thread.get()), nullptr);
  thread->BeforeExecute();
  thread->AfterExecute();
}

}  // namespace
}  // namespace fb
