// The calls into a printer maker's library: made in this process, or in a printer host.

#pragma once

#include "printerlib/PrinterLibrary.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace fb {

/// One loaded printer library's calls, with the driver's arguments. A library run in a printer
/// host raises EPrinterHostFailure from any call in which the host failed; the host is gone
/// then and no further call is made.
class TPrinterLibraryCalls {
 public:
  virtual ~TPrinterLibraryCalls() = default;

  /// Loads the library AFileName; false, with the loader's reason in AReason, when it cannot.
  virtual bool Load(const std::string& AFileName, std::string& AReason) = 0;
  /// True when the loaded library exports AName (one of the three printer exports).
  virtual bool HasExport(const char* AName) const = 0;
  /// Calls InitComm(APort); the handle it answers.
  virtual int32_t InitComm(int32_t APort) = 0;
  /// Calls WriteCommand with zero-terminated AData and fresh, zeroed 256-byte buffers.
  virtual TWriteResult WriteCommand(int32_t AHandle, uint32_t ACommand,
                                    const std::string& AData) = 0;
  /// Calls CloseComm(AHandle).
  virtual void CloseComm(int32_t AHandle) = 0;
  /// Unloads the library (and ends its host).
  virtual void Unload() = 0;
};

/// The calls made in this process: a fault of the library is a fault of the service.
std::unique_ptr<TPrinterLibraryCalls> NewInProcessPrinterLibrary();

/// The calls made in a printer host from AHostFolder (see TPrinterOptions), started at Load
/// for port APort; each call is to be answered within ACallTimeout.
std::unique_ptr<TPrinterLibraryCalls> NewHostedPrinterLibrary(
    const std::string& AHostFolder, int32_t APort, std::chrono::milliseconds ACallTimeout);

}  // namespace fb
