#include "platform/ServiceManager.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/WideText.h"

namespace fb {

namespace {

// A handle of the service manager or of one service, closed when it goes.
class TServiceHandle {
 public:
  explicit TServiceHandle(SC_HANDLE AHandle) : FHandle(AHandle) {}
  TServiceHandle(const TServiceHandle&) = delete;
  TServiceHandle& operator=(const TServiceHandle&) = delete;
  ~TServiceHandle() {
    if (FHandle)
      CloseServiceHandle(FHandle);
  }
  SC_HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  SC_HANDLE FHandle;
};

[[noreturn]] void RaiseServiceError(const std::string& AWhat, DWORD AError = GetLastError()) {
  throw EOSError(Format("%s: %s", AWhat, SysErrorMessage(int(AError))));
}

SC_HANDLE OpenManager(DWORD AAccess) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, AAccess);
  if (!manager)
    RaiseServiceError("Cannot open the service manager");
  return manager;
}

// A kernel event, closed when it goes.
class TEvent {
 public:
  TEvent() : FHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  ~TEvent() {
    if (FHandle)
      CloseHandle(FHandle);
  }
  HANDLE Get() const { return FHandle; }

 private:
  HANDLE FHandle;
};

// The one service this process runs: the dispatcher calls ServiceMain without a context, so what
// it needs lives here while RunUnderServiceManager runs.
struct TRunningService {
  std::wstring Name;
  const TServiceBody* Body = nullptr;
  SERVICE_STATUS_HANDLE StatusHandle = nullptr;
  TEvent StopRequested;
  int ExitCode = 0;
};
TRunningService* GRunning = nullptr;
// Set once the manager has called ServiceMain: read by threads that log.
std::atomic<bool> GUnderManager{false};

void ReportStatus(DWORD AState, DWORD AExitCode = NO_ERROR, DWORD AWaitHintMs = 0) {
  static DWORD checkPoint = 1;
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = AState;
  status.dwControlsAccepted =
      AState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  if (AExitCode != NO_ERROR) {
    // A service-specific code, so that the manager counts the end as a failure and restarts.
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = AExitCode;
  }
  status.dwWaitHint = AWaitHintMs;
  const bool pending = AState == SERVICE_START_PENDING || AState == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? checkPoint++ : 0;
  SetServiceStatus(GRunning->StatusHandle, &status);
}

DWORD WINAPI ControlHandler(DWORD AControl, DWORD, void*, void*) {
  switch (AControl) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      SetEvent(GRunning->StopRequested.Get());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The manager starts services in the system folder; the program's own folder is where its relative
// names (the printer's COMContent.txt, a simulator's journal) belong, as a console start from there
// has them.
void EnterProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0)
      return;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos)
    SetCurrentDirectoryW(path.substr(0, separator + 1).c_str());
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  GUnderManager.store(true);
  EnterProgramFolder();
  GRunning->StatusHandle =
      RegisterServiceCtrlHandlerExW(GRunning->Name.c_str(), &ControlHandler, nullptr);
  if (!GRunning->StatusHandle) {
    GRunning->ExitCode = 1;
    return;
  }
  // The listener starts within seconds; the hint keeps the manager from giving up early.
  ReportStatus(SERVICE_START_PENDING, NO_ERROR, 30000);
  bool started = false;
  try {
    started = GRunning->Body->Start();
  } catch (...) {
    started = false;
  }
  if (!started) {
    GRunning->ExitCode = 1;
    ReportStatus(SERVICE_STOPPED, 1);
    return;
  }
  ReportStatus(SERVICE_RUNNING);
  WaitForSingleObject(GRunning->StopRequested.Get(), INFINITE);
  ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 30000);
  try {
    GRunning->Body->Stop();
  } catch (...) {
    GRunning->ExitCode = 1;
  }
  ReportStatus(SERVICE_STOPPED);
}

