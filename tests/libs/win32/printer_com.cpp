// A printer library that needs COM on the thread that calls it, as a vendor's library that talks
// to its printer through COM objects does: InitComm opens the port only when the calling thread
// has COM set up, and records the thread's apartment ("apartment STA"). Without COM it opens
// nothing, says why on standard error and records "no COM: ..." with the system's answer.
#include "../RecordingPrinter.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>

using namespace fb::test::printer;

namespace {

std::string ApartmentName(APTTYPE AType) {
  switch (AType) {
    case APTTYPE_STA:
      return "STA";
    case APTTYPE_MAINSTA:
      return "main STA";
    case APTTYPE_MTA:
      return "MTA";
    case APTTYPE_NA:
      return "NA";
    default:
      return std::to_string(int(AType));
  }
}

}  // namespace

extern "C" {
int32_t FB_STDCALL InitComm(int32_t APort) {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT result = CoGetApartmentType(&type, &qualifier);
  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::fprintf(stderr, "printer_com: COM is not initialised on the thread of InitComm (%s)\n",
                 code);
    std::fflush(stderr);
    Record(std::string("no COM: CoGetApartmentType answered ") + code);
    return 0;
  }
  Record("apartment " + ApartmentName(type));
  return RecordInitComm(APort, HandleFor(APort));
}
int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  RecordWriteCommand(AHandle, ACommand, AData, AResponse, AStatus, true);
  return 0;
}
int32_t FB_STDCALL CloseComm(int32_t AHandle) {
  RecordCloseComm(AHandle);
  return 0;
}
}
