// The driver of a printer maker's library for a COM medium, and the character codes of its lines.

#pragma once

#include "platform/CodePage.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

/// The printer library could not be loaded, or its port is not open.
FB_DECLARE_ERROR(EKRPrinterError, EError);

/// Expands the character codes written as #nnn# in a command line (bytes in ACodePage): every
/// "#code#" becomes the character with the low 16 bits of that number, in ACodePage. A mark
/// without a partner undoes every replacement; an empty pair stops the expansion.
std::string ExpandCharCodes(std::string_view ALine, const TCodePage& ACodePage = AnsiCodePage());

/// Drives a printer maker's library for one COM medium: loads it, opens the port through it,
/// sends command lines one at a time, and closes the port and unloads the library again.
/// The port and the library are released when the object goes, if ReleaseDLLAndCOMPort was not
/// called before.
class TKRDLLCOMPortPrinter {
 public:
  TKRDLLCOMPortPrinter() = default;
  TKRDLLCOMPortPrinter(const TKRDLLCOMPortPrinter&) = delete;
  TKRDLLCOMPortPrinter& operator=(const TKRDLLCOMPortPrinter&) = delete;
  ~TKRDLLCOMPortPrinter();

  /// Loads the library and opens the port through its InitComm; raises EKRPrinterError when the
  /// library cannot be loaded (or its name holds a character with code 0). A library that fails
  /// to load, lacks an export or opens no port is logged.
  void AssignDLLAndCOMPort(std::u16string_view ADLLName, int32_t ACOMPort);
  /// Sends one command line (ANSI bytes); answers the flag ("1" accepted, else "0"), "|" and the
  /// library's response text. Raises EKRPrinterError when the port is not open. A line not
  /// accepted is logged with its number (counted from 1 since AssignDLLAndCOMPort).
  std::string SendCommand(std::string_view ALine);
  /// Closes the port (CloseComm, whatever the handle) and unloads the library.
  void ReleaseDLLAndCOMPort() noexcept;

  /// The library name as handed to AssignDLLAndCOMPort.
  const std::u16string& DLLName() const { return FDLLName; }
  /// The handle that InitComm answered; 0 until then.
  int32_t COMHandle() const { return FCOMHandle; }
  /// The port number handed in.
  int32_t COMPort() const { return FCOMPort; }

 private:
  std::u16string FDLLName;
  std::string FFileName;    // the library as loaded, for the log
  int32_t FLineNumber = 0;  // of the last line handed to SendCommand
  TDynamicLibrary FDLLHandle;
  int32_t FCOMHandle = 0;
  int32_t FCOMPort = 0;
};

}  // namespace fb
