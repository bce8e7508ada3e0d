#pragma once

// The system's service manager: registering the program as a service that starts with the
// computer and is restarted after a failure, and running under the manager's control. Windows has
// one to talk to; on Linux systemd runs "--service" with its own unit file and signals, so there
// is nothing to register here and no manager to answer.

#include "platform/Errors.h"

#include <functional>
#include <optional>
#include <string>

namespace fb {

/// A service as it is registered.
struct TServiceDefinition {
  /// The key name that commands use ("fiscal-bridge").
  std::string Name;
  /// The name the list of services shows.
  std::string DisplayName;
  /// The sentence beside it.
  std::string Description;
  /// The program's full path; started with AArguments.
  std::string Program;
  /// The arguments, each quoted as needed.
  std::string Arguments;
  /// The seconds after a failure before the manager starts the service again.
  int RestartDelaySeconds = 5;
};

/// True when this system has a service manager that InstallService registers with.
bool ServiceManagerAvailable();

/// Registers the service to start with the computer, run as the system's own account, and be
/// started again RestartDelaySeconds after any failure (a crash or a non-zero exit); false when it
/// is registered but the manager keeps no such recovery. A service of that name already registered
/// (an upgrade's) is changed to this definition. Raises EOSError.
bool InstallService(const TServiceDefinition& ADefinition);

/// Stops the service when it runs (waiting up to AStopWaitSeconds) and removes it. Raises EOSError,
/// also when there is no such service.
void UninstallService(const std::string& AName, int AStopWaitSeconds = 30);

/// True while this process serves under the service manager (from the manager's start to its
/// stop); always false where there is no manager to answer.
bool UnderServiceManager() noexcept;

/// What a service does when the manager starts and stops it.
struct TServiceBody {
  /// Starts serving; false when it could not, and the service then ends with a failure.
  std::function<bool()> Start;
  /// Stops serving; called once, after a stop request or at the computer's shutdown.
  std::function<void()> Stop;
};

/// When the service manager started this process: makes the program's folder the current one,
/// reports it started, runs ABody.Start, waits for
/// a stop request or the computer's shutdown, runs ABody.Stop and reports it stopped; gives the
/// process's exit code, non-zero when it could not start. Nothing when this process was not
/// started by a service manager, and then nothing was run.
std::optional<int> RunUnderServiceManager(const std::string& AName, const TServiceBody& ABody);

}  // namespace fb
