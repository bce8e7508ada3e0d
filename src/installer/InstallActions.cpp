// The installer's custom actions (install-actions.dll, embedded in the MSI): they run the
// program's own commands so that each step's output lands in the installer's log, and undo what a
// failed installation created. Windows only; the program itself does not use this library.

#include <windows.h>

#include <tlhelp32.h>

#include <msi.h>
#include <msiquery.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct THandleCloser {
  void operator()(HANDLE AHandle) const { CloseHandle(AHandle); }
};
using THandle = std::unique_ptr<void, THandleCloser>;

// A record of the installer, closed when it goes.
class TMsiRecord {
 public:
  explicit TMsiRecord(unsigned AFields) : FHandle(MsiCreateRecord(AFields)) {}
  TMsiRecord(const TMsiRecord&) = delete;
  TMsiRecord& operator=(const TMsiRecord&) = delete;
  ~TMsiRecord() { MsiCloseHandle(FHandle); }
  MSIHANDLE Get() const { return FHandle; }

 private:
  MSIHANDLE FHandle;
};

// A property of the installation; in a deferred action only "CustomActionData" has a value.
std::wstring Property(MSIHANDLE AInstall, const wchar_t* AName) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(AInstall, AName, empty, &size) != ERROR_MORE_DATA)
    return std::wstring();
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(AInstall, AName, value.data(), &size) != ERROR_SUCCESS)
    return std::wstring();
  value.resize(size);
  return value;
}

// Writes ALine to the installer's log, as it stands: brackets would otherwise name properties.
void Log(MSIHANDLE AInstall, const std::wstring& ALine) {
  std::wstring escaped;
  for (const wchar_t c : ALine) {
    if (c == L'[')
      escaped += L"[\\[]";
    else if (c == L']')
      escaped += L"[\\]]";
    else
      escaped += c;
  }
  const TMsiRecord record(0);
  MsiRecordSetStringW(record.Get(), 0, escaped.c_str());
  MsiProcessMessage(AInstall, INSTALLMESSAGE_INFO, record.Get());
}

std::wstring SystemMessage(DWORD ACode) {
  wchar_t buffer[512] = L"";
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ACode, 0,
                     buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return text.empty() ? L"error " + std::to_wstring(ACode) : text;
}

// A line of the program's output: UTF-8 where it is valid, else the ANSI code page.
std::wstring Widened(const std::string& ALine) {
  for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int length = MultiByteToWideChar(codePage, flags, ALine.data(),
                                           static_cast<int>(ALine.size()), nullptr, 0);
    if (length > 0 || ALine.empty()) {
      std::wstring wide(static_cast<size_t>(length), L'\0');
      MultiByteToWideChar(codePage, flags, ALine.data(), static_cast<int>(ALine.size()),
                          wide.data(), length);
      return wide;
    }
  }
  return std::wstring();
}

// Runs ACommandLine with standard output and error into the log, line by line; its exit code, or
// -1 when it could not be started.
long RunLogged(MSIHANDLE AInstall, std::wstring ACommandLine) {
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
    Log(AInstall, L"No pipe for the command's output: " + SystemMessage(GetLastError()));
    return -1;
  }
  const THandle reader(readEnd);
  THandle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const THandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, ACommandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process)) {
    Log(AInstall, L"Cannot start it: " + SystemMessage(GetLastError()));
    return -1;
  }
  const THandle child(process.hProcess);
  const THandle thread(process.hThread);
  // The child holds its own copy: the pipe ends when the child does.
  writer.reset();

  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  const auto flushLines = [&](bool AAll) {
    size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos || (AAll && !pending.empty())) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      Log(AInstall, Widened(line));
    }
  };
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    flushLines(false);
  }
  flushLines(true);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return static_cast<long>(code);
}

std::vector<std::wstring> Split(const std::wstring& AList, wchar_t ASeparator) {
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start <= AList.size()) {
    const size_t end = AList.find(ASeparator, start);
    const std::wstring item = AList.substr(start, end == std::wstring::npos ? end : end - start);
    if (!item.empty())
      items.push_back(item);
    if (end == std::wstring::npos)
      break;
    start = end + 1;
  }
  return items;
}

