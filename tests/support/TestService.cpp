/*
 * Starts the program as a service on a free port and watches its threads and descriptors. The
 * constructor writes the settings with a leading Port line and starts the program with -start. It
 * counts the service as started once standard output shows the port followed by the prompt. The
 * destructor sends "exit" only while the process still runs.
 */
#include "support/TestService.h"

#include "support/TestHttp.h"

#include <filesystem>
#include <thread>

namespace fb::test {

namespace fs = std::filesystem;

namespace {

size_t EntriesOf(const fs::path& AFolder) {
  std::error_code error;
  size_t count = 0;
  // A folder that cannot be read, such as that of a process that has gone, counts as 0.
  for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

std::vector<std::string> WithPort(uint16_t APort, const std::vector<std::string>& ASettings) {
  std::vector<std::string> lines = {"Port=" + std::to_string(APort)};
  lines.insert(lines.end(), ASettings.begin(), ASettings.end());
  return lines;
}

}  // namespace

TProcessCounts CountsOf(pid_t APid) {
  const fs::path proc = fs::path("/proc") / std::to_string(APid);
  return {EntriesOf(proc / "task"), EntriesOf(proc / "fd")};
}

TTestService::TTestService(const std::vector<std::string>& ASettings,
                           const TServerProcess::TEnvironment& AEnvironment)
    : FPort(FreePort()) {
  WriteSettings(ASettings);
  FProcess.Start({"-start"}, AEnvironment);
  // For port 40123, for instance, the awaited text is "port 40123\r\n->": the listening report
  // ending its line, followed by the prompt.
  FStarted = FProcess.WaitForOutput("port " + std::to_string(FPort) + "\r\n->");
}

TTestService::~TTestService() {
  if (FProcess.Running())
    Exit();
}

void TTestService::WriteSettings(const std::vector<std::string>& ASettings) const {
  FProcess.WriteSettings(ServiceSettings(WithPort(FPort, ASettings)));
}

int TTestService::Exit(std::chrono::milliseconds AWait) {
  FProcess.Send("exit\n");
  return FProcess.Wait(AWait);
}

TProcessCounts TTestService::WaitForCounts(TProcessCounts AIdle,
                                           std::chrono::milliseconds AWait) const {
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  for (;;) {
    const TProcessCounts now = Counts();
    // Returns as soon as both counts are at or below the idle ones, or after the deadline with the
    // counts as they stand; it polls every 100 ms.
    if ((now.Threads <= AIdle.Threads && now.Descriptors <= AIdle.Descriptors) ||
        std::chrono::steady_clock::now() > deadline)
      return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace fb::test
