// The driver of a printer maker's library for a COM medium, and the character codes of its lines.

#include "fiscal/SerialPrinter.h"

#include "fiscal/Media.h"
#include "fiscal/MessageTexts.h"
#include "metrics/Metrics.h"
#include "platform/IntConv.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Unicode.h"
#include "printerlib/PrinterLibrary.h"

#include <algorithm>

namespace fb {

namespace {

// The byte that stands for one character code in a command line.
std::string CharCodeBytes(std::string_view ACodeText, const TCodePage& ACodePage) {
  // A code that is not a number becomes 0, which yields a single zero byte.
  int32_t number = 0;
  if (!TryStrToInt(ACodeText, number))
    number = 0;
  // Keeps the low 16 bits, so "#65601#" (0x10041) gives 0x41, the letter 'A'.
  const auto code = static_cast<char16_t>(static_cast<uint32_t>(number) & 0xFFFFu);
  // Codes below 0x80 are taken as the same single byte, without the code page.
  if (code < 0x80)
    return std::string(1, static_cast<char>(code));
  return ACodePage.Encode(std::u16string_view(&code, 1));
}

std::string PortName(int32_t APort) {
  // Port 3 becomes "COM3".
  return "COM" + std::to_string(APort);
}

}  // namespace

std::string ExpandCharCodes(std::string_view ALine, const TCodePage& ACodePage) {
  std::string text(ALine);
  for (;;) {
    const size_t open = text.find('#');
    if (open == std::string::npos)
      break;
    // With "ab#65" the mark has no partner, so the original line is answered and any replacements
    // made earlier are dropped.
    const size_t close = text.find('#', open + 1);
    if (close == std::string::npos)
      return std::string(ALine);
    // An empty pair "##" ends the expansion and leaves this pair and the rest of the line as they
    // are.
    if (close == open + 1)
      break;
    const std::string codeText = text.substr(open + 1, close - open - 1);
    // Replaces every occurrence of this "#code#" at once. For example, "#65#x#65#" becomes "AxA"
    // in a single pass.
    ReplaceAll<char>(text, "#" + codeText + "#", CharCodeBytes(codeText, ACodePage));
  }
  return text;
}

TSerialPrinter::TSerialPrinter(const TPrinterOptions& AOptions) : FOptions(AOptions) {}

TSerialPrinter::~TSerialPrinter() {
  // The destructor cannot let an exception out. Stop has already logged any failure before it
  // raises.
  try {
    ReleaseDLLAndCOMPort();
  } catch (const std::exception&) {
    // Logged already; a medium that is given up has no answer left to report it in.
  }
}

TLogRecord TSerialPrinter::LibraryRecord(std::string_view APort, std::string_view AStep) const {
  TLogRecord record;
  record.Event = "printer_library";
  record.Port = APort;
  record.Library = FFileName;
  record.Step = AStep;
  return record;
}

// Resets the library and the port's turn before raising, so a stopped medium holds neither. The
// outcome is chosen from the step and the message text.
void TSerialPrinter::Stop(std::string_view AStep, std::string_view AWhat) {
  FLibrary.reset();
  FTurn.reset();
  FStoppedStep = AStep;
  FStoppedWhat = AWhat;
  // A stop of the service ends hosts that did nothing wrong, and a busy port is no library's.
  if (AWhat.find("the service stopped") != std::string_view::npos) {
    FStopOutcome = TPortOutcome::Stopped;
  } else if (AStep == kStepWaitingForPort) {
    FStopOutcome = TPortOutcome::PortBusy;
  } else {
    FStopOutcome = TPortOutcome::LibraryFault;
    // A message naming a time limit (" within ") counts as a timeout; any other host failure
    // counts as an ended host.
    Metrics().LibraryFault(AWhat.find(" within ") != std::string_view::npos ? "timeout" : "ended",
                           AStep);
  }
  const std::string port = PortName(FCOMPort);
  const std::string where = Format(kPrinterLibraryAtStep, FFileName, port, AStep);
  LogFailure(LibraryRecord(port, AStep), where, AWhat);
  throw EPrinterStopped(where + ": " + std::string(AWhat));
}

template <class TCall>
auto TSerialPrinter::Guarded(std::string_view AStep, TCall ACall) {
  // A host that never started is rethrown untouched, because AssignDLLAndCOMPort reports it as a
  // load failure rather than a stop.
  try {
    return ACall();
  } catch (const EPrinterHostNotStarted&) {
    throw;
  } catch (const EPrinterHostFailure& AFailure) {
    Stop(AStep, AFailure.what());
  }
}

void TSerialPrinter::AssignDLLAndCOMPort(std::u16string_view ADLLName, int32_t ACOMPort) {
  // Releases any earlier library and port first, so assigning twice never keeps two loaded.
  ReleaseDLLAndCOMPort();
  FDLLName = ADLLName;
  FCOMHandle = 0;
  FCOMPort = ACOMPort;
  FLineNumber = 0;
  FFileName = MediaFilePath(ADLLName);
  const auto waitStart = std::chrono::steady_clock::now();
  // The port-waiting step lets a host failure from WaitForPort stop the medium with the PortBusy
  // outcome. The wait time is recorded with success or failure either way.
  Guarded(kStepWaitingForPort, [&] {
    try {
      FTurn.emplace(PrinterHosts().WaitForPort(FCOMPort, FOptions.CallTimeout));
    } catch (const std::exception&) {
      Metrics().PortWaited(FCOMPort, std::chrono::steady_clock::now() - waitStart, false);
      throw;
    }
  });
  Metrics().PortWaited(FCOMPort, std::chrono::steady_clock::now() - waitStart, true);
  // Isolation decides whether the library runs in a host process or in this one.
  FLibrary = FOptions.Isolated
                 ? NewHostedPrinterLibrary(FOptions.HostFolder, FCOMPort, FOptions.CallTimeout)
                 : NewInProcessPrinterLibrary();
  std::string reason;
  bool loaded = false;
  try {
    loaded = Guarded(kStepLoading, [&] { return FLibrary->Load(FFileName, reason); });
  } catch (const EPrinterHostNotStarted& AFailure) {
    // Nothing reached the library: reported as a library that cannot be loaded is, with the
    // reason, and the medium leaves the request's running flag as it stood.
    FLibrary.reset();
    FTurn.reset();
    const std::string port = PortName(FCOMPort);
    const std::string where = Format(kPrinterLibraryAtStep, FFileName, port, kStepLoading);
    LogFailure(LibraryRecord(port, kStepLoading), where, AFailure.what());
    throw EPrinterError(where + ": " + AFailure.what());
  }
  // A library that does not load leaves no library and no turn behind, so the port is free for the
  // next medium.
  if (!loaded) {
    FLibrary.reset();
    FTurn.reset();
    const std::string port = PortName(FCOMPort);
    LogFailure(LibraryRecord(port, kStepLoading),
               "Printer library " + FFileName + " failed to load", reason);
    throw EPrinterError(Format(kErrorLoadingDLL, FFileName));
  }
  // Each export is optional to the program, but a library without one cannot print.
  if (LogEnabled()) {
    for (const char* name : {kInitCommExport, kWriteCommandExport, kCloseCommExport}) {
      if (!FLibrary->HasExport(name)) {
        const std::string port = PortName(FCOMPort);
        LogFailure(LibraryRecord(port, kStepLoading),
                   "Printer library " + FFileName + " lacks an export", name);
      }
    }
  }
  if (FLibrary->HasExport(kInitCommExport)) {
    FCOMHandle = Guarded(kStepOpening, [&] { return FLibrary->InitComm(FCOMPort); });
    // A handle of 0 or below is logged but not raised here. SendCommand raises
    // kCOMPortNotInitialized when a line is sent later.
    if (FCOMHandle <= 0) {
      const std::string port = PortName(FCOMPort);
      LogFailure(LibraryRecord(port, kStepOpening),
                 "Printer library " + FFileName + " did not open " + port,
                 "InitComm answered " + std::to_string(FCOMHandle));
    }
  }
}

std::string TSerialPrinter::SendCommand(std::string_view ALine) {
  std::string result = "0|";
  // The count goes up even for lines that are rejected or not sent, so logged numbers match the
  // caller's own line order.
  ++FLineNumber;
  if (ALine.size() < 2) {
    const std::string port = PortName(FCOMPort);
    const std::string step = Format(kStepLine, FLineNumber);
    LogFailure(LibraryRecord(port, step),
               "Printer line " + std::to_string(FLineNumber) + " for " + port + " not sent",
               "a line needs a command character and data");
    return result;
  }
  // A library without WriteCommand sends nothing and raises nothing.
  if (!FLibrary || !FLibrary->HasExport(kWriteCommandExport))
    return result;
  const std::string expanded = ExpandCharCodes(ALine);
  if (FCOMHandle <= 0)
    throw EPrinterError(Format(kCOMPortNotInitialized, FCOMPort));
  // The first byte is the command code, as unsigned: 'S' gives 83.
  const auto command = expanded.empty() ? 0u : static_cast<unsigned char>(expanded.front());
  // The data goes out zero-terminated: a zero byte inside it ends it for the library.
  std::string data = expanded.size() > 1 ? expanded.substr(1) : std::string();
  // If data holds no zero byte, find answers npos and the min keeps the whole text. For "Sab\0c"
  // the command is 'S' and the data is "ab".
  data.resize(std::min(data.size(), data.find('\0')));
  const TWriteResult written = Guarded(Format(kStepLine, FLineNumber), [&] {
    return FLibrary->WriteCommand(FCOMHandle, command, data);
  });
  // Only the status byte '1' marks the line as accepted. Any other value is logged with the
  // library's response text.
  if (written.Status == '1') {
    result.front() = '1';
  } else {
    const std::string port = PortName(FCOMPort);
    const std::string step = Format(kStepLine, FLineNumber);
    LogFailure(LibraryRecord(port, step),
               "Printer library " + FFileName + " refused line " + std::to_string(FLineNumber) +
                   " on " + port,
               written.Response.empty() ? std::string_view("no response text")
                                        : std::string_view(written.Response));
  }
  // The response is appended whatever the status, so "1|OK" or "0|E12" may result.
  result += written.Response;
  return result;
}

void TSerialPrinter::ReleaseDLLAndCOMPort() {
  if (FLibrary) {
    // CloseComm is called with whatever handle is held, even 0 when InitComm was not exported.
    if (FLibrary->HasExport(kCloseCommExport))
      Guarded(kStepClosing, [&] { FLibrary->CloseComm(FCOMHandle); });
    // If either step raises through Stop, the library and the turn are already reset there.
    Guarded(kStepUnloading, [&] { FLibrary->Unload(); });
    FLibrary.reset();
  }
  // Giving up the turn lets the next medium waiting for this port go ahead.
  FTurn.reset();
}

}  // namespace fb
