// fiscal-bridge: a local web service that hands print jobs to a fiscal printer and collects its
// answers, driven from a console command prompt or run unattended as a service.

#include "access/PasswordHash.h"
#include "dispatch/MeteredService.h"
#include "dispatch/RequestPipeline.h"
#include "fiscal/JobStateHandler.h"
#include "fiscal/MediaHandlers.h"
#include "fiscal/MediaSettings.h"
#include "fiscal/PrinterHosts.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsFile.h"
#include "platform/ChildProcess.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/EventLog.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ProfileWriter.h"
#include "platform/ScopeExit.h"
#include "platform/ServiceManager.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "platform/TrustStore.h"
#include "server/BrowserPoliciesCommand.h"
#include "server/CertificateCommand.h"
#include "server/ConsoleServer.h"
#include "server/SettingsReader.h"
#include "server/SetupCommand.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace fb;

namespace {

// How long the printer calls under way at a stop of the listener may still take before their
// hosts are ended: a stop ends within two seconds however a library hangs.
constexpr std::chrono::milliseconds kPrinterStopGrace{1000};

/// Printer libraries run as the settings say at the moment a medium begins.
void ConfigurePrinterHosts() {
  SetPrinterOptionsSource([] {
    TPrinterOptions options;
    options.Isolated = TSettingsReader::GetPrinterIsolation();
    options.CallTimeout = std::chrono::seconds(TSettingsReader::GetPrinterCallTimeoutSeconds());
    return options;
  });
}

constexpr std::string_view kUsage =
    "Usage: fiscal-bridge [-start | --service | --hash-password | --setup [OPTIONS] |\n"
    "                      --make-certificate [--trust] | --write-settings [OPTIONS] |\n"
    "                      --browser-policies [ORIGINS] [--remove] [--root DIR] |\n"
    "                      --install-service | --uninstall-service | --help]\n"
    "  (none)           show the command prompt; \"start\" starts serving\n"
    "  -start           show the command prompt and start serving at once (also /start)\n"
    "  --service        serve without a prompt until SIGTERM or SIGINT; for a service manager\n"
    "                   (on Windows the service control manager's start and stop)\n"
    "  --hash-password  read a password from standard input, print its PasswordHash setting\n"
    "  --setup          write the settings file of a till, closed by default, with the password\n"
    "                   read from standard input; an existing settings file is left as it is\n"
    "    --generate-password       make a random password (160 bits) instead, and show it once\n"
    "    --allowed-origins LIST    the origins (scheme://host[:port], comma-separated) whose web\n"
    "                              pages may call the service; without it no web page may\n"
    "    --user NAME               the user every request must name (default: till)\n"
    "    --media-folders LIST      the folders of file media, separated by \";\"\n"
    "    --printer-libraries LIST  the printer libraries that may be loaded, separated by \";\"\n"
    "    --browser-policies        also write the browser policies for those origins (below)\n"
    "  --make-certificate [--trust]  make a local certificate authority, sign with it a\n"
    "                   certificate for localhost, 127.0.0.1, ::1 and this computer's name, drop\n"
    "                   the authority's key, write the files beside the settings file and name\n"
    "                   them there; existing files and entries are left as they are. --trust\n"
    "                   (Windows): add the authority to this computer's trusted roots\n"
    "  --write-settings [OPTIONS]  write the settings file as an installer does: --port N\n"
    "                   (default 8080), --bind LIST (default 127.0.0.1), --allowed-origins LIST,\n"
    "                   --https 1|0|true|false (default false), --certificate FILE,\n"
    "                   --private-key FILE; in an existing file only the keys given are set\n"
    "  --browser-policies [ORIGINS] [--remove] [--root DIR]  let the web pages of ORIGINS\n"
    "                   (default: the settings' AllowedOrigins) reach this computer without the\n"
    "                   browser's local network access prompt: writes the managed policies of\n"
    "                   Chromium, Google Chrome, Microsoft Edge and Firefox (registry on Windows,\n"
    "                   policy files on Linux, under DIR when given); --remove takes them out\n"
    "  --install-service  Windows: register, or renew, the service \"fiscal-bridge\" (automatic\n"
    "                   start, restarted 5 s after any failure) running this program --service\n"
    "  --uninstall-service  Windows: stop and remove that service\n"
    "  --help           show this text\n"
    "Settings: the file beside the executable with \".ini\" appended, section [Service].\n";

std::string ErrorLine(const std::exception& AError) {
  return std::string(ErrorClassName(AError)) + ": " + AError.what();
}

/// The password on standard input's first line, without its line end; empty when there is none.
std::string ReadPassword() {
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r')
    password.pop_back();
  if (password.empty())
    std::cerr << "No password on standard input" << std::endl;
  return password;
}

/// Prints the hash of the password on standard input's first line, for "PasswordHash".
int PrintPasswordHash() {
  const std::string password = ReadPassword();
  if (password.empty())
    return 1;
  try {
    std::cout << MakePasswordHash(password) << std::endl;
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// Adds the origins to the browsers' managed policies, or takes them out; 1 on any failure, with
/// the reason on standard error.
int WriteBrowserPolicies(const std::vector<std::string>& AOrigins, bool ARemove,
                         const std::string& ARoot) {
  try {
    std::cout << ApplyBrowserPolicies(AOrigins, ARemove, ARoot) << std::flush;
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// "--browser-policies": the origins given, or else those of the settings' AllowedOrigins.
int RunBrowserPolicies(const std::vector<std::string>& AArguments) {
  TBrowserPolicyOptions options;
  try {
    options = ParseBrowserPolicyArguments(AArguments);
  } catch (const EBrowserPolicyArgument& AError) {
    std::cerr << AError.what() << " (fiscal-bridge --help lists the options)" << std::endl;
    return 1;
  }
  if (options.Origins.empty()) {
    options.Origins = PolicyOriginsOf(TSettingsReader::GetAccessSettings().AllowedOrigins);
    if (options.Origins.empty()) {
      std::cerr << Format(
                       "No origin given, and AllowedOrigins in %s names none that a browser "
                       "policy can name: give the origins, such as https://pos.example.com",
                       TSettingsReader::GetIniFileName())
                << std::endl;
      return 1;
    }
  }
  return WriteBrowserPolicies(options.Origins, options.Remove, options.Root);
}

/// Writes the settings file of a till from the arguments after "--setup" and a password on
/// standard input; never replaces a settings file. 1 on any failure, with the reason on standard
/// error.
int RunSetup(const std::vector<std::string>& AArguments) {
  const std::string fileName = TSettingsReader::GetIniFileName();
  const auto exists = [&fileName] {
    std::cerr << Format(
                     "The settings file %s exists already and is left as it is; move it aside "
                     "to write a new one with --setup",
                     fileName)
              << std::endl;
    return 1;
  };
  try {
    const TSetupOptions options = ParseSetupArguments(AArguments);
    // Looked at before the password is asked for; the creation below refuses a late one too.
    if (FileExists(fileName))
      return exists();
    const std::string password = options.GeneratePassword ? MakeRandomPassword() : ReadPassword();
    if (password.empty())
      return 1;
    CreateProfileFile(fileName, SetupSettingsText(options, MakePasswordHash(password)));
    std::cout << Format("Settings written to %s: listening on 127.0.0.1 only, ", fileName)
              << (options.AllowedOrigins.empty()
                      ? std::string("no web page allowed")
                      : Format("web pages from %s allowed", options.AllowedOrigins))
              << Format(", every request needs user %s and the password.", options.User)
              << std::endl;
    // Only its hash is kept: this is the one time it is shown.
    if (options.GeneratePassword) {
      std::cout << Format("The password of user %s, shown only now: %s", options.User, password)
                << std::endl;
    }
    if (options.BrowserPolicies)
      return WriteBrowserPolicies(PolicyOriginsOf(options.AllowedOrigins), false, "");
  } catch (const EFileExists&) {
    return exists();
  } catch (const ESetupError& AError) {
    std::cerr << AError.what() << " (fiscal-bridge --help lists the options of --setup)"
              << std::endl;
    return 1;
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// Writes the settings file from the arguments after "--write-settings", as an installer does: a
/// new file with the defaults for what is not given, or the keys given set in an existing one. 1
/// when an argument cannot be used or the file cannot be written.
int RunWriteSettings(const std::vector<std::string>& AArguments) {
  try {
    const TInstallerSettings settings = ParseInstallerSettings(AArguments);
    std::cout << WriteInstallerSettings(TSettingsReader::GetIniFileName(), settings) << std::endl;
  } catch (const ESetupError& AError) {
    std::cerr << AError.what() << " (fiscal-bridge --help lists the options)" << std::endl;
    return 1;
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// Makes the certificate files of "--make-certificate"; 1 on any failure, with the reason on
/// standard error.
int RunMakeCertificate(bool ATrust) {
  const std::string settingsFile = TSettingsReader::GetIniFileName();
  try {
    const TCertificateFiles files = MakeCertificateFiles(settingsFile, ComputerName());
    std::string names;
    for (const auto& name : LocalCertificateNames(ComputerName()))
      names += (names.empty() ? "" : ", ") + name;
    std::cout << Format("Certificate for %s written:\n", names)
              << Format("  %s\n  %s (its private key)\n", files.Certificate, files.Key)
              << Format("and named in %s. The authority that signed it, whose key is gone:\n  %s\n",
                        settingsFile, files.Authority)
              << (ATrust ? ""
                         : "Add the authority to the trusted roots of this computer's "
                           "browsers, and set Https=true.\n");
    if (ATrust) {
      AddTrustedRootCertificate(files.AuthorityPem);
      std::cout << "The authority is now among this computer's trusted roots." << std::endl;
    }
  } catch (const ECertificateExists& AError) {
    std::cerr << AError.what() << std::endl;
    return 1;
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// Says on standard error, once, when the settings leave the service open to every page and
/// program; the console's own output stays as it is.
void WarnWhenOpen() {
  if (!InstallationIsOpen(TSettingsReader::GetAccessSettings()))
    return;
  const std::string fileName = TSettingsReader::GetIniFileName();
  std::cerr << OpenInstallationNotice(ExecutablePath(), fileName, FileExists(fileName))
            << std::flush;
}

/// The journal of requests with an Idempotency-Key. Read at once when its folder exists, so that
/// a torn record is logged and jobs cut short count as unknown from the start; otherwise made by
/// the first such request, so that an installation without keys gets no new folder.
std::shared_ptr<TJobJournal> OpenJournal() {
  const std::string folder = TSettingsReader::GetJournalFolder();
  auto journal = std::make_shared<TJobJournal>(folder, TSettingsReader::GetJournalDays());
  if (FolderExists(folder)) {
    try {
      journal->Open();
    } catch (const std::exception& AError) {
      // Requests with a key are refused until it opens; all others are served as ever.
      LogFailure("Job journal not opened", AError.what());
    }
  }
  return journal;
}

constexpr const char* kServiceName = "fiscal-bridge";

/// Registers this program as the system's service "fiscal-bridge", or removes it; 1 on failure,
/// with the reason on standard error.
int ChangeServiceRegistration(bool AInstall) {
  try {
    if (AInstall) {
      TServiceDefinition definition;
      definition.Name = kServiceName;
      definition.DisplayName = "fiscal-bridge";
      definition.Description =
          "Hands print jobs from the business web application to the fiscal printer.";
      definition.Program = ExecutablePath();
      definition.Arguments = "--service";
      definition.RestartDelaySeconds = 5;
      const bool recovery = InstallService(definition);
      AddEventLogSource(kEventLogSource);
      std::cout << Format("Service %s registered: starts with the computer, runs %s --service.",
                          kServiceName, definition.Program)
                << std::endl;
      if (!recovery) {
        std::cerr << "The service manager keeps no recovery settings: the service is not "
                     "restarted after a failure."
                  << std::endl;
      }
    } else {
      UninstallService(kServiceName);
      RemoveEventLogSource(kEventLogSource);
      std::cout << Format("Service %s stopped and removed.", kServiceName) << std::endl;
    }
  } catch (const std::exception& AError) {
    std::cerr << ErrorLine(AError) << std::endl;
    return 1;
  }
  return 0;
}

/// Serves under the system's service manager: its start and stop requests run the same
/// operations as the signals below; the log goes to the LogFile setting, or to fiscal-bridge.log
/// beside the program, as there is no console. Nothing when no service manager started the process.
std::optional<int> RunUnderManager(TConsoleServer& AServer) {
  TServiceBody body;
  body.Start = [&AServer] {
    TSettingsReader::SetDefaultLogFile("fiscal-bridge.log");
    ConfigureLogFromSettings(true);
    bool started = false;
    try {
      AServer.SvcServerStart(started);
    } catch (const std::exception& AError) {
      LogFailure("Service not started", ErrorLine(AError));
      return false;
    }
    if (!started)
      LogFailure("Service not started", Format("Port %d already in use", AServer.Port()));
    return started;
  };
  body.Stop = [&AServer] {
    bool stopped = false;
    AServer.SvcServerStop(stopped);
  };
  return RunUnderServiceManager(kServiceName, body);
}

/// Serves without a console until a stop signal; non-zero when the listener cannot start.
int RunService(TConsoleServer& AServer) {
  if (const std::optional<int> exitCode = RunUnderManager(AServer))
    return *exitCode;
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
  if (arguments.size() > 1 && arguments[1] == "--setup")
    return RunSetup({arguments.begin() + 2, arguments.end()});
  if (arguments.size() > 1 && arguments[1] == "--browser-policies")
    return RunBrowserPolicies({arguments.begin() + 2, arguments.end()});
  if (arguments.size() > 1 && arguments[1] == "--write-settings")
    return RunWriteSettings({arguments.begin() + 2, arguments.end()});
  if (arguments.size() == 2 && arguments[1] == "--make-certificate")
    return RunMakeCertificate(false);
  if (arguments.size() == 3 && arguments[1] == "--make-certificate" && arguments[2] == "--trust")
    return RunMakeCertificate(true);
  if (arguments.size() == 2 &&
      (arguments[1] == "--install-service" || arguments[1] == "--uninstall-service"))
    return ChangeServiceRegistration(arguments[1] == "--install-service");
  // Every handler class is known before the listener can exist.
  RegisterHandlers();
  ConfigurePrinterHosts();
  try {
    // Read again at every start of the listener.
    ConfigureLogFromSettings(service);
    // What a printer library starts and leaves behind when its host is killed falls to the
    // service, which ends it.
    AdoptOrphans();
    SetAnsiCodePage(TSettingsReader::GetCodePage());
    WarnWhenOpen();
    SetMediaSettingsReader([] {
      TMediaSettings settings;
      TSettingsReader::GetMediaSettings(settings.MediaFolders, settings.PrinterLibraries,
                                        settings.MaxAnswerBytes);
      return settings;
    });
    // One gate for the process: it reads the settings anew for each request and holds the latch.
    const auto gate = std::make_shared<TAccessGate>(&TSettingsReader::GetAccessSettings);
    const auto journal = OpenJournal();
    // A stop of the listener ends the printer hosts that a cut connection would otherwise wait
    // for.
    TRequestPipeline pipeline({.Gate = gate,
                               .Journal = journal,
                               .LoggedPath = &TJobStateHandler::LoggedPath,
                               .OnListenerStart = [] { PrinterHosts().Resume(); },
                               .OnListenerStop = [] { PrinterHosts().Stop(kPrinterStopGrace); }});
    // Counts every answer, and answers /metrics outside the gate when the settings say so.
    TMeteredService metered(pipeline, [] {
      TMetricsSettings settings;
      TSettingsReader::GetMetrics(settings.Enabled, settings.AllowFrom);
      return settings;
    });
    Metrics().SetSources({.JournalRecords = [journal] { return journal->State().Records; },
                          .JournalWritable = [journal] { return journal->State().Writable; },
                          .PortQueue = [](int32_t APort) { return PrinterHosts().Queued(APort); }});
    // The journal goes with main, not with the process's counts.
    const TScopeExit forgetSources([] { Metrics().SetSources({}); });
    const TMetricsFileWriter metricsFile(&TSettingsReader::GetMetricsFile);
    const auto server = TConsoleServer::Create(metered, arguments);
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