bool Exists(const std::wstring& APath) {
  return GetFileAttributesW(APath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct TServiceHandleCloser {
  void operator()(SC_HANDLE AHandle) const { CloseServiceHandle(AHandle); }
};
using TServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TServiceHandleCloser>;

bool ServiceExists(const std::wstring& AName) {
  const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager)
    return false;
  const TServiceHandle service(OpenServiceW(manager.get(), AName.c_str(), SERVICE_QUERY_STATUS));
  return service != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

}  // namespace

/// Deferred: runs the command line in CustomActionData, its output into the log; fails the
/// installation when the command ends with another code than 0.
extern "C" __declspec(dllexport) UINT __stdcall RunCommandLine(MSIHANDLE AInstall) {
  try {
    const std::wstring commandLine = Property(AInstall, L"CustomActionData");
    Log(AInstall, L"Running " + commandLine);
    const long code = RunLogged(AInstall, commandLine);
    if (code == 0)
      return ERROR_SUCCESS;
    if (code > 0)
      Log(AInstall, L"The command ended with exit code " + std::to_wstring(code));
  } catch (...) {
    Log(AInstall, L"Out of memory running the command");
  }
  return ERROR_INSTALL_FAILURE;
}

/// Immediate, before the deferred steps: of the files named in the property NEWFILECANDIDATES
/// (separated by ";"), those that do not exist yet go to the property RemoveNewFiles, and the
/// service named in NEWSERVICECANDIDATE, when it is not registered yet, to RemoveNewService: the
/// data of the rollback actions that remove them again.
extern "C" __declspec(dllexport) UINT __stdcall NoteNewFiles(MSIHANDLE AInstall) {
  try {
    std::wstring files;
    for (const std::wstring& file : Split(Property(AInstall, L"NEWFILECANDIDATES"), L';')) {
      if (!Exists(file))
        files += (files.empty() ? L"" : L";") + file;
    }
    std::wstring service = Property(AInstall, L"NEWSERVICECANDIDATE");
    if (!service.empty() && ServiceExists(service))
      service.clear();
    std::wstring noted = files;
    if (!service.empty())
      noted += (noted.empty() ? L"the service " : L"; the service ") + service;
    Log(AInstall, L"Made by this installation, removed should it fail: " +
                      (noted.empty() ? std::wstring(L"nothing") : noted));
    MsiSetPropertyW(AInstall, L"RemoveNewFiles", files.c_str());
    MsiSetPropertyW(AInstall, L"RemoveNewService", service.c_str());
  } catch (...) {
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

/// Rollback: removes the files named in CustomActionData (separated by ";"), which the failed
/// installation created.
extern "C" __declspec(dllexport) UINT __stdcall RemoveFiles(MSIHANDLE AInstall) {
  try {
    for (const std::wstring& file : Split(Property(AInstall, L"CustomActionData"), L';')) {
      if (!Exists(file))
        continue;
      if (DeleteFileW(file.c_str()))
        Log(AInstall, L"Removed " + file + L", which the failed installation created");
      else
        Log(AInstall, L"Cannot remove " + file + L": " + SystemMessage(GetLastError()));
    }
  } catch (...) {
    // A rollback goes on whatever one of its steps meets.
  }
  return ERROR_SUCCESS;
}

/// Rollback: stops and removes the service named in CustomActionData, which the failed
/// installation registered.
extern "C" __declspec(dllexport) UINT __stdcall RemoveService(MSIHANDLE AInstall) {
  try {
    const std::wstring name = Property(AInstall, L"CustomActionData");
    if (name.empty())
      return ERROR_SUCCESS;
    const TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const TServiceHandle service(
        manager ? OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | DELETE) : nullptr);
    if (!service) {
      if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        Log(AInstall, L"Cannot open the service " + name + L": " + SystemMessage(GetLastError()));
      return ERROR_SUCCESS;
    }
    SERVICE_STATUS status = {};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    if (DeleteService(service.get()))
      Log(AInstall, L"Removed the service " + name + L", which the failed installation registered");
    else
      Log(AInstall, L"Cannot remove the service " + name + L": " + SystemMessage(GetLastError()));
  } catch (...) {
    // A rollback goes on whatever one of its steps meets.
  }
  return ERROR_SUCCESS;
}

/// Deferred, after the service is stopped: waits until no process runs the program file named in
/// CustomActionData, at most 30 s. The service manager reports a service stopped before its
/// process has ended, and a file still in use would be left behind by the removal of the files.
extern "C" __declspec(dllexport) UINT __stdcall WaitForProgramExit(MSIHANDLE AInstall) {
  try {
    const std::wstring program = Property(AInstall, L"CustomActionData");
    const std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
    const THandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (name.empty() || snapshot.get() == INVALID_HANDLE_VALUE)
      return ERROR_SUCCESS;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      if (CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL)
        continue;
      const THandle process(
          OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      if (!process)
        continue;
      wchar_t image[MAX_PATH * 2] = L"";
      DWORD size = static_cast<DWORD>(std::size(image));
      // Another installation's program of the same name is not waited for.
      if (QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
          CompareStringOrdinal(image, -1, program.c_str(), -1, TRUE) != CSTR_EQUAL)
        continue;
      Log(AInstall, L"Waiting for " + program + L" (process " +
                        std::to_wstring(entry.th32ProcessID) + L") to end");
      if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0)
        Log(AInstall, L"The process " + std::to_wstring(entry.th32ProcessID) +
                          L" has not ended within 30 s; its file may stay until a restart");
    }
  } catch (...) {
    // Removing the files goes on whatever happened here.
  }
  return ERROR_SUCCESS;
}
