// The service's counts since it started, and their Prometheus text.

#include "metrics/Metrics.h"

#include <cstdio>

namespace fb {

namespace {

// Put before every family and sample name, so uptime_seconds is written as
// fiscal_bridge_uptime_seconds.
constexpr std::string_view kPrefix = "fiscal_bridge_";

// A label value as the text format quotes it.
std::string Escaped(std::string_view AValue) {
  std::string text;
  text.reserve(AValue.size());
  // Only the backslash, the double quote and the line feed are changed; every other byte, UTF-8
  // included, is copied as it is.
  for (const char c : AValue) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::string Number(double AValue) {
  char buffer[32];
  // %.9g keeps nine significant digits and drops trailing zeros, so the bound 0.025 is written
  // 0.025 and 60 is written 60; very large or very small values switch to exponent form.
  std::snprintf(buffer, sizeof buffer, "%.9g", AValue);
  return buffer;
}

void Family(std::string& AText, std::string_view AName, std::string_view AType,
            std::string_view AHelp) {
  // The HELP and TYPE lines come before a family's samples, and Text writes each family once,
  // ahead of all its samples.
  AText.append("# HELP ").append(kPrefix).append(AName).append(" ").append(AHelp).append("\n");
  AText.append("# TYPE ").append(kPrefix).append(AName).append(" ").append(AType).append("\n");
}

void Sample(std::string& AText, std::string_view AName, std::string_view ALabels,
            std::string_view AValue) {
  AText.append(kPrefix).append(AName);
  // A sample without labels gets no braces, as in fiscal_bridge_connections_open 2.
  if (!ALabels.empty())
    AText.append("{").append(ALabels).append("}");
  AText.append(" ").append(AValue).append("\n");
}

std::string PortName(int32_t APort) {
  return "COM" + std::to_string(APort);
}

std::string PortLabel(int32_t APort) {
  // Port 3 gives the label port="COM3".
  return "port=\"" + PortName(APort) + "\"";
}

// Listed in the enum's order, so each outcome's integer value indexes the six-entry Jobs and Lines
// arrays; every port prints all six, zeros included.
constexpr std::array<TPortOutcome, 6> kOutcomes = {
    TPortOutcome::Printed,  TPortOutcome::Refused,   TPortOutcome::LibraryFault,
    TPortOutcome::PortBusy, TPortOutcome::NotLoaded, TPortOutcome::Stopped};

double Seconds(std::chrono::steady_clock::duration ATime) {
  return std::chrono::duration<double>(ATime).count();
}

}  // namespace

std::string_view ProgramVersion() {
  return FB_PROGRAM_VERSION;
}

std::string_view OutcomeName(TPortOutcome AOutcome) {
  switch (AOutcome) {
    case TPortOutcome::Printed:
      return "printed";
    case TPortOutcome::Refused:
      return "refused";
    case TPortOutcome::LibraryFault:
      return "library_fault";
    case TPortOutcome::PortBusy:
      return "port_busy";
    case TPortOutcome::NotLoaded:
      return "not_loaded";
    case TPortOutcome::Stopped:
      return "stopped";
  }
  // Reached only for a value outside the enumerators, since each one has a case.
  return "unknown";
}

void TDurationHistogram::Observe(std::chrono::steady_clock::duration ATime) noexcept {
  const double seconds = Seconds(ATime);
  // Only the first bucket whose bound holds the duration is incremented, and Write makes the
  // buckets cumulative. A duration over 60 s fills no bucket and shows only in +Inf and the count.
  for (size_t i = 0; i < kBounds.size(); ++i) {
    if (seconds <= kBounds[i]) {
      FBuckets[i].fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  // Relaxed adds keep each counter exact on its own, but a reader may see the counters briefly out
  // of step with each other, which Write allows for.
  FCount.fetch_add(1, std::memory_order_relaxed);
  FSumNanoseconds.fetch_add(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(ATime).count()),
      std::memory_order_relaxed);
}

void TDurationHistogram::Write(std::string& AText, std::string_view AName,
                               std::string_view ALabels) const {
  const std::string name(AName);
  // The trailing comma lets le follow the caller's labels, as in endpoint="x",le="0.1".
  const std::string labels = ALabels.empty() ? std::string() : std::string(ALabels) + ",";
  // Read once: the buckets are cumulative in the text, and +Inf is the count.
  uint64_t cumulative = 0;
  // Stored buckets of 2, 0 and 3 are written as 2, 2 and 5.
  for (size_t i = 0; i < kBounds.size(); ++i) {
    cumulative += FBuckets[i].load(std::memory_order_relaxed);
    Sample(AText, name + "_bucket", labels + "le=\"" + Number(kBounds[i]) + "\"",
           std::to_string(cumulative));
  }
  // A request counted between the reads of the buckets and of the count stays consistent.
  const uint64_t count = std::max(cumulative, FCount.load(std::memory_order_relaxed));
  Sample(AText, name + "_bucket", labels + "le=\"+Inf\"", std::to_string(count));
  // The sum and the count take the caller's labels without the trailing comma.
  Sample(AText, name + "_sum", ALabels,
         Number(static_cast<double>(FSumNanoseconds.load(std::memory_order_relaxed)) / 1e9));
  Sample(AText, name + "_count", ALabels, std::to_string(count));
}

TServiceMetrics::TServiceMetrics() : FStarted(std::chrono::steady_clock::now()) {}

TServiceMetrics::TEndpoint* TServiceMetrics::EndpointSlot(std::string_view AName) noexcept {
  for (auto& slot : FEndpoints) {
    // Slots are taken in order and never freed, so the first unused slot ends the lock-free
    // search. This acquire load pairs with the release store made after the name is written, so a
    // reader that sees Used sees the whole name.
    if (!slot.Used.load(std::memory_order_acquire))
      break;
    if (slot.Name == AName)
      return &slot;
  }
  // A new endpoint: taken once per endpoint in the process's life.
  try {
    // The slots are searched again under the lock, because another thread may have taken a slot
    // for this name, or the next free one, since the first scan.
    const std::lock_guard lock(FEndpointLock);
    for (auto& slot : FEndpoints) {
      if (!slot.Used.load(std::memory_order_acquire)) {
        // Assigning the name can throw for lack of memory; Used has not been set at that point, so
        // the slot stays free.
        slot.Name = AName;
        slot.Used.store(true, std::memory_order_release);
        return &slot;
      }
      if (slot.Name == AName)
        return &slot;
    }
  } catch (const std::exception&) {
    // No memory for the name: the request goes uncounted.
  }
  // Also reached when all 24 slots hold other names.
  return nullptr;
}

void TServiceMetrics::RequestAnswered(std::string_view AEndpoint, int AStatus,
                                      std::chrono::steady_clock::duration ATime) noexcept {
  TEndpoint* slot = EndpointSlot(AEndpoint);
  if (!slot)
    return;
  // A 404 goes to index 304. A status below 100 or above 599 goes to index 0, which the text shows
  // as other.
  const int index =
      AStatus >= kFirstStatus && AStatus < kFirstStatus + kStatuses ? AStatus - kFirstStatus : 0;
  slot->Statuses[static_cast<size_t>(index)].fetch_add(1, std::memory_order_relaxed);
  slot->Duration.Observe(ATime);
}

void TServiceMetrics::JournalWritten(std::chrono::steady_clock::duration ATime) noexcept {
  FJournalFlush.Observe(ATime);
}

void TServiceMetrics::PortWaited(int32_t APort, std::chrono::steady_clock::duration ATime,
                                 bool AGot) {
  // FLock guards the ports, the port waits, the faults, the sources and the listener.
  const std::lock_guard lock(FLock);
  // try_emplace builds the histogram in place, since its atomics can be neither copied nor moved.
  FPortWaits.try_emplace(APort).first->second.Observe(ATime);
  TPortState& state = FPorts[APort];
  // Set on every call because the map's default entry has Port 0.
  state.Port = APort;
  // Only a medium that got the port starts the busy clock; PortJobEnded clears it.
  if (AGot)
    state.BusySince = std::chrono::steady_clock::now();
}

void TServiceMetrics::PortJobEnded(int32_t APort, TPortJobEnd AEnd, int64_t ALines) {
  const std::lock_guard lock(FLock);
  TPortState& state = FPorts[APort];
  state.Port = APort;
  const auto outcome = static_cast<size_t>(AEnd.Outcome);
  ++state.Jobs[outcome];
  // A negative line count adds zero.
  state.Lines[outcome] += static_cast<uint64_t>(std::max<int64_t>(ALines, 0));
  state.BusySince.reset();
  state.LastJob = std::move(AEnd);
}

void TServiceMetrics::LibraryFault(std::string_view AKind, std::string_view AStep) {
  // One series for every line, so that the series stay few.
  const std::string_view step = AStep.starts_with("line ") ? "line" : AStep;
  const std::lock_guard lock(FLock);
  // The first fault of a (kind, step) pair creates its entry at 0 before the increment.
  ++FFaults[{std::string(AKind), std::string(step)}];
}

void TServiceMetrics::SetListener(std::vector<std::string> AAddresses) {
  const std::lock_guard lock(FLock);
  FListener = std::move(AAddresses);
}

std::vector<std::string> TServiceMetrics::Listener() const {
  const std::lock_guard lock(FLock);
  return FListener;
}

std::vector<TPortState> TServiceMetrics::Ports() const {
  const std::lock_guard lock(FLock);
  std::vector<TPortState> ports;
  // The copies are made under the lock and come out ordered by port number, because FPorts is a
  // map.
  for (const auto& [port, state] : FPorts)
    ports.push_back(state);
  return ports;
}

void TServiceMetrics::SetSources(TSources ASources) {
  const std::lock_guard lock(FLock);
  FSources = std::move(ASources);
}

std::string TServiceMetrics::Text() const {
  std::string text;
  text.reserve(16384);
  Family(text, "build_info", "gauge", "The program's version; always 1.");
  Sample(text, "build_info", "version=\"" + Escaped(ProgramVersion()) + "\"", "1");
  Family(text, "uptime_seconds", "gauge", "Seconds since the service started.");
  Sample(text, "uptime_seconds", "", Number(Seconds(std::chrono::steady_clock::now() - FStarted)));

  Family(text, "requests_total", "counter", "Requests answered, by endpoint and status.");
  for (const auto& slot : FEndpoints) {
    if (!slot.Used.load(std::memory_order_acquire))
      break;
    for (size_t i = 0; i < slot.Statuses.size(); ++i) {
      const uint64_t count = slot.Statuses[i].load(std::memory_order_relaxed);
      // Statuses never seen are skipped, so only the codes that occurred appear.
      if (count == 0)
        continue;
      // Index 304 is written as status 404.
      const std::string status = i == 0 ? "other" : std::to_string(kFirstStatus + i);
      Sample(text, "requests_total",
             "endpoint=\"" + Escaped(slot.Name) + "\",status=\"" + status + "\"",
             std::to_string(count));
    }
  }
  Family(text, "request_duration_seconds", "histogram",
         "Time from a request's arrival to its answer, by endpoint.");
  for (const auto& slot : FEndpoints) {
    if (!slot.Used.load(std::memory_order_acquire))
      break;
    slot.Duration.Write(text, "request_duration_seconds",
                        "endpoint=\"" + Escaped(slot.Name) + "\"");
  }

  Family(text, "logins_refused_total", "counter", "Requests refused for wrong credentials.");
  // These atomics are read without the lock, so each value is current on its own, not as one
  // snapshot with the others.
  Sample(text, "logins_refused_total", "", std::to_string(FLoginsRefused.load()));
  Family(text, "logins_throttled_total", "counter",
         "Requests told to wait before their credentials are checked (429).");
  Sample(text, "logins_throttled_total", "", std::to_string(FLoginsThrottled.load()));
  Family(text, "connections_open", "gauge", "Connections being served now.");
  Sample(text, "connections_open", "", std::to_string(FConnectionsOpen.load()));

  // The lock is held from here to the end while the maps and sources are read. The source
  // callbacks run under it, so they must not call any method of this object that takes FLock; it
  // is a plain, non-recursive mutex.
  const std::lock_guard lock(FLock);
  Family(text, "journal_records", "gauge", "Jobs held by the job journal.");
  Sample(text, "journal_records", "",
         std::to_string(FSources.JournalRecords ? FSources.JournalRecords() : 0));
  Family(text, "journal_writable", "gauge",
         "1 while the job journal's last opening or record worked (or none was tried), else 0.");
  Sample(text, "journal_writable", "",
         FSources.JournalWritable && !FSources.JournalWritable() ? "0" : "1");
  Family(text, "journal_write_failures_total", "counter",
         "Journal records that could not be written or flushed.");
  Sample(text, "journal_write_failures_total", "", std::to_string(FJournalFailures.load()));
  Family(text, "journal_flush_seconds", "histogram",
         "Time to append one journal record and flush it to disk.");
  FJournalFlush.Write(text, "journal_flush_seconds", "");

  Family(text, "print_jobs_total", "counter", "COM media jobs ended, by port and outcome.");
  for (const auto& [port, state] : FPorts) {
    for (const TPortOutcome outcome : kOutcomes) {
      Sample(text, "print_jobs_total",
             PortLabel(port) + ",outcome=\"" + std::string(OutcomeName(outcome)) + "\"",
             std::to_string(state.Jobs[static_cast<size_t>(outcome)]));
    }
  }
  Family(text, "print_lines_total", "counter",
         "Command lines handed to the printer, by port and the outcome of their job.");
  for (const auto& [port, state] : FPorts) {
    for (const TPortOutcome outcome : kOutcomes) {
      Sample(text, "print_lines_total",
             PortLabel(port) + ",outcome=\"" + std::string(OutcomeName(outcome)) + "\"",
             std::to_string(state.Lines[static_cast<size_t>(outcome)]));
    }
  }
  Family(text, "printer_library_faults_total", "counter",
         "Printer library hosts that failed, by kind (ended, timeout) and step.");
  for (const auto& [kindStep, count] : FFaults) {
    Sample(text, "printer_library_faults_total",
           "kind=\"" + Escaped(kindStep.first) + "\",step=\"" + Escaped(kindStep.second) + "\"",
           std::to_string(count));
  }
  Family(text, "port_wait_seconds", "histogram", "Time a COM medium waited for its port's turn.");
  for (const auto& [port, histogram] : FPortWaits)
    histogram.Write(text, "port_wait_seconds", PortLabel(port));
  Family(text, "port_busy_seconds", "gauge",
         "Seconds the medium now at the port has held it; 0 while the port is idle.");
  // One reading of the clock serves all ports, so every busy time is measured at the same instant.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [port, state] : FPorts) {
    Sample(text, "port_busy_seconds", PortLabel(port),
           Number(state.BusySince ? Seconds(now - *state.BusySince) : 0.0));
  }
  Family(text, "port_jobs_waiting", "gauge", "COM media waiting for the port's turn now.");
  for (const auto& [port, state] : FPorts) {
    const size_t queued = FSources.PortQueue ? FSources.PortQueue(port) : 0;
    // PortQueue counts the media busy or waiting at the port, so the one holding it is taken off:
    // 3 gives 2, and 0 stays 0.
    Sample(text, "port_jobs_waiting", PortLabel(port), std::to_string(queued ? queued - 1 : 0));
  }
  return text;
}

TServiceMetrics& Metrics() {
  // A function-local static is built on the first call, with thread-safe initialisation, and lasts
  // until the process exits.
  static TServiceMetrics metrics;
  return metrics;
}

}  // namespace fb
