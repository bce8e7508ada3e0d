#pragma once

// The system's event log: Windows keeps one that its administrators and their tools (the Event
// Viewer, log forwarders) watch; elsewhere the journal of the service manager takes standard
// error, and these do nothing.

#include <memory>
#include <string>
#include <string_view>

namespace fb {

/// A source of events in the Application log, opened by name.
class TEventSource {
 public:
  /// Never raises: a source that cannot be opened reports nothing.
  explicit TEventSource(const std::string& AName);
  // Closes the source on Windows; elsewhere there is nothing to close.
  ~TEventSource();  // NOLINT(performance-trivially-destructible)
  TEventSource(const TEventSource&) = delete;
  TEventSource& operator=(const TEventSource&) = delete;

  /// Adds an error event with AText as its description; a failing report is dropped.
  void ReportError(std::string_view AText) noexcept;

 private:
  void* FHandle = nullptr;
};

/// Registers AName as a source of the Application log, so that the Event Viewer shows its events'
/// texts; registered again, it is left as it is. Raises EOSError; nothing where there is no event
/// log.
void AddEventLogSource(const std::string& AName);

/// Removes the registration; nothing when there is none. Raises EOSError.
void RemoveEventLogSource(const std::string& AName);

}  // namespace fb
