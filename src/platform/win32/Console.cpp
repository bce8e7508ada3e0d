#include "platform/Console.h"

#include <atomic>

#include "platform/win32/WideText.h"

namespace fb {

namespace {

// Ctrl+C, Ctrl+Break and closing the console window arrive on a thread of their own; they set
// this event, which ends the input as its end would.
HANDLE GStopEvent = nullptr;
std::atomic<bool> GStopped{false};

BOOL WINAPI OnConsoleControl(DWORD) {
  GStopped.store(true);
  if (GStopEvent != nullptr)
    SetEvent(GStopEvent);
  return TRUE;  // handled: the program ends through "exit", not at once
}

}  // namespace

TConsole::TConsole() {
  GStopped.store(false);
  GStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TConsole::~TConsole() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (GStopEvent != nullptr)
    CloseHandle(GStopEvent);
  GStopEvent = nullptr;
}

bool TConsole::StopSeen() const {
  return GStopped.load();
}

bool TConsole::ReadInput() {
  // A console read returns early, with nothing, when Ctrl+C is pressed.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char chunk[4096];
  DWORD count = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !ReadFile(input, chunk, sizeof chunk, &count, nullptr)) {
    if (GetLastError() != ERROR_OPERATION_ABORTED || GStopped.load())
      FEnded = true;
    return true;
  }
  if (count == 0) {
    if (!GStopped.load())
      FEnded = true;
    return true;
  }
  FBuffer.append(chunk, count);
  return true;
}

void TConsole::Write(std::string_view AText) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!AText.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(AText.size(), 1u << 20));
    if (!WriteFile(output, AText.data(), size, &written, nullptr) || written == 0)
      return;  // nobody reads the console any more
    AText.remove_prefix(written);
  }
}

void TConsole::WaitForStopSignal() {
  if (GStopEvent != nullptr)
    WaitForSingleObject(GStopEvent, INFINITE);
}

}  // namespace fb