// Sets the failure actions: a restart after ADelaySeconds on every failure, the count of failures
// reset after a day; and a non-zero exit counts as a failure, not only a crash. False when the
// service manager knows no failure actions (wine's answers ERROR_INVALID_LEVEL).
bool SetRecovery(SC_HANDLE AService, int ADelaySeconds) {
  SC_ACTION actions[3];
  for (auto& action : actions) {
    action.Type = SC_ACTION_RESTART;
    action.Delay = DWORD(ADelaySeconds) * 1000;
  }
  SERVICE_FAILURE_ACTIONSW failure = {};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    if (GetLastError() == ERROR_INVALID_LEVEL)
      return false;
    RaiseServiceError("Cannot set the service's recovery");
  }
  SERVICE_FAILURE_ACTIONS_FLAG flag = {};
  flag.fFailureActionsOnNonCrashFailures = TRUE;
  if (!ChangeServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    if (GetLastError() == ERROR_INVALID_LEVEL)
      return false;
    RaiseServiceError("Cannot set the service's recovery");
  }
  return true;
}

}  // namespace

bool UnderServiceManager() noexcept {
  return GUnderManager.load();
}

bool ServiceManagerAvailable() {
  return true;
}

bool InstallService(const TServiceDefinition& ADefinition) {
  const TServiceHandle manager(OpenManager(SC_MANAGER_CREATE_SERVICE));
  const std::wstring name = win32::Wide(ADefinition.Name);
  const std::wstring displayName = win32::Wide(ADefinition.DisplayName);
  // The program's path quoted, so that a path with blanks ("C:\Program Files\...") is not cut.
  const std::wstring commandLine =
      win32::Wide("\"" + ADefinition.Program + "\" " + ADefinition.Arguments);
  SC_HANDLE handle =
      CreateServiceW(manager.Get(), name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  const bool renewed = !handle && GetLastError() == ERROR_SERVICE_EXISTS;
  if (renewed) {
    // An installed one (an upgrade's, say): its registration is made what this one says.
    handle = OpenServiceW(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS);
  }
  if (!handle)
    RaiseServiceError(Format("Cannot register the service %s", ADefinition.Name));
  const TServiceHandle service(handle);
  if (renewed && !ChangeServiceConfigW(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                       nullptr, L"LocalSystem", nullptr, displayName.c_str())) {
    RaiseServiceError(Format("Cannot renew the service %s", ADefinition.Name));
  }
  try {
    std::wstring description = win32::Wide(ADefinition.Description);
    SERVICE_DESCRIPTIONW text = {description.data()};
    if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text))
      RaiseServiceError("Cannot set the service's description");
    return SetRecovery(service.Get(), ADefinition.RestartDelaySeconds);
  } catch (...) {
    // Half a new registration helps no one: the next install would find the name taken.
    if (!renewed)
      DeleteService(service.Get());
    throw;
  }
}

void UninstallService(const std::string& AName, int AStopWaitSeconds) {
  const TServiceHandle manager(OpenManager(SC_MANAGER_CONNECT));
  const std::wstring name = win32::Wide(AName);
  const TServiceHandle service(
      OpenServiceW(manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service)
    RaiseServiceError(Format("Cannot open the service %s", AName));
  SERVICE_STATUS status = {};
  if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(AStopWaitSeconds);
    while (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (!DeleteService(service.Get()))
    RaiseServiceError(Format("Cannot remove the service %s", AName));
}

std::optional<int> RunUnderServiceManager(const std::string& AName, const TServiceBody& ABody) {
  TRunningService running;
  running.Name = win32::Wide(AName);
  running.Body = &ABody;
  GRunning = &running;
  SERVICE_TABLE_ENTRYW table[] = {{running.Name.data(), &ServiceMain}, {nullptr, nullptr}};
  // Returns when the service has stopped; fails at once when no manager started this process.
  const BOOL dispatched = StartServiceCtrlDispatcherW(table);
  const DWORD error = GetLastError();
  GRunning = nullptr;
  if (!dispatched) {
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
      return std::nullopt;
    RaiseServiceError("Cannot run as a service", error);
  }
  return running.ExitCode;
}

}  // namespace fb
