#include "http/ConnectionRegistry.h"

namespace fb {

void TConnectionRegistry::Add(std::shared_ptr<TConnection> AConnection) {
  std::lock_guard lock(FLock);
  FConnections.insert(std::move(AConnection));
}

void TConnectionRegistry::Remove(const std::shared_ptr<TConnection>& AConnection) {
  std::lock_guard lock(FLock);
  FConnections.erase(AConnection);
}

void TConnectionRegistry::CutAll() {
  std::lock_guard lock(FLock);
  for (const auto& connection : FConnections)
    connection->Cut();
}

size_t TConnectionRegistry::Count() const {
  std::lock_guard lock(FLock);
  return FConnections.size();
}

}  // namespace fb
