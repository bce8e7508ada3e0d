#include "http/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace fb {
namespace {

using namespace std::chrono_literals;

/// Records, per thread, the order of hook calls and tasks.
struct TTrace {
  std::mutex Lock;
  std::vector<std::pair<std::thread::id, char>> Events;
  void Add(char AWhat) {
    std::lock_guard lock(Lock);
    Events.emplace_back(std::this_thread::get_id(), AWhat);
  }
};

class TTracingThread : public TThreadWithTask {
 public:
  explicit TTracingThread(TTrace& ATrace) : FTrace(ATrace) {}
  void BeforeExecute() override { FTrace.Add('B'); }
  void AfterExecute() override { FTrace.Add('A'); }

 private:
  TTrace& FTrace;
};

class TSchedulerTest : public ::testing::Test {
 protected:
  TSchedulerTest() {
    FScheduler.InitComponent();
    FScheduler.SetThreadClass([this] { return std::make_unique<TTracingThread>(FTrace); });
  }

  // Waits until ACondition holds; false after a few seconds.
  template <class TCondition>
  static bool Eventually(TCondition ACondition) {
    for (int i = 0; i < 500; ++i) {
      if (ACondition())
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return ACondition();
  }

  TTrace FTrace;
  TSchedulerOfThread FScheduler;
};

TEST_F(TSchedulerTest, HooksRunAroundEveryTaskOnItsThreadAlsoAfterAnError) {
  std::promise<std::thread::id> ran;
  FScheduler.Schedule([&] {
    FTrace.Add('T');
    ran.set_value(std::this_thread::get_id());
    throw std::runtime_error("task failed");
  });
  const auto worker = ran.get_future().get();
  EXPECT_NE(worker, std::this_thread::get_id());
  ASSERT_TRUE(Eventually([&] { return FScheduler.IdleCount() == 1; }));
  FScheduler.Schedule([&] { FTrace.Add('T'); });
  FScheduler.WaitForAll();
  std::lock_guard lock(FTrace.Lock);
  std::string order;
  for (const auto& [thread, what] : FTrace.Events) {
    EXPECT_EQ(thread, worker);  // the idle worker took the second task
    order += what;
  }
  EXPECT_EQ(order, "BTABTA");
}

TEST_F(TSchedulerTest, TasksInFlightGetOneWorkerEach) {
  constexpr int kTasks = 6;
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kTasks; ++i) {
    FScheduler.Schedule([&] {
      std::unique_lock guard(lock);
      ++inside;
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    });
  }
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return inside == kTasks; }));
    EXPECT_EQ(threads.size(), static_cast<size_t>(kTasks));
    EXPECT_EQ(FScheduler.ThreadCount(), static_cast<size_t>(kTasks));
    release = true;
    changed.notify_all();
  }
  FScheduler.WaitForAll();
  EXPECT_EQ(FScheduler.ThreadCount(), 0u);
}

TEST_F(TSchedulerTest, IdleWorkerEndsAfterIdleTime) {
  FScheduler.SetIdleTime(50ms);
  std::promise<void> ran;
  FScheduler.Schedule([&] { ran.set_value(); });
  ran.get_future().get();
  EXPECT_TRUE(Eventually([&] { return FScheduler.ThreadCount() == 0; }));
  // A later task starts a new worker.
  std::promise<void> again;
  FScheduler.Schedule([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(TSchedulerTest, WaitForAllWaitsForRunningTasksAndEndsIdleWorkers) {
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    FScheduler.Schedule([&] {
      std::this_thread::sleep_for(100ms);
      ++finished;
    });
  }
  FScheduler.WaitForAll();
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(FScheduler.ThreadCount(), 0u);
}

TEST_F(TSchedulerTest, ManyShortTasksReuseFewWorkers) {
  std::atomic<int> done{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) {
    FScheduler.Schedule([&] {
      {
        std::lock_guard guard(lock);
        threads.insert(std::this_thread::get_id());
      }
      ++done;
    });
    if (i % 10 == 9) {
      // Let the workers go idle so that the next tasks can reuse them.
      ASSERT_TRUE(Eventually([&] { return done.load() == i + 1; }));
    }
  }
  FScheduler.WaitForAll();
  EXPECT_EQ(done.load(), 200);
  EXPECT_LT(threads.size(), 100u);
}

}  // namespace
}  // namespace fb
