#pragma once

#include "http/Connection.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace fb {

/// The live connections of a listener, so that deactivation can cut them all.
class TConnectionRegistry {
 public:
  TConnectionRegistry() = default;
  TConnectionRegistry(const TConnectionRegistry&) = delete;
  TConnectionRegistry& operator=(const TConnectionRegistry&) = delete;

  /// Records an accepted connection before it is served; after CutAll, cuts it at once.
  void Add(std::shared_ptr<TConnection> AConnection);
  /// Forgets a connection whose work has ended.
  void Remove(const std::shared_ptr<TConnection>& AConnection);
  /// Cuts every recorded connection, and every one recorded later until Reopen; thread-safe.
  void CutAll();
  /// Lets connections recorded from now on live.
  void Reopen();
  /// Cuts the recorded connections on which no request has begun to arrive; the number of those
  /// left, whose requests are under way. Thread-safe.
  size_t CutIdle();
  /// Waits until a connection is forgotten or AWait has passed.
  void WaitForChange(std::chrono::milliseconds AWait);
  /// The connections recorded now.
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::condition_variable FRemoved;
  std::set<std::shared_ptr<TConnection>> FConnections;
  bool FCutting = false;
};

}  // namespace fb
