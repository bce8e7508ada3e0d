// A printer library that accepts lines like printer_record and starts processes that live on, as
// a vendor's library may start a helper: a line whose data begins with "FORK" starts a process
// that sleeps; "FORKSESSION" one that leaves for a session of its own; "FORKDAEMON" one that does
// so through a parent that ends at once (as a daemon starts). Each is recorded as "forked <pid>".
// A line whose data begins with "HANG" never returns (after recording "hanging").
#include "../RecordingPrinter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace fb::test::printer;

namespace {

// What the started process runs: only calls that are safe after a fork of a process with threads.
[[noreturn]] void Sleep() {
  for (;;)
    ::pause();
}

[[noreturn]] void ReportAndSleep(int APipe) {
  const pid_t self = ::getpid();
  ::write(APipe, &self, sizeof self);
  ::close(APipe);
  Sleep();
}

// Starts the process AData asks for; its id, or -1.
pid_t Start(std::string_view AData) {
  int report[2];
  if (::pipe(report) != 0)
    return -1;
  const bool session = AData.starts_with("FORKSESSION");
  const bool daemon = AData.starts_with("FORKDAEMON");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (session || daemon)
      ::setsid();
    if (daemon) {
      if (::fork() != 0)
        ::_exit(0);
    }
    ReportAndSleep(report[1]);
  }
  ::close(report[1]);
  pid_t started = -1;
  if (child < 0 || ::read(report[0], &started, sizeof started) != sizeof started)
    started = -1;
  ::close(report[0]);
  if (daemon && child > 0)
    ::waitpid(child, nullptr, 0);
  return started;
}

}  // namespace

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  const std::string_view data(AData);
  if (data.starts_with("FORK"))
    Record("forked " + std::to_string(Start(data)));
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  if (data.starts_with("HANG")) {
    Record("hanging");
    for (;;)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
