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

/// One worker thread's hooks; they run on that thread around every task it runs.
class TThreadWithTask {
 public:
  virtual ~TThreadWithTask() = default;
  /// Runs before a connection's work begins.
  virtual void BeforeExecute() {}
  /// Runs after a connection's work has ended, also after an error.
  virtual void AfterExecute() {}
};

/// The worker threads of the listener: each task runs alone on a worker, an idle one if there is
/// one, else a new one. There is no limit on workers. A worker whose task has ended waits a short
/// idle time for another task and then ends: starting a thread for every connection would halve
/// the throughput.
class TSchedulerOfThread {
 public:
  using TThreadClass = std::function<std::unique_ptr<TThreadWithTask>()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTime{5000};

  TSchedulerOfThread();
  /// Ends every worker, after waiting for the running tasks.
  virtual ~TSchedulerOfThread();
  TSchedulerOfThread(const TSchedulerOfThread&) = delete;
  TSchedulerOfThread& operator=(const TSchedulerOfThread&) = delete;

  /// Sets the defaults; descendants override it to choose their thread class.
  virtual void InitComponent();
  /// Sets the class whose instance each new worker creates for its hooks.
  void SetThreadClass(TThreadClass AClass);
  /// The class whose instance each new worker creates.
  TThreadClass ThreadClass() const;
  /// Sets how long a worker waits for another task before it ends.
  void SetIdleTime(std::chrono::milliseconds AIdleTime);

  /// Runs ATask on an idle worker, or on a new one; raises when no thread can be started.
  void Schedule(std::function<void()> ATask);
  /// Waits until every running task has ended, and ends the idle workers.
  void WaitForAll();
  /// The workers alive now, busy or idle.
  size_t ThreadCount() const;
  /// The workers waiting for a task and not yet handed one.
  size_t IdleCount() const;

 private:
  // Where an idle worker waits for its next task; Schedule hands a task to the worker that
  // became idle last, which wakes only that worker and keeps the fewest threads busy.
  struct TIdleWorker {
    std::mutex Lock;
    std::condition_variable Woken;
    bool HasTask = false;
    // Empty when the worker is to end.
    std::function<void()> Task;
  };

  void WorkerLoop(std::function<void()> AFirstTask);
  bool NextTask(TIdleWorker& AIdle, std::function<void()>& ATask);
  static void HandTo(TIdleWorker& AIdle, std::function<void()> ATask);
  // Takes the threads of the workers that have ended out of FThreads; FLock held.
  std::vector<std::thread> TakeFinished();

  mutable std::mutex FLock;
  std::condition_variable FWorkerEnded;
  // The idle workers, the one that became idle last at the back.
  std::vector<TIdleWorker*> FIdleWorkers;
  size_t FAlive = 0;
  bool FStopping = false;
  std::chrono::milliseconds FIdleTime = kDefaultIdleTime;
  TThreadClass FThreadClass;
  std::map<std::thread::id, std::thread> FThreads;
  std::vector<std::thread::id> FFinished;
};

}  // namespace fb
