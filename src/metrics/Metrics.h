#pragma once

// The service's counts since it started, for the health answer and the Prometheus text: requests,
// print jobs per port, printer library faults, port waits, logins, the journal, connections.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The program's version: the project's with the number of commits, as its packages have it.
std::string_view ProgramVersion();

/// A histogram of durations in seconds with fixed buckets; observing takes a few atomic adds.
class TDurationHistogram {
 public:
  /// The buckets' upper bounds in seconds, from 1 ms to 60 s.
  static constexpr std::array<double, 12> kBounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,   1,    5,     15,   60};

  void Observe(std::chrono::steady_clock::duration ATime) noexcept;
  /// Appends the histogram's lines for the family AName with the labels ALabels ("a=\"b\"" or
  /// empty).
  void Write(std::string& AText, std::string_view AName, std::string_view ALabels) const;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size()> FBuckets{};  // each bucket alone
  std::atomic<uint64_t> FCount{0};
  std::atomic<uint64_t> FSumNanoseconds{0};
};

/// How a COM medium's job at its port ended.
enum class TPortOutcome { Printed, Refused, LibraryFault, PortBusy, NotLoaded, Stopped };

/// The name of an outcome as the metrics and the health answer show it ("library_fault").
std::string_view OutcomeName(TPortOutcome AOutcome);

/// The last job at a port.
struct TPortJobEnd {
  std::chrono::system_clock::time_point Time;
  TPortOutcome Outcome = TPortOutcome::Printed;
  /// For Refused: the line the printer refused, counted from 1.
  int64_t Line = 0;
  /// For LibraryFault and PortBusy: the step ("line 2", "loading the library") and what
  /// happened; for NotLoaded the message.
  std::string Step;
  std::string What;
};

/// What is known of one port since the start.
struct TPortState {
  int32_t Port = 0;
  std::optional<TPortJobEnd> LastJob;
  std::array<uint64_t, 6> Jobs{};   // by TPortOutcome
  std::array<uint64_t, 6> Lines{};  // handed to the printer, by the job's TPortOutcome
  /// Since when a medium holds the port; none while it is idle.
  std::optional<std::chrono::steady_clock::time_point> BusySince;
};

/// The process's counts. Request counts are atomics in slots per endpoint, so that counting a
/// request takes no lock; ports and faults, counted once per print job, sit under a mutex.
class TServiceMetrics {
 public:
  TServiceMetrics();
  TServiceMetrics(const TServiceMetrics&) = delete;
  TServiceMetrics& operator=(const TServiceMetrics&) = delete;

  /// A request answered with AStatus by the endpoint AEndpoint (a handler's path, or "none"),
  /// after ATime.
  void RequestAnswered(std::string_view AEndpoint, int AStatus,
                       std::chrono::steady_clock::duration ATime) noexcept;
  /// A login refused (wrong credentials), and a request told to wait (too many refusals or
  /// logins at once).
  void LoginRefused() noexcept { ++FLoginsRefused; }
  void LoginThrottled() noexcept { ++FLoginsThrottled; }
  /// A connection begins and ends being served.
  void ConnectionOpened() noexcept { ++FConnectionsOpen; }
  void ConnectionClosed() noexcept { --FConnectionsOpen; }
  /// A journal record written and flushed in ATime, or not written.
  void JournalWritten(std::chrono::steady_clock::duration ATime) noexcept;
  void JournalWriteFailed() noexcept { ++FJournalFailures; }

  /// A medium waited ATime for its port's turn, and got it (AGot) or not.
  void PortWaited(int32_t APort, std::chrono::steady_clock::duration ATime, bool AGot);
  /// A COM medium's job at APort ended; ALines lines went to the printer.
  void PortJobEnded(int32_t APort, TPortJobEnd AEnd, int64_t ALines);
  /// A printer library's host failed at AStep ("line 3" counts as "line") in the manner AKind
  /// ("ended", "timeout").
  void LibraryFault(std::string_view AKind, std::string_view AStep);

  /// The addresses the listener listens on ("127.0.0.1:8080", "[::1]:8080"), none while it is
  /// stopped.
  void SetListener(std::vector<std::string> AAddresses);
  std::vector<std::string> Listener() const;

  /// The ports used since the start, by number.
  std::vector<TPortState> Ports() const;
  /// When the process started.
  std::chrono::steady_clock::time_point Started() const { return FStarted; }

  /// Values asked for as the text is written: the journal's records and whether it can be
  /// written (from the program's journal), and the media busy or waiting at a port.
  struct TSources {
    std::function<uint64_t()> JournalRecords;
    std::function<bool()> JournalWritable;
    std::function<size_t(int32_t APort)> PortQueue;
  };
  void SetSources(TSources ASources);

  /// Everything in the Prometheus text format (version 0.0.4).
  std::string Text() const;

 private:
  static constexpr size_t kEndpoints = 24;
  // Statuses 100 to 599 by code; the rest count as 0 ("other").
  static constexpr int kFirstStatus = 100;
  static constexpr int kStatuses = 500;
  struct TEndpoint {
    std::atomic<bool> Used{false};
    std::string Name;  // written once, before Used
    std::array<std::atomic<uint64_t>, kStatuses> Statuses{};
    TDurationHistogram Duration;
  };
  TEndpoint* EndpointSlot(std::string_view AName) noexcept;

  const std::chrono::steady_clock::time_point FStarted;
  std::array<TEndpoint, kEndpoints> FEndpoints;
  std::mutex FEndpointLock;  // only while a slot is taken
  std::atomic<uint64_t> FLoginsRefused{0};
  std::atomic<uint64_t> FLoginsThrottled{0};
  std::atomic<int64_t> FConnectionsOpen{0};
  std::atomic<uint64_t> FJournalFailures{0};
  TDurationHistogram FJournalFlush;

  mutable std::mutex FLock;
  std::map<int32_t, TPortState> FPorts;
  std::map<int32_t, TDurationHistogram> FPortWaits;
  std::map<std::pair<std::string, std::string>, uint64_t> FFaults;
  TSources FSources;
  std::vector<std::string> FListener;
};

/// The process's one set of counts.
TServiceMetrics& Metrics();

}  // namespace fb
