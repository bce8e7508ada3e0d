#pragma once

#include <utility>

namespace fb {

/// Runs an action when it goes out of scope, however the scope ends: for undoing a step that no
/// resource-owning type covers.
template <class TAction>
class [[nodiscard]] TScopeExit {
 public:
  /// Keeps AAction until the end of the scope.
  explicit TScopeExit(TAction AAction) : FAction(std::move(AAction)) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  ~TScopeExit() { FAction(); }

 private:
  TAction FAction;
};

}  // namespace fb
