// The event log source against the real registry: registered under the Application log with
// EventCreate.exe's message table, registered again without harm, and removed.

#include "platform/EventLog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace fb {
namespace {

constexpr char kSource[] = "fiscal-bridge-test-source";
constexpr wchar_t kKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\fiscal-bridge-test-source";

// A value of the source's key and its type; nothing when the key or the value is missing.
struct TValue {
  DWORD Type = 0;
  std::wstring Text;
  DWORD Number = 0;
};
std::optional<TValue> ReadValue(const wchar_t* AName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  BYTE data[1024] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  TValue value;
  const LSTATUS status = RegQueryValueExW(key, AName, nullptr, &value.Type, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    return std::nullopt;
  if (value.Type == REG_DWORD)
    value.Number = *reinterpret_cast<const DWORD*>(data);
  else
    value.Text = reinterpret_cast<const wchar_t*>(data);
  return value;
}

TEST(Win32EventLog, ASourceIsRegisteredWithItsMessageFileAndRemoved) {
  RemoveEventLogSource(kSource);  // what a broken run may have left
  AddEventLogSource(kSource);
  AddEventLogSource(kSource);  // an upgrade's second registration
  const std::optional<TValue> file = ReadValue(L"EventMessageFile");
  ASSERT_TRUE(file);
  // Expandable: the Event Viewer finds the file under any Windows folder.
  EXPECT_EQ(file->Type, DWORD(REG_EXPAND_SZ));
  EXPECT_EQ(file->Text, L"%SystemRoot%\\System32\\EventCreate.exe");
  const std::optional<TValue> types = ReadValue(L"TypesSupported");
  ASSERT_TRUE(types);
  EXPECT_EQ(types->Type, DWORD(REG_DWORD));
  EXPECT_EQ(types->Number,
            DWORD(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
  // Events reported through the registered source never fail the caller.
  TEventSource source(kSource);
  source.ReportError("Printer library fp.dll on COM2, line 3: ended by signal 11");

  RemoveEventLogSource(kSource);
  EXPECT_FALSE(ReadValue(L"EventMessageFile"));
  EXPECT_NO_THROW(RemoveEventLogSource(kSource));  // nothing to remove is no failure
}

}  // namespace
}  // namespace fb
