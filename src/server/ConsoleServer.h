// The server object: the console's command prompt and the listener it starts and stops.

#pragma once

#include "http/HttpListener.h"
#include "platform/Console.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fb {

/// Points the log where the settings say: standard error when AToStandardError (service mode),
/// and the file that "LogFile" names; without either nothing is logged.
/// Under Windows' service manager failures also go to the Application event log under the source
/// kEventLogSource, which --install-service registers.
void ConfigureLogFromSettings(bool AToStandardError);

/// The service's source of events in the system's event log.
inline constexpr const char* kEventLogSource = "fiscal-bridge";

/// The one server object: owns the HTTP listener, holds the chosen port and runs the console's
/// command prompt ("start", "stop", "set port", "status", "help", "exit").
class TConsoleServer {
 public:
  /// Use Create, which applies the initial port through the virtual GetInitialPort.
  /// A server whose listener serves AApplication, which must outlive it.
  explicit TConsoleServer(TWebApplication& AApplication, std::vector<std::string> AArguments = {});
  virtual ~TConsoleServer();
  TConsoleServer(const TConsoleServer&) = delete;
  TConsoleServer& operator=(const TConsoleServer&) = delete;

  /// Creates a server of class T and gives it its initial port.
  template <class T = TConsoleServer, class... TArgs>
  static std::unique_ptr<T> Create(TArgs&&... AArgs) {
    auto server = std::make_unique<T>(std::forward<TArgs>(AArgs)...);
    TConsoleServer& base = *server;
    base.ApplyPort(base.GetInitialPort());
    return server;
  }

  /// The command prompt; returns on "exit", at the end of input or on SIGINT/SIGTERM.
  void RunCmdServer();

  /// Service control: create the listener if needed and start it.
  void SvcServerStart(bool& AStarted);
  /// Service control: stop the listener and free it; requests under way have StopGraceSeconds to
  /// finish before their connections are cut.
  void SvcServerStop(bool& AStopped);
  /// Service control: stop the listener and keep it.
  /// For extension: no caller in this program; the service host only starts and stops it.
  void SvcServerPause(bool& APaused);
  /// Service control: start the kept listener again.
  /// For extension: no caller in this program; see SvcServerPause.
  void SvcServerContinue(bool& AContinued);

  /// The port last chosen.
  int32_t Port() const { return FPort; }

  /// The service object hosting this server; not owned, not used by the server itself.
  /// For extension: no caller in this program; see SetService.
  void* Service() const { return FService; }
  /// For extension: no caller in this program; the service host keeps its own object.
  void SetService(void* AService) { FService = AService; }

 protected:
  /// The port the server starts with: the settings file's "Port".
  /// For extension: no override in this program; Create calls it.
  virtual int32_t GetInitialPort();

 private:
  void OutputText(std::string_view AText, bool ALineEnd = true);
  void OutputPrompt() { OutputText("->", false); }
  bool ReadCommand(std::string& ACommand);
  void ShowCommands();
  void ShowStatus();
  bool StartListener();
  /// Activates the listener; a failure is logged and raised again.
  void ActivateListener(int32_t APort);
  /// The addresses the listener on APort listens on, for the health answer.
  static std::vector<std::string> ListenerAddresses(int32_t APort);
  /// Stops the listener; requests under way have AGrace to finish.
  bool StopListener(std::chrono::milliseconds AGrace = std::chrono::milliseconds(0));
  void ChangePort(std::string_view AText);
  void ApplyPort(int32_t APort);
  /// The listening address and the stall time-out from the settings, for the next activation.
  void ApplyListenerSettings();
  bool HttpsEnabled() const;
  void CreateListener();
  int32_t ProbePort(int32_t APort, std::string& AReason) const;
  /// True when run as a service ("--service"): log lines then also go to standard error.
  bool ServiceMode() const;
  void QueryTls(uint16_t APort, bool& AUseTls) const;
  bool HasStartSwitch() const;

  TWebApplication& FApplication;
  std::unique_ptr<THttpListener> FServer;
  // HTTPS was asked for, but the certificate or the key file is missing.
  bool FTlsWithoutCertificate = false;
  int32_t FPort = 0;
  bool FCmdServerRunning = false;
  void* FService = nullptr;
  std::vector<std::string> FArguments;
  TConsole* FConsole = nullptr;
};

}  // namespace fb
