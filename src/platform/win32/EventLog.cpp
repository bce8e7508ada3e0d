#include "platform/EventLog.h"

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/win32/WideText.h"

namespace fb {

namespace {

std::wstring SourceKey(const std::string& AName) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + win32::Wide(AName);
}

[[noreturn]] void RaiseRegistryError(const std::string& AWhat, LSTATUS AError) {
  throw EOSError(Format("%s: %s", AWhat, SysErrorMessage(int(AError))));
}

// The Event Viewer reads an event's text from the message table the source names. Windows' own
// EventCreate.exe has one whose every identifier from 1 to 1000 reads "%1": the event's one
// string is its whole text, with no message file of the program's own to ship.
constexpr wchar_t kMessageFile[] = L"%SystemRoot%\\System32\\EventCreate.exe";
constexpr DWORD kEventId = 1;

}  // namespace

TEventSource::TEventSource(const std::string& AName)
    : FHandle(RegisterEventSourceW(nullptr, win32::Wide(AName).c_str())) {}

TEventSource::~TEventSource() {
  if (FHandle)
    DeregisterEventSource(static_cast<HANDLE>(FHandle));
}

void TEventSource::ReportError(std::string_view AText) noexcept {
  if (!FHandle)
    return;
  try {
    const std::wstring text = win32::Wide(AText);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(static_cast<HANDLE>(FHandle), EVENTLOG_ERROR_TYPE, 0, kEventId, nullptr, 1, 0,
                 strings, nullptr);
  } catch (...) {
    // No memory for the wide text: the event is lost, as a log line would be.
  }
}

void AddEventLogSource(const std::string& AName) {
  HKEY key = nullptr;
  const std::wstring path = SourceKey(AName);
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    RaiseRegistryError(Format("Cannot register the event log source %s", AName), status);
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(kMessageFile), sizeof kMessageFile);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    RaiseRegistryError(Format("Cannot register the event log source %s", AName), status);
}

void RemoveEventLogSource(const std::string& AName) {
  const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey(AName).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    RaiseRegistryError(Format("Cannot remove the event log source %s", AName), status);
}

}  // namespace fb
