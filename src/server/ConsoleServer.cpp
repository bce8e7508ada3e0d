// The server object: the console's command prompt and the listener it starts and stops.

#include "server/ConsoleServer.h"

#include "platform/IntConv.h"
#include "platform/Log.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"
#include "server/ConsoleTexts.h"
#include "server/SettingsReader.h"
#include "server/WorkerHooks.h"

namespace fb {

void ConfigureLogFromSettings(bool AToStandardError) {
  TLogOptions options;
  options.ToStandardError = AToStandardError;
  options.FileName = TKRWSUtils::GetLogFile();
  options.MaxBytes = TKRWSUtils::GetLogMaxBytes();
  ConfigureLog(options);
}

TWSServer::TWSServer(TWebApplication& AApplication, std::vector<std::string> AArguments)
    : FApplication(AApplication), FArguments(std::move(AArguments)) {}

TWSServer::~TWSServer() = default;

int32_t TWSServer::GetInitialPort() {
  return TKRWSUtils::GetPort();
}

void TWSServer::OutputText(std::string_view AText, bool ALineEnd) {
  if (!FCmdServerRunning)
    return;
  if (ALineEnd) {
    TConsole::Write(std::string(AText) + "\r\n");
  } else {
    TConsole::Write(AText);
  }
}

bool TWSServer::ReadCommand(std::string& ACommand) {
  return FConsole != nullptr && FConsole->ReadLine(ACommand);
}

void TWSServer::ShowCommands() {
  OutputText(sCommands);
}

bool TWSServer::HasStartSwitch() const {
  for (size_t i = 1; i < FArguments.size(); ++i) {
    const std::string_view argument = FArguments[i];
    if (!argument.empty() && (argument.front() == '-' || argument.front() == '/') &&
        SameTextAscii(argument.substr(1), cCommandStart)) {
      return true;
    }
  }
  return false;
}

void TWSServer::RunCmdServer() {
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
    const std::string command = LowerAscii(line);
    if (command.starts_with(cCommandSetPort)) {
      std::string rest = command;
      for (size_t at; (at = rest.find(cCommandSetPort)) != std::string::npos;) {
        rest.erase(at, cCommandSetPort.size());
      }
      ChangePort(TrimControl(rest));
    } else if (command == cCommandStart) {
      StartListener();
    } else if (command == cCommandStatus) {
      ShowStatus();
    } else if (command == cCommandStop) {
      StopListener();
    } else if (command == cCommandHelp) {
      ShowCommands();
      OutputPrompt();
    } else if (command == cCommandExit) {
      if (FServer && FServer->Active())
        StopListener();
      break;
    } else {
      OutputText(sInvalidCommand);
      OutputPrompt();
    }
  }
}

void TWSServer::ShowStatus() {
  if (FServer) {
    OutputText(std::string(sIndyVersion) + THttpListener::LibraryVersion());
    OutputText(std::string(sActive) + (FServer->Active() ? "True" : "False"));
    OutputText(std::string(sPort) + std::to_string(FServer->DefaultPort()));
    OutputText(std::string(sSessionID) + FServer->SessionCookieName());
  }
  OutputPrompt();
}

bool TWSServer::StartListener() {
  if (FServer) {
    if (FServer->Active()) {
      OutputText(sServerRunning);
    } else {
      const int32_t port = FServer->DefaultPort();
      // Read at every start, so that an edit of the log settings counts from the next start.
      ConfigureLogFromSettings(ServiceMode());
      std::string reason;
      if (ProbePort(port, reason) > 0) {
        OutputText(Format(sStartingServer, port));
        ApplyListenerSettings();
        ActivateListener(port);
      } else {
        LogFailure(Format("Listener on port %d not started", port), reason);
        OutputText(Format(sPortInUse, port));
      }
    }
  }
  OutputPrompt();
  return FServer && FServer->Active();
}

