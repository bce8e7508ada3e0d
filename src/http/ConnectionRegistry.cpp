/*
 * Keeps the live connections in a set guarded by a mutex. Add and Remove bracket each connection's
 * work and count metrics only when the set really changed. CutAll raises a flag that cuts every
 * later Add until Reopen, and each Remove wakes WaitForChange so that a stopping thread can call
 * CutIdle again.
 */
#include "http/ConnectionRegistry.h"

#include "metrics/Metrics.h"

namespace fb {

void TConnectionRegistry::Add(std::shared_ptr<TConnection> AConnection) {
  std::lock_guard lock(FLock);
  // A worker may take a connection just as the listener stops.
  if (FCutting)
    AConnection->Cut();
  if (FConnections.insert(std::move(AConnection)).second)
    Metrics().ConnectionOpened();
}

void TConnectionRegistry::Remove(const std::shared_ptr<TConnection>& AConnection) {
  std::lock_guard lock(FLock);
  if (FConnections.erase(AConnection) != 0)
    Metrics().ConnectionClosed();
  FRemoved.notify_all();
}

void TConnectionRegistry::CutAll() {
  std::lock_guard lock(FLock);
  FCutting = true;
  for (const auto& connection : FConnections)
    connection->Cut();
}

void TConnectionRegistry::Reopen() {
  std::lock_guard lock(FLock);
  FCutting = false;
}

size_t TConnectionRegistry::CutIdle() {
  std::lock_guard lock(FLock);
  size_t busy = 0;
  for (const auto& connection : FConnections) {
    // CutIfIdle takes the connection's own lock while this lock is held, so that lock always nests
    // inside the registry's.
    if (!connection->CutIfIdle())
      ++busy;
  }
  return busy;
}

void TConnectionRegistry::WaitForChange(std::chrono::milliseconds AWait) {
  std::unique_lock lock(FLock);
  FRemoved.wait_for(lock, AWait);
}

size_t TConnectionRegistry::Count() const {
  std::lock_guard lock(FLock);
  return FConnections.size();
}

}  // namespace fb
