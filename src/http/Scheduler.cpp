#include "http/Scheduler.h"

#include "platform/Log.h"
#include "platform/Memory.h"

#include <algorithm>

namespace fb {

namespace {

// Does one piece of work between the thread's hooks; nothing that goes wrong in it may end the
// worker.
void RunWork(TThreadWithTask& AHooks, TWorkSource::TWork AWork) noexcept {
  try {
    AHooks.BeforeExecute();
    AWork();
  } catch (const std::exception& AError) {
    LogFailure("Worker task failed", AError.what());
  } catch (...) {
    LogFailure("Worker task failed", "unknown error");
  }
  // What the work holds (a connection) goes before the end hook runs.
  AWork = nullptr;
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
  size_t waiting = 0;
  for (const auto& source : FSources)
    waiting += source->Waiting;
  return waiting;
}

void TSchedulerOfThread::Run(std::vector<std::shared_ptr<TWorkSource>> ASources) {
  try {
    std::lock_guard lock(FLock);
    for (auto& source : ASources) {
      auto workers = std::make_unique<TSourceWorkers>();
      workers->Source = std::move(source);
      workers->WindowStart = std::chrono::steady_clock::now();
      FSources.push_back(std::move(workers));
      StartWorker(*FSources.back());
    }
  } catch (...) {
    WaitForAll();
    throw;
  }
}

void TSchedulerOfThread::StartWorker(TSourceWorkers& ASource) {
  // The new thread cannot end before it is in FThreads: ending takes the lock held here.
  ++FAlive;
  ++ASource.Waiting;
  try {
    std::thread thread(&TSchedulerOfThread::WorkerLoop, this, std::ref(ASource));
    const auto id = thread.get_id();
    FThreads.emplace(id, std::move(thread));
  } catch (...) {
    --FAlive;
    --ASource.Waiting;
    throw;
  }
}

std::unique_ptr<TThreadWithTask> TSchedulerOfThread::CreateHooks() {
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
    // The worker does its work without hooks rather than not at all.
    LogFailure("Worker hooks not created", AError.what());
  } catch (...) {
    LogFailure("Worker hooks not created", "unknown error");
  }
  if (!hooks)
    hooks = std::make_unique<TThreadWithTask>();
  return hooks;
}

void TSchedulerOfThread::WorkerLoop(TSourceWorkers& ASource) noexcept {
  std::unique_ptr<TThreadWithTask> hooks = CreateHooks();
  std::chrono::milliseconds idleTime;
  {
    std::lock_guard lock(FLock);
    idleTime = FIdleTime;
  }
  for (;;) {
    TWorkSource::TWork work;
    const auto end = ASource.Source->WaitForWork(idleTime, work);
    bool ends = false;
    bool releaseMemory = false;
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(FLock);
      ends = AfterWait(ASource, end, releaseMemory);
      idleTime = FIdleTime;
      // A worker that waited in vain joins those that ended before, so that their stacks are
      // freed when a burst is over.
      if (!ends && end != TWorkSource::TWaitEnd::Work)
        ended = TakeFinished();
    }
    for (auto& thread : ended)
      thread.join();
    // Once the service has been idle for the idle time, what the busy time left in the
    // allocator's pools goes back to the system.
    if (releaseMemory)
      ReleaseFreeMemory();
    if (ends)
      break;
    if (end != TWorkSource::TWaitEnd::Work)
      continue;
    RunWork(*hooks, std::move(work));
    std::lock_guard lock(FLock);
    if (AfterWork(ASource))
      break;
    idleTime = FIdleTime;
  }
  hooks.reset();

  // Workers that ended before this one are joined here. Each joins only those that ended before
  // it, so no two wait for each other.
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
  if (last)
    ReleaseFreeMemory();
}

bool TSchedulerOfThread::AfterWait(TSourceWorkers& ASource, TWorkSource::TWaitEnd AEnd,
                                   bool& AReleaseMemory) {
  switch (AEnd) {
    case TWorkSource::TWaitEnd::Work:
      --ASource.Waiting;
      if (FStopping)
        FWorkerEnded.notify_all();
      FWorkSinceRelease = true;
      NoteWaiting(ASource);
      if (ASource.Waiting == 0 && !FStopping) {
        // Started before the work is done, which may take long; the work goes on without it.
        try {
          StartWorker(ASource);
        } catch (const std::exception& AError) {
          LogFailure("Worker not started", AError.what());
        }
      }
      return false;
    case TWorkSource::TWaitEnd::IdleTimeOver:
      if (!FStopping) {
        // The last worker waiting at a source stays.
        const bool spare = ASource.Waiting > 1;
        if (spare) {
          --ASource.Waiting;
          NoteWaiting(ASource);
        }
        AReleaseMemory = FWorkSinceRelease && FAlive - (spare ? 1 : 0) == FSources.size() &&
                         OnlyOneWaitingEach();
        if (AReleaseMemory)
          FWorkSinceRelease = false;
        return spare;
      }
      break;
    case TWorkSource::TWaitEnd::Stopped:
      break;
  }
  --ASource.Waiting;
  FWorkerEnded.notify_all();  // StopWaiting waits for the waiting workers to go
  return true;
}

bool TSchedulerOfThread::AfterWork(TSourceWorkers& ASource) {
  if (FStopping)
    return true;
  NoteWaiting(ASource);
  if (ASource.SpareToEnd > 0) {
    --ASource.SpareToEnd;
    return true;
  }
  ++ASource.Waiting;
  return false;
}

// Waiting workers are woken first come, first served, so under steady work each of them may
// take some before its idle time runs out, and none would end. What counts instead is how many
// waited all along.
void TSchedulerOfThread::NoteWaiting(TSourceWorkers& ASource) {
  ASource.FewestWaiting = std::min(ASource.FewestWaiting, ASource.Waiting);
  const auto now = std::chrono::steady_clock::now();
  if (now - ASource.WindowStart >= FIdleTime) {
    ASource.SpareToEnd = ASource.FewestWaiting > 1 ? ASource.FewestWaiting - 1 : 0;
    ASource.WindowStart = now;
    ASource.FewestWaiting = ASource.Waiting;
  }
}

bool TSchedulerOfThread::OnlyOneWaitingEach() const {
  return std::all_of(FSources.begin(), FSources.end(),
                     [](const auto& ASource) { return ASource->Waiting == 1; });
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

void TSchedulerOfThread::StopWaiting() {
  std::vector<std::shared_ptr<TWorkSource>> sources;
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    for (const auto& source : FSources) {
      if (source->Source)
        sources.push_back(source->Source);
    }
  }
  // Outside the lock: a worker that a stop wakes takes it at once.
  for (const auto& source : sources)
    source->Stop();
  {
    // Busy workers no longer use their source: it goes once none waits there.
    std::unique_lock lock(FLock);
    FWorkerEnded.wait(lock, [this] {
      return std::all_of(FSources.begin(), FSources.end(),
                         [](const auto& ASource) { return ASource->Waiting == 0; });
    });
    for (auto& source : FSources)
      source->Source.reset();
  }
  // Released outside the lock (for the listener: the listening sockets close here).
  sources.clear();
}

void TSchedulerOfThread::WaitForAll() {
  StopWaiting();
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(FLock);
    FWorkerEnded.wait(lock, [this] { return FAlive == 0; });
    FStopping = false;
    FWorkSinceRelease = false;
    for (auto& [id, thread] : FThreads)
      threads.push_back(std::move(thread));
    FThreads.clear();
    FFinished.clear();
    FSources.clear();
  }
  for (auto& thread : threads)
    thread.join();
}

}  // namespace fb
