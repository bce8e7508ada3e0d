// A library without any of the three printer exports.
#include "RecordingPrinter.h"

using namespace fb::test::printer;

extern "C" {
// Something exported, so that the library is a library and not just its load record.
int32_t FB_STDCALL NotAPrinter() {
  return 0;
}
}
