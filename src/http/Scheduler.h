#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fb {

/// One worker thread's hooks; they run on that thread around every piece of work it does.
class TThreadWithTask {
 public:
  virtual ~TThreadWithTask() = default;
  /// Runs before a connection's work begins.
  virtual void BeforeExecute() {}
  /// Runs after a connection's work has ended, also after an error.
  virtual void AfterExecute() {}
};

/// Where workers wait for their work, any number of them at once (for the listener: one
/// listening address, whose connections the workers take themselves).
class TWorkSource {
 public:
  using TWork = std::function<void()>;
  /// How a wait for work ended.
  enum class TWaitEnd { Work, IdleTimeOver, Stopped };

  virtual ~TWorkSource() = default;
  /// Waits until a piece of work comes (put into AWork), AIdleTime has passed, or the source is
  /// stopped; each piece goes to one waiting thread. Never raises.
  virtual TWaitEnd WaitForWork(std::chrono::milliseconds AIdleTime, TWork& AWork) noexcept = 0;
  /// Ends every wait in WaitForWork at once, now and later; from any thread.
  virtual void Stop() noexcept = 0;
};

/// The worker threads of the listener. Idle workers wait at the work sources themselves, and the
/// worker that takes a piece of work does it between its hooks, so work costs one thread
/// wake-up. At least one worker waits at each source; when a worker takes work and none is left
/// waiting there, a new one is started: there is no limit on workers. A spare worker ends once
/// it has waited the idle time, or, while work keeps coming, once more workers than one have
/// waited at its source for a whole idle time.
class TSchedulerOfThread {
 public:
  using TThreadClass = std::function<std::unique_ptr<TThreadWithTask>()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTime{5000};

  TSchedulerOfThread();
  /// Ends every worker, after waiting for the work under way.
  virtual ~TSchedulerOfThread();
  TSchedulerOfThread(const TSchedulerOfThread&) = delete;
  TSchedulerOfThread& operator=(const TSchedulerOfThread&) = delete;

  /// Sets the defaults; descendants override it to choose their thread class.
  virtual void InitComponent();
  /// Sets the class whose instance each new worker creates for its hooks.
  void SetThreadClass(TThreadClass AClass);
  /// The class whose instance each new worker creates.
  /// For extension: no caller in this program; the tests read it.
  TThreadClass ThreadClass() const;
  /// Sets how long a spare worker waits for work before it ends.
  /// For extension: no caller in this program; the default holds here, the tests shorten it.
  void SetIdleTime(std::chrono::milliseconds AIdleTime);

  /// Starts a waiting worker at each of ASources; raises when a thread cannot be started, after
  /// ending those that were.
  void Run(std::vector<std::shared_ptr<TWorkSource>> ASources);
  /// Stops every source: waiting workers end at once, busy ones when their work is done. Returns
  /// once no worker waits, having let the sources go.
  void StopWaiting();
  /// StopWaiting, then waits until every worker has ended.
  void WaitForAll();
  /// The workers alive now, busy or waiting.
  /// For extension: no caller in this program; the tests watch workers come and go through it.
  size_t ThreadCount() const;
  /// The workers waiting for work now.
  /// For extension: no caller in this program; the tests watch workers come and go through it.
  size_t IdleCount() const;

 private:
  // The workers of one source. Waiting counts a worker from its start until it takes work or
  // ends, so that two takers never both start a new worker.
  struct TSourceWorkers {
    std::shared_ptr<TWorkSource> Source;
    size_t Waiting = 0;
    // The fewest workers waiting since WindowStart; more than one through a whole idle time
    // means that the others were spare.
    size_t FewestWaiting = 0;
    std::chrono::steady_clock::time_point WindowStart;
    // Spare workers to end when they come back from their work.
    size_t SpareToEnd = 0;
  };

  void StartWorker(TSourceWorkers& ASource);
  void WorkerLoop(TSourceWorkers& ASource) noexcept;
  std::unique_ptr<TThreadWithTask> CreateHooks();
  // The choices of a worker under FLock, after a wait and after its work; true: it ends.
  bool AfterWait(TSourceWorkers& ASource, TWorkSource::TWaitEnd AEnd, bool& AReleaseMemory);
  bool AfterWork(TSourceWorkers& ASource);
  void NoteWaiting(TSourceWorkers& ASource);
  bool OnlyOneWaitingEach() const;
  // Takes the threads of the workers that have ended out of FThreads; FLock held.
  std::vector<std::thread> TakeFinished();

  mutable std::mutex FLock;
  std::condition_variable FWorkerEnded;
  std::vector<std::unique_ptr<TSourceWorkers>> FSources;
  size_t FAlive = 0;
  bool FStopping = false;
  // Work was done since the allocator last gave its free memory back.
  bool FWorkSinceRelease = false;
  std::chrono::milliseconds FIdleTime = kDefaultIdleTime;
  TThreadClass FThreadClass;
  std::map<std::thread::id, std::thread> FThreads;
  std::vector<std::thread::id> FFinished;
};

}  // namespace fb
