#include "http/Scheduler.h"

#include "platform/Log.h"
#include "platform/Memory.h"

#include <algorithm>

namespace fb {

namespace {

// Runs one task between the thread's hooks; nothing that goes wrong in it may end the worker.
void RunTask(TThreadWithTask& AHooks, const std::function<void()>& ATask) noexcept {
  try {
    AHooks.BeforeExecute();
    ATask();
  } catch (const std::exception& AError) {
    LogFailure("Worker task failed", AError.what());
  } catch (...) {
    LogFailure("Worker task failed", "unknown error");
  }
  try {
    AHooks.AfterExecute();
  } catch (const std::exception& AError) {
    LogFailure("Worker end hook failed", AError.what());
  } catch (...) {
    LogFailure("Worker end hook failed", "unknown error");
  }
}

}  // namespace

TSchedulerOfThread::TSchedulerOfThread() = default;

TSchedulerOfThread::~TSchedulerOfThread() {
  WaitForAll();
}

void TSchedulerOfThread::InitComponent() {
  SetThreadClass([] { return std::make_unique<TThreadWithTask>(); });
}

void TSchedulerOfThread::SetThreadClass(TThreadClass AClass) {
  std::lock_guard lock(FLock);
  FThreadClass = std::move(AClass);
}

TSchedulerOfThread::TThreadClass TSchedulerOfThread::ThreadClass() const {
  std::lock_guard lock(FLock);
  return FThreadClass;
}

void TSchedulerOfThread::SetIdleTime(std::chrono::milliseconds AIdleTime) {
  std::lock_guard lock(FLock);
  FIdleTime = AIdleTime;
}

size_t TSchedulerOfThread::ThreadCount() const {
  std::lock_guard lock(FLock);
  return FAlive;
}

size_t TSchedulerOfThread::IdleCount() const {
  std::lock_guard lock(FLock);
  return FIdleWorkers.size();
}

void TSchedulerOfThread::Schedule(std::function<void()> ATask) {
  std::vector<std::thread> finished;
  TIdleWorker* idle = nullptr;
  {
    std::lock_guard lock(FLock);
    finished = TakeFinished();
    if (!FIdleWorkers.empty()) {
      idle = FIdleWorkers.back();
      FIdleWorkers.pop_back();
    } else {
      // The new thread cannot finish before it is in FThreads: ending takes the lock held here.
      ++FAlive;
      try {
        std::thread thread(&TSchedulerOfThread::WorkerLoop, this, std::move(ATask));
        const auto id = thread.get_id();
        FThreads.emplace(id, std::move(thread));
      } catch (...) {
        --FAlive;
        throw;
      }
    }
  }
  // Handed over outside the scheduler's lock, so that the woken worker does not wait for it.
  if (idle != nullptr)
    HandTo(*idle, std::move(ATask));
  for (auto& thread : finished)
    thread.join();
}

void TSchedulerOfThread::HandTo(TIdleWorker& AIdle, std::function<void()> ATask) {
  std::lock_guard lock(AIdle.Lock);
  AIdle.Task = std::move(ATask);
  AIdle.HasTask = true;
  // Under the worker's lock: once it is released the worker may be gone.
  AIdle.Woken.notify_one();
}

void TSchedulerOfThread::WorkerLoop(std::function<void()> AFirstTask) {
  std::unique_ptr<TThreadWithTask> hooks;
  try {
    TThreadClass threadClass;
    {
      std::lock_guard lock(FLock);
      threadClass = FThreadClass;
    }
    if (threadClass)
      hooks = threadClass();
  } catch (const std::exception& AError) {
    // The worker runs its tasks without hooks rather than not at all.
    LogFailure("Worker hooks not created", AError.what());
  } catch (...) {
    LogFailure("Worker hooks not created", "unknown error");
  }
  if (!hooks)
    hooks = std::make_unique<TThreadWithTask>();

  TIdleWorker idle;
  std::function<void()> task = std::move(AFirstTask);
  do {
    RunTask(*hooks, task);
    task = nullptr;
  } while (NextTask(idle, task));
  hooks.reset();

  // Workers that ended before this one are joined here, so that their stacks are freed when a
  // burst is over, not only when the next connection comes. Each joins only those that ended
  // before it, so no two wait for each other.
  std::vector<std::thread> ended;
  bool last = false;
  {
    std::lock_guard lock(FLock);
    ended = TakeFinished();
    last = --FAlive == 0;
    FFinished.push_back(std::this_thread::get_id());
    FWorkerEnded.notify_all();
  }
  for (auto& thread : ended)
    thread.join();
  // The last worker ends once the service has been idle for the idle time: what the busy time
  // left in the allocator's pools goes back to the system.
  if (last)
    ReleaseFreeMemory();
}

bool TSchedulerOfThread::NextTask(TIdleWorker& AIdle, std::function<void()>& ATask) {
  std::chrono::milliseconds idleTime;
  {
    std::lock_guard lock(FLock);
    if (FStopping)
      return false;
    idleTime = FIdleTime;
    FIdleWorkers.push_back(&AIdle);
  }
  std::unique_lock lock(AIdle.Lock);
  if (!AIdle.Woken.wait_for(lock, idleTime, [&] { return AIdle.HasTask; })) {
    lock.unlock();
    {
      std::lock_guard schedulerLock(FLock);
      const auto it = std::find(FIdleWorkers.begin(), FIdleWorkers.end(), &AIdle);
      if (it != FIdleWorkers.end()) {
        FIdleWorkers.erase(it);
        return false;
      }
    }
    // Schedule took this worker just as its idle time ran out: its task is on the way.
    lock.lock();
    AIdle.Woken.wait(lock, [&] { return AIdle.HasTask; });
  }
  AIdle.HasTask = false;
  ATask = std::move(AIdle.Task);
  AIdle.Task = nullptr;
  return static_cast<bool>(ATask);
}

std::vector<std::thread> TSchedulerOfThread::TakeFinished() {
  std::vector<std::thread> finished;
  for (const auto id : FFinished) {
    const auto it = FThreads.find(id);
    if (it == FThreads.end())
      continue;
    finished.push_back(std::move(it->second));
    FThreads.erase(it);
  }
  FFinished.clear();
  return finished;
}

void TSchedulerOfThread::WaitForAll() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(FLock);
    FStopping = true;
    // Busy workers see FStopping when their task ends; idle ones are told to end.
    for (TIdleWorker* idle : FIdleWorkers)
      HandTo(*idle, nullptr);
    FIdleWorkers.clear();
    FWorkerEnded.wait(lock, [this] { return FAlive == 0; });
    FStopping = false;
    for (auto& [id, thread] : FThreads)
      threads.push_back(std::move(thread));
    FThreads.clear();
    FFinished.clear();
  }
  for (auto& thread : threads)
    thread.join();
}

}  // namespace fb
