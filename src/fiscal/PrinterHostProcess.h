// A printer host: the process that runs one COM medium's printer library for the service.

#pragma once

#include "platform/ChildProcess.h"
#include "platform/ExecutableImage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fb {

/// The base name of the printer host program, which is built beside the service.
inline constexpr std::string_view kPrinterHostName = "fiscal-printer-host";

/// The file name of the printer host for a library built for ALibrary, in a program built for
/// AProgram whose programs end in ASuffix. Where programs are PE images (Windows) there is a
/// 32-bit and a 64-bit host, "...32.exe" and "...64.exe": an x86 or x64 library gets the host of
/// its width, any other (or one whose header cannot be read) the host of the program's own, whose
/// loader then tells why it cannot load it. Elsewhere the one host, "fiscal-printer-host".
std::string PrinterHostFileName(TImageMachine ALibrary, TImageMachine AProgram,
                                std::string_view ASuffix);

/// The printer host program for the library AFileName in AFolder (ending in a separator), or
/// beside the running program when AFolder is empty.
std::string PrinterHostProgram(const std::string& AFileName, const std::string& AFolder);

/// One printer host process, started for one medium and ended after it: it is sent one call at a
/// time and answers each, or is ended and the failure raised. What it writes to its standard
/// output and error goes to the log, line by line.
class TPrinterHostProcess {
 public:
  /// Starts the host program AProgram for the library AFileName (for the log) on port APort;
  /// every call must be answered within ACallTimeout. Raises EPrinterHostNotStarted when it
  /// cannot be started, EPrinterHostFailure when the listener is stopping.
  TPrinterHostProcess(const std::string& AProgram, const std::string& AFileName, int32_t APort,
                      std::chrono::milliseconds ACallTimeout);
  /// Kills a host still running.
  ~TPrinterHostProcess();
  TPrinterHostProcess(const TPrinterHostProcess&) = delete;
  TPrinterHostProcess& operator=(const TPrinterHostProcess&) = delete;

  /// Sends one call frame and answers the payload of its reply; when the host ends, does not
  /// answer in time or breaks the protocol, it is ended and EPrinterHostFailure raised.
  std::string Call(const std::string& AFrame);
  /// Waits for the host to end after its last call; a host that does not end in time or ends
  /// otherwise than with code 0 raises EPrinterHostFailure.
  void Finish();
  /// Ends the host and raises EPrinterHostFailure with AWhat (a reply that breaks the
  /// protocol, for one).
  [[noreturn]] void Fail(const std::string& AWhat);
  /// Ends the host because the listener stops; safe from any thread.
  void EndForStop() noexcept;
  /// The host's process id.
  int64_t Id() const { return FProcess->Id(); }
  /// The host program.
  const std::string& Program() const { return FProgram; }

 private:
  [[noreturn]] void Ended();
  void PassOnOutput(std::string_view AText);
  // Adds AText to the line not yet ended, as far as a log line holds it.
  void KeepOutput(std::string_view AText);
  void LogOutput();
  void FlushOutput();

  std::string FProgram;
  std::string FPrefix;       // "Printer library x.so on COM1", for the log lines of its output
  std::string FLibraryName;  // the library and the port alone, for the fields of those lines
  std::string FPortName;
  std::chrono::milliseconds FCallTimeout;
  std::string FOutput;      // a line of output not yet ended, as far as a log line holds it
  uint64_t FOutputCut = 0;  // the bytes of that line that did not fit
  bool FOutputEndsWithReturn = false;  // its last byte, kept or not, is a CR
  std::string FReceived;
  std::atomic<bool> FEndedForStop{false};
  std::unique_ptr<TChildProcess> FProcess;
  bool FListed = false;
};

}  // namespace fb
