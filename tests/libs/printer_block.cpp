// A printer library whose WriteCommand blocks until a file named "release-printer" appears in the
// current folder (at most 60 s), then accepts the line: a printer that hangs.
#include "RecordingPrinter.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace fb::test::printer;

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  Record("blocked");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists("release-printer") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
