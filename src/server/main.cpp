// fiscal-bridge: a local web service that hands print jobs to a fiscal printer and collects its
// answers, driven from a console command prompt or run unattended as a service.

#include "dispatch/KRWSWebModule.h"
#include "fiscal/KRPrinterHosts.h"
#include "fiscal/KRVovedOvirAzozizeDEHandlers.h"
#include "http/PasswordHash.h"
#include "http/WebDispatcher.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "server/KRWSServer.h"
#include "server/KRWSUtils.h"

#include <iostream>
#include <string>
#include <vector>

using namespace fb;

namespace {

// How long the printer calls under way at a stop of the listener may still take before their
// hosts are ended: a stop ends within two seconds however a library hangs.
constexpr std::chrono::milliseconds kPrinterStopGrace{1000};

/// Printer libraries run as the settings say at the moment a medium begins; a stop of the
/// listener ends the printer hosts that a cut connection would otherwise wait for.
void ConfigurePrinterHosts() {
  SetPrinterOptionsSource([] {
    TKRPrinterOptions options;
    options.Isolated = TKRWSUtils::GetPrinterIsolation();
    options.CallTimeout = std::chrono::seconds(TKRWSUtils::GetPrinterCallTimeoutSeconds());
    return options;
  });
  WebDispatcher().SetListenerHooks([] { PrinterHosts().Resume(); },
                                   [] { PrinterHosts().Stop(kPrinterStopGrace); });
}

constexpr std::string_view kUsage =
    "Usage: fiscal-bridge [-start | --service | --hash-password | --help]\n"
    "  (none)           show the command prompt; \"start\" starts serving\n"
    "  -start           show the command prompt and start serving at once (also /start)\n"
    "  --service        serve without a prompt until SIGTERM or SIGINT; for a service manager\n"
    "  --hash-password  read a password from standard input, print its PasswordHash setting\n"
    "  --help           show this text\n"
    "Settings: the file beside the executable with \".ini\" appended, section [Service].\n";

std::string ErrorLine(const std::exception& AError) {
  return std::string(ErrorClassName(AError)) + ": " + AError.what();
}

/// Prints the hash of the password on standard input's first line, for "PasswordHash".
int PrintPasswordHash() {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r')
    password.pop_back();
  if (password.empty()) {
    std::cerr << "No password on standard input" << std::endl;
    return 1;
  }
  try {
    std::cout << MakePasswordHash(password) << std::endl;
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// Serves without a console until a stop signal; non-zero when the listener cannot start.
int RunService(TWSServer& AServer) {
  TConsole signals;  // only for SIGINT and SIGTERM
  bool started = false;
  try {
    AServer.SvcServerStart(started);
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  if (!started) {
    std::cerr << Format("Error: Port %d already in use", AServer.Port()) << std::endl;
    return 1;
  }
  signals.WaitForStopSignal();
  bool stopped = false;
  AServer.SvcServerStop(stopped);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool service = arguments.size() > 1 && arguments[1] == "--service";
  if (arguments.size() > 1 && arguments[1] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (arguments.size() > 1 && arguments[1] == "--hash-password")
    return PrintPasswordHash();
  // Every handler class is known before the listener can exist.
  RegisterHandlers();
  ConfigurePrinterHosts();
  try {
    // Read again at every start of the listener.
    ConfigureLogFromSettings(service);
    SetAnsiCodePage(TKRWSUtils::GetCodePage());
    // One gate for the process: it reads the settings anew for each request and holds the latch.
    const auto gate = std::make_shared<TAccessGate>(&TKRWSUtils::GetAccessSettings);
    WebDispatcher().SetWebModuleClass([gate] { return std::make_unique<TWSWebModule>(gate); });
    const auto server = TWSServer::Create(arguments);
    if (service)
      return RunService(*server);
    server->RunCmdServer();
  } catch (const std::exception& AError) {
    if (service) {
      std::cerr << ErrorLine(AError) << std::endl;
      return 1;
    }
    TConsole::Write(ErrorLine(AError) + "\r\n");
  }
  return 0;
}
