// A printer library that accepts lines like printer_record, but never returns from WriteCommand
// when the data begins with "FAULT" (after recording "hanging").
#include "RecordingPrinter.h"

#include <chrono>
#include <thread>

using namespace fb::test::printer;

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  if (std::string_view(AData).starts_with("FAULT")) {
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
