/*
 * Drives TSchedulerOfThread with test doubles: a queue-backed work source, a worker class that
 * logs its hooks, and a latch that keeps work busy. The fixture installs the logging worker class
 * before each test. Its destructor opens the latch and then waits for all workers, so that no
 * piece of work is left blocked. Together the tests pin down the hooks running around each piece
 * of work even when it throws, one worker per piece in flight plus one spare waiting per source,
 * spares ending after the idle time, StopWaiting, running again, and reusing workers for short
 * work.
 */
#include "http/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace fb {
namespace {

using namespace std::chrono_literals;

/// Records, per thread, the order of hook calls and work.
struct TTrace {
  std::mutex Lock;
  // Events from every worker go into one vector under Lock, and readers take the same lock before
  // they group the events by thread id.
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

/// Work that the test puts in, for the workers that wait here: each piece to one of them.
class TQueueSource : public TWorkSource {
 public:
  void Put(TWork AWork) {
    std::lock_guard lock(FLock);
    FQueue.push_back(std::move(AWork));
    FChanged.notify_one();
  }
  // Stop is checked before the queue, so a stopped source answers Stopped even when work is still
  // queued. A timeout with nothing to do answers IdleTimeOver, which lets the scheduler decide
  // whether the waiting worker ends.
  TWaitEnd WaitForWork(std::chrono::milliseconds AIdleTime, TWork& AWork) noexcept override {
    std::unique_lock lock(FLock);
    if (!FChanged.wait_for(lock, AIdleTime, [this] { return FStopped || !FQueue.empty(); }))
      return TWaitEnd::IdleTimeOver;
    if (FStopped)
      return TWaitEnd::Stopped;
    AWork = std::move(FQueue.front());
    FQueue.pop_front();
    return TWaitEnd::Work;
  }
  void Stop() noexcept override {
    std::lock_guard lock(FLock);
    FStopped = true;
    // notify_all, not notify_one, because every worker waiting on this source must see the stop.
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TWork> FQueue;
  bool FStopped = false;
};

/// Holds work until the test lets it go, and counts what is inside.
class TLatch {
 public:
  // The count and the thread id are recorded, and waiters are told, before this thread blocks.
  // That lets WaitInside return while all the work is still held.
  void Enter() {
    std::unique_lock lock(FLock);
    ++FInside;
    FThreads.insert(std::this_thread::get_id());
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
  }
  bool WaitInside(int ACount) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, 10s, [&] { return FInside >= ACount; });
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  // Counts distinct threads that entered, so six entries from six ids prove each piece ran on its
  // own worker.
  size_t Threads() {
    std::lock_guard lock(FLock);
    return FThreads.size();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FInside = 0;
  bool FOpen = false;
  std::set<std::thread::id> FThreads;
};

class TSchedulerTest : public ::testing::Test {
 protected:
  TSchedulerTest() {
    FScheduler.InitComponent();
    FScheduler.SetThreadClass([this] { return std::make_unique<TTracingThread>(FTrace); });
  }
  ~TSchedulerTest() override {
    // The latch is opened first: WaitForAll would otherwise never return while a worker sits in
    // Enter.
    FLatch.Open();
    FScheduler.WaitForAll();
  }

