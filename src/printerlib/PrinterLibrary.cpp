// The printer library loaded in this process.

#include "printerlib/PrinterLibrary.h"

#include <algorithm>

namespace fb {

// Maps each of the three export names to its own bit, so that Exports can OR them together; any
// other name gives 0.
uint8_t ExportBit(std::string_view AName) {
  return AName == kInitCommExport       ? kExportInitComm
         : AName == kWriteCommandExport ? kExportWriteCommand
         : AName == kCloseCommExport    ? kExportCloseComm
                                        : 0;
}

uint8_t TPrinterLibrary::Exports() const {
  uint8_t exports = 0;
  // Each present export adds its bit: a library with only InitComm and CloseComm answers 1 | 4 =
  // 5.
  for (const char* name : {kInitCommExport, kWriteCommandExport, kCloseCommExport}) {
    if (HasExport(name))
      exports |= ExportBit(name);
  }
  return exports;
}

int32_t TPrinterLibrary::InitComm(int32_t APort) const {
  return Export<TInitComm>(kInitCommExport)(APort);
}

TWriteResult TPrinterLibrary::WriteCommand(int32_t AHandle, uint32_t ACommand,
                                           const std::string& AData, TPrinterBuffer AResponse,
                                           TPrinterBuffer AStatus) const {
  // The export is looked up before the buffers are touched, so a missing one raises
  // EPrinterMissingExport and leaves the caller's buffers unchanged.
  const auto writeCommand = Export<TWriteCommand>(kWriteCommandExport);
  // Zeroed first, so a library that writes nothing yields status '\0' and an empty response.
  std::ranges::fill(AResponse, '\0');
  std::ranges::fill(AStatus, '\0');
  writeCommand(AHandle, ACommand, AData.c_str(), AResponse.data(), AStatus.data());
  // When the library leaves no zero byte, the response takes all 256 bytes.
  const auto end = std::ranges::find(AResponse, '\0');
  return {AStatus.front(), std::string(AResponse.begin(), end)};
}

void TPrinterLibrary::CloseComm(int32_t AHandle) const {
  Export<TCloseComm>(kCloseCommExport)(AHandle);
}

template <class TFunction>
TFunction TPrinterLibrary::Export(const char* AName) const {
  // Symbol gives null for a name the library lacks, and this is checked before the pointer is ever
  // called.
  const auto function = reinterpret_cast<TFunction>(FLibrary.Symbol(AName));
  if (function == nullptr)
    throw EPrinterMissingExport(std::string("a call of the missing export ") + AName);
  return function;
}

}  // namespace fb
