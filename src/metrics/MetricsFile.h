#pragma once

// The metrics written to a file at an interval, for the text-file collectors of the node and
// windows exporters on computers that no Prometheus scrapes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fb {

/// Writes the Prometheus text (TServiceMetrics::Text) to the file that AFileName names, at once
/// and then every AInterval until the object goes; each time whole, through a temporary file in
/// the same folder that then takes the name, so that a collector never reads half of it. The
/// name is asked for anew each time: empty writes nothing. A failure is logged when it differs
/// from the last one.
class TMetricsFileWriter {
 public:
  static constexpr std::chrono::seconds kInterval{15};

  explicit TMetricsFileWriter(std::function<std::string()> AFileName,
                              std::chrono::milliseconds AInterval = kInterval);
  ~TMetricsFileWriter();
  TMetricsFileWriter(const TMetricsFileWriter&) = delete;
  TMetricsFileWriter& operator=(const TMetricsFileWriter&) = delete;

 private:
  void Run();
  void WriteOnce();

  const std::function<std::string()> FFileName;
  const std::chrono::milliseconds FInterval;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::string FLastFailure;
  std::thread FThread;
};

}  // namespace fb
