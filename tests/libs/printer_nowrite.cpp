// A printer library without WriteCommand: it opens and closes ports only.
#include "RecordingPrinter.h"

using namespace fb::test::printer;

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