void TWSServer::ActivateListener(int32_t APort) {
  try {
    FServer->Activate();
  } catch (const std::exception& AError) {
    LogFailure(Format("Listener on port %d not started", APort), AError.what());
    throw;
  }
  if (FTlsWithoutCertificate) {
    LogFailure(Format("TLS certificate for port %d not loaded", APort),
               "the certificate or the key file is missing; every TLS handshake fails");
  }
}

bool TWSServer::StopListener(std::chrono::milliseconds AGrace) {
  if (FServer) {
    if (FServer->Active()) {
      OutputText(sStoppingServer);
      FServer->Deactivate(AGrace);
      OutputText(sServerStopped);
    } else {
      OutputText(sServerNotRunning);
    }
  }
  OutputPrompt();
  return !FServer || !FServer->Active();
}

void TWSServer::ChangePort(std::string_view AText) {
  const int32_t port = StrToInt(AText);
  // The probe comes first: while the listener runs, its own port counts as in use.
  std::string reason;
  const int32_t probed = ProbePort(port, reason);
  if (port <= 0 || probed <= 0) {
    OutputText(Format(sPortInUse, port));
    OutputPrompt();
    return;
  }
  ApplyPort(port);
}

void TWSServer::ApplyPort(int32_t APort) {
  if (!FServer) {
    FPort = APort;
  } else if (FServer->Active()) {
    OutputText(sServerRunning);
  } else {
    FServer->SetDefaultPort(static_cast<uint16_t>(APort));
    FPort = APort;
    OutputText(Format(sPortSet, APort));
  }
  OutputPrompt();
}

void TWSServer::ApplyListenerSettings() {
  // Read at every start, like the certificate files.
  FServer->SetBindAddress(TKRWSUtils::GetBind());
  THttpLimits limits;
  if (const int32_t stallMs = TKRWSUtils::GetStallTimeoutMs(); stallMs > 0)
    limits.StallTimeout = std::chrono::milliseconds(stallMs);
  limits.RequestTimeout = std::chrono::seconds(TKRWSUtils::GetRequestTimeoutSeconds());
  FServer->SetLimits(limits);
}

bool TWSServer::HttpsEnabled() const {
  return TKRWSUtils::GetHttps();
}

void TWSServer::CreateListener() {
  if (FServer)
    return;
  auto listener = std::make_unique<THttpListener>(FApplication);
  listener->SetDefaultPort(static_cast<uint16_t>(FPort));
  listener->SetSessionCookieName(std::string(cSessionCookieName));
  listener->SetScheduler(std::make_unique<TIdComSchedulerOfThread>());
  if (HttpsEnabled()) {
    TTlsOptions options;
    TKRWSUtils::GetKeyFileNames(options.RootCertFile, options.CertFile, options.KeyFile);
    FTlsWithoutCertificate = options.CertFile.empty();
    listener->SetTls(std::move(options));
    // Runs on worker threads: it reads the settings file and touches no field.
    listener->SetOnQuerySslPort([this](uint16_t APort) {
      bool useTls = false;
      QueryTls(APort, useTls);
      return useTls;
    });
  }
  FServer = std::move(listener);
}

int32_t TWSServer::ProbePort(int32_t APort, std::string& AReason) const {
  return PortIsFree(APort, AReason) ? APort : 0;
}

bool TWSServer::ServiceMode() const {
  return FArguments.size() > 1 && FArguments[1] == "--service";
}

void TWSServer::QueryTls(uint16_t, bool& AUseTls) const {
  AUseTls = HttpsEnabled();
}

void TWSServer::SvcServerStart(bool& AStarted) {
  CreateListener();
  AStarted = StartListener();
}

void TWSServer::SvcServerStop(bool& AStopped) {
  // The listener goes away even when stopping it failed.
  const TScopeExit free([this] { FServer.reset(); });
  // A service manager's stop: what is under way may finish first (the console's "stop" cuts).
  AStopped = StopListener(std::chrono::seconds(TKRWSUtils::GetStopGraceSeconds()));
}

void TWSServer::SvcServerPause(bool& APaused) {
  APaused = StopListener();
}

void TWSServer::SvcServerContinue(bool& AContinued) {
  AContinued = StartListener();
}

}  // namespace fb
