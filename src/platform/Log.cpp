#include "platform/Log.h"

#include <atomic>
#include <iostream>

namespace fb {
namespace {
std::atomic<bool> GEnabled{false};
}
void ConfigureLog(const TLogOptions& AOptions) { GEnabled = AOptions.ToStandardError; }
bool LogEnabled() noexcept { return GEnabled.load(std::memory_order_relaxed); }
void LogLine(std::string_view AText) noexcept {
  if (LogEnabled())
    std::clog << AText << '\n';
}
}  // namespace fb
