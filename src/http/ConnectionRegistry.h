#pragma once

#include "http/Connection.h"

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

  /// Records an accepted connection before it is handed to a worker.
  void Add(std::shared_ptr<TConnection> AConnection);
  /// Forgets a connection whose work has ended.
  void Remove(const std::shared_ptr<TConnection>& AConnection);
  /// Cuts every recorded connection; thread-safe.
  void CutAll();
  /// The connections recorded now.
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::set<std::shared_ptr<TConnection>> FConnections;
};

}  // namespace fb
