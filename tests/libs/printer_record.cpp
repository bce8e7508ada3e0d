// A printer library that accepts every line (unless its data asks otherwise).
#include "RecordingPrinter.h"

using namespace fb::test::printer;

extern "C" {
// Answers handle 40 + port (port 2 gives 42) and records both, so a test can tell which of the two
// later calls receive.
int32_t FB_STDCALL InitComm(int32_t APort) {
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  // Accepting is the default here; data starting with "REFUSE" or "STATUS:" still overrides the
  // status written back.
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}

// These fail the build if an export's signature differs from the pointer types in
// printerlib/PrinterLibrary.h.
static_assert(std::is_same_v<decltype(&InitComm), fb::TInitComm>);
static_assert(std::is_same_v<decltype(&WriteCommand), fb::TWriteCommand>);
static_assert(std::is_same_v<decltype(&CloseComm), fb::TCloseComm>);
