#include "platform/EventLog.h"

namespace fb {

// systemd's journal keeps the service's standard error: there is no event log besides it.

TEventSource::TEventSource(const std::string&) {}

TEventSource::~TEventSource() = default;

void TEventSource::ReportError(std::string_view) noexcept {}

void AddEventLogSource(const std::string&) {}

void RemoveEventLogSource(const std::string&) {}

}  // namespace fb
