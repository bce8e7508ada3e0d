// The driver of a printer maker's library for a COM medium, and the character codes of its lines.

#pragma once

#include "fiscal/PrinterHosts.h"
#include "fiscal/PrinterLibraryCalls.h"
#include "metrics/Metrics.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/Log.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fb {

/// The printer library could not be loaded, or its port is not open.
FB_DECLARE_ERROR(EPrinterError, EError);
/// A medium stopped as after a refused line because its library's host failed (ended, did not
/// answer in time), its port stayed busy, or the service stopped; the message names the library,
/// the port, the step and what happened.
FB_DECLARE_ERROR(EPrinterStopped, EPrinterError);

/// Expands the character codes written as #nnn# in a command line (bytes in ACodePage): every
/// "#code#" becomes the character with the low 16 bits of that number, in ACodePage. A mark
/// without a partner undoes every replacement; an empty pair stops the expansion.
std::string ExpandCharCodes(std::string_view ALine, const TCodePage& ACodePage = AnsiCodePage());

/// Drives a printer maker's library for one COM medium: waits for the port's turn, loads the
/// library, opens the port through it, sends command lines one at a time, and closes the port and
/// unloads the library again. With isolation (the default) the library runs in a printer host
/// process started for the medium, so that its faults stop the medium and not the service.
/// The port and the library are released when the object goes, if ReleaseDLLAndCOMPort was not
/// called before.
class TSerialPrinter {
 public:
  /// A driver that runs libraries as AOptions say (by default as the settings say now).
  explicit TSerialPrinter(const TPrinterOptions& AOptions = PrinterOptions());
  TSerialPrinter(const TSerialPrinter&) = delete;
  TSerialPrinter& operator=(const TSerialPrinter&) = delete;
  ~TSerialPrinter();

  /// Waits for the port's turn, loads the library and opens the port through its InitComm;
  /// raises EPrinterError when the library cannot be loaded (or its name holds a character
  /// with code 0) or its printer host cannot be started, EPrinterStopped when the port stays
  /// busy or the library's host fails. A
  /// library that fails to load, lacks an export or opens no port is logged.
  void AssignDLLAndCOMPort(std::u16string_view ADLLName, int32_t ACOMPort);
  /// Sends one command line (ANSI bytes); answers the flag ("1" accepted, else "0"), "|" and the
  /// library's response text. Raises EPrinterError when the port is not open, EPrinterStopped
  /// when the library's host fails. A line not accepted is logged with its number (counted from
  /// 1 since AssignDLLAndCOMPort).
  std::string SendCommand(std::string_view ALine);
  /// Closes the port (CloseComm, whatever the handle), unloads the library and gives the port's
  /// turn back; raises EPrinterStopped when the library's host fails meanwhile.
  void ReleaseDLLAndCOMPort();

  /// The library name as handed to AssignDLLAndCOMPort.
  /// For extension: no caller in this program; the tests read it.
  const std::u16string& DLLName() const { return FDLLName; }
  /// The handle that InitComm answered; 0 until then.
  /// For extension: no caller in this program; the tests read it.
  int32_t COMHandle() const { return FCOMHandle; }
  /// The port number handed in.
  int32_t COMPort() const { return FCOMPort; }
  /// After EPrinterStopped: how the medium ended (a library fault, a busy port, a stop of the
  /// service), the step and what happened there.
  TPortOutcome StopOutcome() const { return FStopOutcome; }
  const std::string& StoppedStep() const { return FStoppedStep; }
  const std::string& StoppedWhat() const { return FStoppedWhat; }

 private:
  // Runs one call into the library at the step AStep ("line 3"); a host that failed there stops
  // the medium with a message that names library, port, step and failure.
  template <class TCall>
  auto Guarded(std::string_view AStep, TCall ACall);
  [[noreturn]] void Stop(std::string_view AStep, std::string_view AWhat);
  // The fields of a log line about this medium's library on APort at AStep.
  TLogRecord LibraryRecord(std::string_view APort, std::string_view AStep) const;

  TPrinterOptions FOptions;
  std::u16string FDLLName;
  std::string FFileName;    // the library as loaded, for the log
  int32_t FLineNumber = 0;  // of the last line handed to SendCommand
  std::optional<TPrinterHosts::TPortTurn> FTurn;
  std::unique_ptr<TPrinterLibraryCalls> FLibrary;  // while a library is loaded
  int32_t FCOMHandle = 0;
  int32_t FCOMPort = 0;
  TPortOutcome FStopOutcome = TPortOutcome::Stopped;
  std::string FStoppedStep;
  std::string FStoppedWhat;
};

}  // namespace fb
