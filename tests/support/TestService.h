#pragma once

#include "support/TestProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fb::test {

/// What /proc shows of a running process.
struct TProcessCounts {
  size_t Threads = 0;
  size_t Descriptors = 0;
};

/// The threads and open descriptors of a process, read from /proc.
TProcessCounts CountsOf(pid_t APid);

/// The program, copied to a folder of its own, started with "-start" on a free port with these
/// extra [Service] settings lines; "exit" when the object goes.
class TTestService {
 public:
  explicit TTestService(const std::vector<std::string>& ASettings = {},
                        const TServerProcess::TEnvironment& AEnvironment = {});
  ~TTestService();
  TTestService(const TTestService&) = delete;
  TTestService& operator=(const TTestService&) = delete;

  /// True when the program reported that it listens.
  bool Started() const { return FStarted; }
  uint16_t Port() const { return FPort; }
  TServerProcess& Process() { return FProcess; }
  const std::string& Folder() const { return FProcess.Folder(); }
  /// Rewrites the settings file with the port and these lines (the program reads it anew).
  void WriteSettings(const std::vector<std::string>& ASettings) const;
  /// Sends "exit" and waits; the exit code, or -1 when the program did not end in time.
  int Exit(std::chrono::milliseconds AWait = TServerProcess::kWait);
  /// The program's threads and descriptors now.
  TProcessCounts Counts() const { return CountsOf(FProcess.Pid()); }
  /// Waits until the program has no more threads and descriptors than AIdle; the last counts.
  TProcessCounts WaitForCounts(TProcessCounts AIdle, std::chrono::milliseconds AWait) const;

 private:
  TServerProcess FProcess;
  uint16_t FPort = 0;
  bool FStarted = false;
};

}  // namespace fb::test
