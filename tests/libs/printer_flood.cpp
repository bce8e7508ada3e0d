// A printer library that accepts lines like printer_record, but first writes 10 MB to its standard
// output without a line break when the data begins with "FLOOD".
#include "RecordingPrinter.h"

#include <cstdio>
#include <string>

using namespace fb::test::printer;

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  if (std::string_view(AData).starts_with("FLOOD")) {
    const std::string block(1024 * 1024, 'x');
    for (int i = 0; i < 10; ++i)
      std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
  }
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
