#pragma once

#include "support/TestFiles.h"

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::test {

/// The processes running the program file AExecutable now (zombies, which run nothing, left out).
std::vector<pid_t> ProcessesRunning(const std::string& AExecutable);

/// A copy of the built program, with the printer host beside it, in a temporary folder of its own
/// (so its settings file is its own), run with its standard input and output on pipes and that
/// folder as its current folder.
class TServerProcess {
 public:
  using TEnvironment = std::vector<std::pair<std::string, std::string>>;
  static constexpr std::chrono::seconds kWait{10};

  TServerProcess();
  ~TServerProcess();  // kills a process still running
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  const std::string& Folder() const { return FDir.Path(); }
  std::string ExecutablePath() const;
  /// The copy of the printer host beside the program.
  std::string HostPath() const;
  /// The printer hosts of this copy that run now.
  std::vector<pid_t> RunningHosts() const { return ProcessesRunning(HostPath()); }
  /// Writes the settings file beside the program copy.
  void WriteSettings(std::string_view AIniText) const;

  /// Starts the program with these arguments.
  void Start(const std::vector<std::string>& AArguments = {},
             const TEnvironment& AEnvironment = {});
  /// Writes to the program's standard input.
  void Send(std::string_view AText);
  /// Closes the program's standard input.
  void CloseInput();
  /// Reads standard output until it holds AText after AFrom (or the wait ends); returns true when
  /// found.
  bool WaitForOutput(std::string_view AText, size_t AFrom = 0,
                     std::chrono::milliseconds AWait = kWait);
  /// Everything the program has written to standard output so far.
  const std::string& Output() const { return FOutput; }
  /// From the next Start on, the program's standard error goes to a file of its own (outside the
  /// program's folder) instead of the test's; StandardError() reads it.
  void CaptureStandardError();
  /// What the program has written to standard error since it was started with the capture on.
  std::string StandardError() const;
  /// Waits for the program to end; its exit code, or -1 when it did not end in time or was killed.
  int Wait(std::chrono::milliseconds AWait = kWait);
  void Signal(int ASignal) const;
  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0; }

 private:
  void ReadAvailable(int ATimeoutMs);

  TTempDir FDir;
  std::unique_ptr<TTempDir> FErrorDir;  // holds the standard error file while captured
  pid_t FPid = -1;
  int FInput = -1;
  int FOutputFd = -1;
  std::string FOutput;
};

}  // namespace fb::test
