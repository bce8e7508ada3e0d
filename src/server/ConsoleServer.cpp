// The server object: the console's command prompt and the listener it starts and stops.

#include "server/ConsoleServer.h"

#include "http/BindAddresses.h"
#include "metrics/Metrics.h"
#include "platform/IntConv.h"
#include "platform/Log.h"
#include "platform/ScopeExit.h"
#include "platform/ServiceManager.h"
#include "platform/Text.h"
#include "server/ConsoleTexts.h"
#include "server/SettingsReader.h"
#include "server/WorkerHooks.h"

namespace fb {

// Rebuilds the log options from the settings on each call and hands them to ConfigureLog. Refused
// LogLabels entries are reported only after that, so they land in the newly chosen destination.
void ConfigureLogFromSettings(bool AToStandardError) {
  TLogOptions options;
  options.ToStandardError = AToStandardError;
  options.FileName = TSettingsReader::GetLogFile();
  options.MaxBytes = TSettingsReader::GetLogMaxBytes();
  options.Format = TSettingsReader::GetLogFormat();
  std::vector<std::string> refused;
  options.Labels = TSettingsReader::GetLogLabels(refused);
  // Under Windows' service manager nobody reads standard error: failures go to the event log too.
  if (UnderServiceManager())
    options.EventSource = kEventLogSource;
  ConfigureLog(options);
  // Told once, not at every start of the listener, until the settings change.
  static std::vector<std::string> told;
  // The first call with no refused labels equals the empty list and logs nothing. With LogLabels
  // "a=1,b", the entry "b" is reported once and not again at later starts, until the refused list
  // has changed in between.
  if (refused == told)
    return;
  told = refused;
  for (const std::string& label : refused) {
    LogLine({"Log label \"", label,
             "\" left out: a label is name=value, its name not one of the line's own"});
  }
}

// Argument 0 is taken as the program's own name: HasStartSwitch begins at index 1, and ServiceMode
// looks only at index 1.
TConsoleServer::TConsoleServer(TWebApplication& AApplication, std::vector<std::string> AArguments)
    : FApplication(AApplication), FArguments(std::move(AArguments)) {}

TConsoleServer::~TConsoleServer() = default;

int32_t TConsoleServer::GetInitialPort() {
  return TSettingsReader::GetPort();
}

// Writes only while RunCmdServer runs, so the service control calls print nothing; ALineEnd adds
// CR LF.
void TConsoleServer::OutputText(std::string_view AText, bool ALineEnd) {
  if (!FCmdServerRunning)
    return;
  if (ALineEnd) {
    TConsole::Write(std::string(AText) + "\r\n");
  } else {
    TConsole::Write(AText);
  }
}

// Returns false with no console (outside RunCmdServer) or when the console's reading fails, and
// either ends the prompt loop.
bool TConsoleServer::ReadCommand(std::string& ACommand) {
  return FConsole != nullptr && FConsole->ReadLine(ACommand);
}

void TConsoleServer::ShowCommands() {
  OutputText(kCommands);
}

bool TConsoleServer::HasStartSwitch() const {
  for (size_t i = 1; i < FArguments.size(); ++i) {
    const std::string_view argument = FArguments[i];
    // Matches "-start", "/START" and the like, with ASCII letters compared without regard to case;
    // a lone "-" or "/" compares an empty word and fails.
    if (!argument.empty() && (argument.front() == '-' || argument.front() == '/') &&
        SameTextAscii(argument.substr(1), kCommandStart)) {
      return true;
    }
  }
  return false;
}

void TConsoleServer::RunCmdServer() {
  // The console lives on this frame. Cleanup is declared after it, so cleanup runs first and
  // FConsole is cleared before the console is destroyed.
  TConsole console;
  FConsole = &console;
  FCmdServerRunning = true;
  // However the prompt ends, output stops and the listener is freed (and so stopped).
  const TScopeExit cleanup([this] {
    FServer.reset();
    FCmdServerRunning = false;
    FConsole = nullptr;
  });

  ShowCommands();
  if (!FServer)
    CreateListener();
  // StartListener prints its own prompt, so only the other branch prompts here.
  if (HasStartSwitch()) {
    StartListener();
  } else {
    OutputPrompt();
  }

  std::string line;
  for (;;) {
    if (!ReadCommand(line)) {
      // The end of input and SIGINT/SIGTERM act as "exit".
      if (FServer && FServer->Active())
        StopListener();
      break;
    }
    // Only "set port" is matched as a prefix; every other command must equal the whole lowered
    // line.
    const std::string command = LowerAscii(line);
    if (command.starts_with(kCommandSetPort)) {
      std::string rest = command;
      // Every occurrence of the words is removed. "Set Port 9000" lowers to "set port 9000",
      // leaves " 9000", and is trimmed to "9000".
      for (size_t at; (at = rest.find(kCommandSetPort)) != std::string::npos;) {
        rest.erase(at, kCommandSetPort.size());
      }
      ChangePort(TrimControl(rest));
    } else if (command == kCommandStart) {
      StartListener();
    } else if (command == kCommandStatus) {
      ShowStatus();
    } else if (command == kCommandStop) {
      StopListener();
    } else if (command == kCommandHelp) {
      ShowCommands();
      OutputPrompt();
    } else if (command == kCommandExit) {
      if (FServer && FServer->Active())
        StopListener();
      // Leaving the loop runs cleanup, which frees the listener.
      break;
    } else {
      OutputText(kInvalidCommand);
      OutputPrompt();
    }
  }
}

void TConsoleServer::ShowStatus() {
  // Without a listener only the prompt is shown.
  if (FServer) {
    OutputText(std::string(kLibraryVersion) + THttpListener::LibraryVersion());
    OutputText(std::string(kActive) + (FServer->Active() ? "True" : "False"));
    OutputText(std::string(kPort) + std::to_string(FServer->DefaultPort()));
    OutputText(std::string(kSessionID) + FServer->SessionCookieName());
  }
  OutputPrompt();
}

// Returns whether the listener is active afterwards. It is false with no listener or after a
// refused probe, and true when the listener was already running.
bool TConsoleServer::StartListener() {
  if (FServer) {
    if (FServer->Active()) {
      OutputText(kServerRunning);
    } else {
      const int32_t port = FServer->DefaultPort();
      // Read at every start, so that an edit of the log settings counts from the next start.
      ConfigureLogFromSettings(ServiceMode());
      std::string reason;
      // ProbePort gives 0 for a busy port, so an occupied port is logged with the probe's reason
      // and nothing is activated.
      if (ProbePort(port, reason) > 0) {
        OutputText(Format(kStartingServer, port));
        // The bind address and time-outs are applied just before activation, so edits to them
        // count from the next start.
        ApplyListenerSettings();
        ActivateListener(port);
      } else {
        LogFailure(Format("Listener on port %d not started", port), reason);
        OutputText(Format(kPortInUse, port));
      }
    }
  }
  OutputPrompt();
  return FServer && FServer->Active();
}

void TConsoleServer::ActivateListener(int32_t APort) {
  // A failed activation is logged and propagates to the caller; the listener addresses reach the
  // metrics only after a success.
  try {
    FServer->Activate();
  } catch (const std::exception& AError) {
    LogFailure(Format("Listener on port %d not started", APort), AError.what());
    throw;
  }
  Metrics().SetListener(ListenerAddresses(APort));
  // The listener runs even without a certificate; this failure is logged at each activation.
  if (FTlsWithoutCertificate) {
    LogFailure(Format("TLS certificate for port %d not loaded", APort),
               "the certificate or the key file is missing; every TLS handshake fails");
  }
}

std::vector<std::string> TConsoleServer::ListenerAddresses(int32_t APort) {
  const std::string port = std::to_string(APort);
  std::vector<std::string> addresses;
  try {
    for (const auto& address : ResolveBindAddresses(TSettingsReader::GetBind())) {
      addresses.push_back(address.is_v6() ? "[" + address.to_string() + "]:" + port
                                          : address.to_string() + ":" + port);
    }
  } catch (const std::exception&) {
    // A name that no longer resolves: the listener's every address is shown instead.
  }
  if (addresses.empty())
    addresses = {"0.0.0.0:" + port, "[::]:" + port};
  return addresses;
}

// The console's "stop" and SvcServerPause use the default grace of zero. Returns true when there
// is no listener or the listener is now inactive.
bool TConsoleServer::StopListener(std::chrono::milliseconds AGrace) {
  if (FServer) {
    if (FServer->Active()) {
      OutputText(kStoppingServer);
      FServer->Deactivate(AGrace);
      Metrics().SetListener({});
      OutputText(kServerStopped);
    } else {
      OutputText(kServerNotRunning);
    }
  }
  OutputPrompt();
  return !FServer || !FServer->Active();
}

void TConsoleServer::ChangePort(std::string_view AText) {
  const int32_t port = StrToInt(AText);
  // The probe comes first: while the listener runs, its own port counts as in use.
  std::string reason;
  const int32_t probed = ProbePort(port, reason);
  // A port of zero or below is refused like a busy one, e.g. "- Error: Port 0 already in use".
  if (port <= 0 || probed <= 0) {
    OutputText(Format(kPortInUse, port));
    OutputPrompt();
    return;
  }
  ApplyPort(port);
}

void TConsoleServer::ApplyPort(int32_t APort) {
  // Before any listener exists, only FPort is kept. CreateListener reads it later, which is how
  // Create's initial port reaches the listener.
  if (!FServer) {
    FPort = APort;
  } else if (FServer->Active()) {
    // A running listener keeps its port; it has to be stopped before the port can change.
    OutputText(kServerRunning);
  } else {
    FServer->SetDefaultPort(static_cast<uint16_t>(APort));
    FPort = APort;
    OutputText(Format(kPortSet, APort));
  }
  OutputPrompt();
}

void TConsoleServer::ApplyListenerSettings() {
  // Read at every start, like the certificate files.
  FServer->SetBindAddress(TSettingsReader::GetBind());
  THttpLimits limits;
  // A stall time-out of zero leaves the stall value of THttpLimits as it was.
  if (const int32_t stallMs = TSettingsReader::GetStallTimeoutMs(); stallMs > 0)
    limits.StallTimeout = std::chrono::milliseconds(stallMs);
  limits.RequestTimeout = std::chrono::seconds(TSettingsReader::GetRequestTimeoutSeconds());
  FServer->SetLimits(limits);
}

bool TConsoleServer::HttpsEnabled() const {
  return TSettingsReader::GetHttps();
}

void TConsoleServer::CreateListener() {
  // Does nothing when a listener exists. The HTTPS setting and key files read here are therefore
  // taken again only after SvcServerStop, or the end of the prompt, frees the listener.
  if (FServer)
    return;
  auto listener = std::make_unique<THttpListener>(FApplication);
  listener->SetDefaultPort(static_cast<uint16_t>(FPort));
  listener->SetSessionCookieName(std::string(kSessionCookieName));
  listener->SetScheduler(std::make_unique<TComponentModelScheduler>());
  if (HttpsEnabled()) {
    TTlsOptions options;
    TSettingsReader::GetKeyFileNames(options.RootCertFile, options.CertFile, options.KeyFile);
    // GetKeyFileNames clears every name when the certificate or key file is missing, so an empty
    // CertFile marks that case.
    FTlsWithoutCertificate = options.CertFile.empty();
    listener->SetTls(std::move(options));
    // Runs on worker threads: it reads the settings file and touches no field.
    listener->SetOnQuerySslPort([this](uint16_t APort) {
      bool useTls = false;
      // Every port gets the same answer: the current Https setting.
      QueryTls(APort, useTls);
      return useTls;
    });
  }
  FServer = std::move(listener);
}

int32_t TConsoleServer::ProbePort(int32_t APort, std::string& AReason) const {
  // Returns the port itself when it is free, or 0, which callers treat as refused.
  return PortIsFree(APort, AReason) ? APort : 0;
}

bool TConsoleServer::ServiceMode() const {
  // Only an exact "--service" as the first argument counts.
  return FArguments.size() > 1 && FArguments[1] == "--service";
}

void TConsoleServer::QueryTls(uint16_t, bool& AUseTls) const {
  AUseTls = HttpsEnabled();
}

void TConsoleServer::SvcServerStart(bool& AStarted) {
  // CreateListener keeps an existing listener, so a start after SvcServerPause reuses it.
  CreateListener();
  AStarted = StartListener();
}

void TConsoleServer::SvcServerStop(bool& AStopped) {
  // The listener goes away even when stopping it failed.
  const TScopeExit free([this] { FServer.reset(); });
  // A service manager's stop: what is under way may finish first (the console's "stop" cuts).
  AStopped = StopListener(std::chrono::seconds(TSettingsReader::GetStopGraceSeconds()));
}

void TConsoleServer::SvcServerPause(bool& APaused) {
  // Stops with no grace and keeps the listener, so SvcServerContinue can start it again.
  APaused = StopListener();
}

void TConsoleServer::SvcServerContinue(bool& AContinued) {
  AContinued = StartListener();
}

}  // namespace fb
