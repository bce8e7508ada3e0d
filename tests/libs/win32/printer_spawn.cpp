// A printer library that accepts lines like printer_record and starts a process that lives on, as
// a vendor's library may start a helper: a line whose data begins with "FORK" starts the host
// program again, suspended, so that it stays until it is ended, and records "forked <id>".
#include "../RecordingPrinter.h"

#include <windows.h>

using namespace fb::test::printer;

namespace {

// The id of the process started, or 0.
DWORD Start() {
  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0)
    return 0;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program, nullptr, nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    return 0;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
}

}  // namespace

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  if (std::string_view(AData).starts_with("FORK"))
    Record("forked " + std::to_string(Start()));
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
