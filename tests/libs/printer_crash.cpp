// A printer library that accepts lines like printer_record, but writes through a null pointer in
// WriteCommand when the data begins with "FAULT", after saying so on standard output and error.
#include "RecordingPrinter.h"

#include <cstdio>

using namespace fb::test::printer;

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
// Not checked by the undefined behaviour sanitizer of a test build, which would end the process
// with its own exit code before the write faults.
__attribute__((no_sanitize("undefined"))) int32_t FB_STDCALL WriteCommand(
    int32_t AHandle, uint32_t ACommand, const char* AData, char* AResponse, char* AStatus) {
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  if (std::string_view(AData).starts_with("FAULT")) {
    std::fputs("printer_crash: writing through a null pointer\n", stdout);
    std::fflush(stdout);
    std::fputs("printer_crash: on purpose\n", stderr);
    std::fflush(stderr);
    // Through volatile pointers, so that the compiler neither drops the write nor makes a trap of
    // it: the processor faults on it.
    volatile int* volatile target = nullptr;
    *target = 1;
  }
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