  // Waits until ACondition holds; false after a few seconds.
  template <class TCondition>
  static bool Eventually(TCondition ACondition) {
    // 500 polls 10 ms apart give about five seconds, and the condition is checked once more after
    // the last sleep.
    for (int i = 0; i < 500; ++i) {
      if (ACondition())
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return ACondition();
  }

  TTrace FTrace;
  TLatch FLatch;
  std::shared_ptr<TQueueSource> FSource = std::make_shared<TQueueSource>();
  TSchedulerOfThread FScheduler;
};

TEST_F(TSchedulerTest, HooksRunAroundEveryPieceOfWorkOnItsThreadAlsoAfterAnError) {
  FScheduler.Run({FSource});
  ASSERT_TRUE(Eventually([&] { return FScheduler.IdleCount() == 1; }));
  std::promise<void> first;
  FSource->Put([&] {
    FTrace.Add('W');
    first.set_value();
    throw std::runtime_error("work failed");
  });
  first.get_future().get();
  // The worker that took it stays alive, beside the one started to wait in its place.
  ASSERT_TRUE(Eventually([&] { return FScheduler.IdleCount() == 2; }));
  std::promise<void> second;
  FSource->Put([&] {
    FTrace.Add('W');
    second.set_value();
  });
  second.get_future().get();
  FScheduler.WaitForAll();
  std::lock_guard lock(FTrace.Lock);
  std::map<std::thread::id, std::string> perThread;
  for (const auto& [thread, what] : FTrace.Events) {
    EXPECT_NE(thread, std::this_thread::get_id());
    perThread[thread] += what;
  }
  std::string all;
  for (const auto& [thread, events] : perThread) {
    // Each worker must show B, W, A per piece. Six events in total means two pieces, so the after
    // hook also ran for the piece that threw.
    EXPECT_EQ(events.size() % 3, 0u) << events;
    all += events;
  }
  EXPECT_EQ(all.size(), 6u);
  for (size_t i = 0; i < all.size(); i += 3)
    EXPECT_EQ(all.substr(i, 3), "BWA");
}

TEST_F(TSchedulerTest, WorkInFlightGetsOneWorkerEachAndOneMoreWaits) {
  constexpr int kWork = 6;
  FScheduler.Run({FSource});
  for (int i = 0; i < kWork; ++i)
    FSource->Put([this] { FLatch.Enter(); });
  ASSERT_TRUE(FLatch.WaitInside(kWork));
  // Six pieces blocked at once, each on a distinct thread, plus one spare still waiting at the
  // source makes 7 threads.
  EXPECT_EQ(FLatch.Threads(), static_cast<size_t>(kWork));
  EXPECT_TRUE(Eventually([&] { return FScheduler.IdleCount() == 1; }));
  EXPECT_EQ(FScheduler.ThreadCount(), static_cast<size_t>(kWork + 1));
  FLatch.Open();
  FScheduler.WaitForAll();
  EXPECT_EQ(FScheduler.ThreadCount(), 0u);
  EXPECT_EQ(FScheduler.IdleCount(), 0u);
}

TEST_F(TSchedulerTest, SpareWorkersEndAfterTheIdleTimeAndOneStaysAtEachSource) {
  auto other = std::make_shared<TQueueSource>();
  FScheduler.SetIdleTime(50ms);
  FScheduler.Run({FSource, other});
  for (int i = 0; i < 5; ++i)
    FSource->Put([this] { FLatch.Enter(); });
  for (int i = 0; i < 3; ++i)
    other->Put([this] { FLatch.Enter(); });
  ASSERT_TRUE(FLatch.WaitInside(8));
  // 5 + 3 blocked pieces plus one spare per source gives 10 threads. After opening, spares above
  // one per source end once the 50 ms idle time passes, leaving 2.
  EXPECT_EQ(FScheduler.ThreadCount(), 10u);
  FLatch.Open();
  EXPECT_TRUE(Eventually([&] { return FScheduler.ThreadCount() == 2; }));
  // Several idle times later the last worker of each source still waits, and takes work.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(FScheduler.ThreadCount(), 2u);
  EXPECT_EQ(FScheduler.IdleCount(), 2u);
  for (auto* source : {FSource.get(), other.get()}) {
    std::promise<void> done;
    source->Put([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }
}

TEST_F(TSchedulerTest, StopWaitingEndsWaitingWorkersAndLetsBusyOnesFinish) {
  FScheduler.Run({FSource});
  std::atomic<bool> finished{false};
  FSource->Put([&] {
    FLatch.Enter();
    finished = true;
  });
  ASSERT_TRUE(FLatch.WaitInside(1));
  ASSERT_TRUE(Eventually([&] { return FScheduler.IdleCount() == 1; }));
  FScheduler.StopWaiting();
  // StopWaiting ends only the waiting worker. The busy one stays (one thread left, none idle) and
  // its work is still unfinished until the latch opens.
  EXPECT_TRUE(Eventually([&] { return FScheduler.ThreadCount() == 1; }));
  EXPECT_EQ(FScheduler.IdleCount(), 0u);
  EXPECT_FALSE(finished.load());
  FLatch.Open();
  FScheduler.WaitForAll();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(FScheduler.ThreadCount(), 0u);
  // The scheduler runs again with new sources.
  auto again = std::make_shared<TQueueSource>();
  FScheduler.Run({again});
  std::promise<void> done;
  again->Put([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(TSchedulerTest, ManyShortPiecesOfWorkReuseFewWorkers) {
  FScheduler.Run({FSource});
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    FSource->Put([&] { ++done; });
    // After every tenth piece the test waits until all pieces so far are done, so workers are back
    // waiting and get reused. Fewer than 30 distinct threads across 200 pieces shows they were not
    // replaced each time.
    if (i % 10 == 9) {
      // Let the workers go back to waiting so that the next work can reuse them.
      ASSERT_TRUE(Eventually([&] { return done.load() == i + 1; }));
    }
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == 200; }));
  std::set<std::thread::id> threads;
  {
    std::lock_guard lock(FTrace.Lock);
    for (const auto& [thread, what] : FTrace.Events)
      threads.insert(thread);
  }
  EXPECT_LT(threads.size(), 30u);
}

}  // namespace
}  // namespace fb
