#pragma once

// The shared body of the test printer libraries: each call is recorded exactly (see
// support/PrinterRecord.h); each library picks which exports it has and how it answers.

#include "../support/PrinterRecord.h"
#include "printerlib/PrinterLibrary.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace fb::test::printer {

/// The handle InitComm answers: never equal to the port, so the tests see which one arrives.
inline int32_t HandleFor(int32_t APort) {
  return 40 + APort;
}

inline void Record(const std::string& ALine) {
  std::ofstream(kPrinterRecordFileName, std::ios::binary | std::ios::app) << ALine << '\n';
}

/// Records the library's load and unload, so the tests see that it was released.
struct TLoadRecorder {
  TLoadRecorder() { Record(LoadRecord()); }
  ~TLoadRecorder() { Record(UnloadRecord()); }
};
static const TLoadRecorder LoadRecorder;

inline int32_t RecordInitComm(int32_t APort, int32_t AHandle) {
  Record(InitCommRecord(APort, AHandle));
  return AHandle;
}

inline void CopyText(char* ABuffer, std::string_view AText) {
  const size_t size = std::min(AText.size(), kPrinterBufferSize - 1);
  std::memcpy(ABuffer, AText.data(), size);
}

/// Records the command and answers it. The data steers the answer: "REFUSE..." is refused,
/// "STATUS:<text>" puts <text> into the status buffer, "LONG..." gets a response of 255 bytes;
/// everything else is accepted when AAccept, with the response "ACK <code>".
inline void RecordWriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                               char* AResponse, char* AStatus, bool AAccept) {
  const std::string_view data = AData;
  Record(WriteCommandRecord(AHandle, ACommand, data));
  std::string status = AAccept ? "1" : "0";
  std::string response = "ACK " + Decimal(ACommand);
  if (data.starts_with("REFUSE"))
    status = "0";
  if (data.starts_with("STATUS:"))
    status = data.substr(7);
  if (data.starts_with("LONG"))
    response.assign(kPrinterBufferSize - 1, 'R');
  CopyText(AStatus, status);
  CopyText(AResponse, response);
}

inline void RecordCloseComm(int32_t AHandle) {
  Record(CloseCommRecord(AHandle));
}

}  // namespace fb::test::printer
