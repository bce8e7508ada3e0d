// A printer host: the process that runs one COM medium's printer library for the service.

#include "fiscal/PrinterHostProcess.h"

#include "fiscal/PrinterHosts.h"
#include "host/PrinterHostProtocol.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <algorithm>

namespace fb {

namespace {

using TClock = std::chrono::steady_clock;

// How long a host that has closed its channel, or been killed, may take to be gone.
constexpr std::chrono::seconds kEndWait{5};

std::string Seconds(std::chrono::milliseconds ATime) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(ATime).count()) + " s";
}

}  // namespace

std::string PrinterHostFileName(TImageMachine ALibrary, TImageMachine AProgram,
                                std::string_view ASuffix) {
  std::string name(kPrinterHostName);
  if (AProgram != TImageMachine::X86 && AProgram != TImageMachine::X64)
    return name + std::string(ASuffix);
  const bool x86 = ALibrary == TImageMachine::X86 ||
                   (ALibrary != TImageMachine::X64 && AProgram == TImageMachine::X86);
  return name + (x86 ? "32" : "64") + std::string(ASuffix);
}

std::string PrinterHostProgram(const std::string& AFileName, const std::string& AFolder) {
  return (AFolder.empty() ? ExtractFilePath(ExecutablePath()) : AFolder) +
         PrinterHostFileName(LibraryImageMachine(AFileName), ProgramImageMachine(),
                             ExecutableSuffix());
}

TPrinterHostProcess::TPrinterHostProcess(const std::string& AProgram, const std::string& AFileName,
                                         int32_t APort, std::chrono::milliseconds ACallTimeout)
    : FProgram(AProgram),
      FPrefix("Printer library " + AFileName + " on COM" + std::to_string(APort)),
      FLibraryName(AFileName),
      FPortName("COM" + std::to_string(APort)),
      FCallTimeout(ACallTimeout) {
  try {
    FProcess = PrinterHosts().TakeProcess(AProgram);
  } catch (const EChildProcessError& AError) {
    throw EPrinterHostNotStarted(std::string("the printer host did not start: ") + AError.what());
  }
  FProcess->SetOutput([this](std::string_view AText) { PassOnOutput(AText); });
  PrinterHosts().Add(*this);
  FListed = true;
}

// The host leaves the list before its process is killed and reaped. Only then is the unended line
// of output written, so that output arriving until the end is not lost.
TPrinterHostProcess::~TPrinterHostProcess() {
  if (FListed)
    PrinterHosts().Remove(*this);
  // The process is killed, if it still runs, and reaped only after it left the list.
  FProcess.reset();
  FlushOutput();
}

// One deadline covers both sending and awaiting the reply. A Send that fails after the deadline is
// reported as a timeout; one that fails before it means the host has ended.
std::string TPrinterHostProcess::Call(const std::string& AFrame) {
  const auto deadline = TClock::now() + FCallTimeout;
  if (!FProcess->Send(AFrame, deadline)) {
    if (TClock::now() >= deadline)
      Fail("did not answer within " + Seconds(FCallTimeout));
    Ended();
  }
  // A reply may already lie in FReceived from an earlier read, so that buffer is parsed before
  // more is read.
  for (;;) {
    try {
      if (auto payload = TakeFrame(FReceived))
        return std::move(*payload);
    } catch (const EPrinterHostProtocolError& AError) {
      Fail(std::string("answered out of protocol: ") + AError.what());
    }
    switch (FProcess->Receive(FReceived, deadline)) {
      case TChildProcess::TReceived::Data:
        break;
      // Ended never returns, so Closed does not fall through into the timeout.
      case TChildProcess::TReceived::Closed:
        Ended();
      case TChildProcess::TReceived::TimedOut:
        Fail("did not answer within " + Seconds(FCallTimeout));
    }
  }
}

// A host that outlives FCallTimeout after its last call is killed through Fail.
void TPrinterHostProcess::Finish() {
  const auto end = FProcess->Wait(TClock::now() + FCallTimeout);
  if (!end)
    Fail("did not end within " + Seconds(FCallTimeout) + " after unloading the library");
  if (end->Abnormal || end->Code != 0)
    throw EPrinterHostFailure(DescribeChildEnd(*end));
}

// The host is killed and reaped, waiting at most kEndWait, before anything is raised. A stop of
// the service takes precedence over AWhat, because the stop's own kill caused the failure.
void TPrinterHostProcess::Fail(const std::string& AWhat) {
  FProcess->Kill();
  FProcess->Wait(TClock::now() + kEndWait);
  if (FEndedForStop)
    throw EPrinterHostFailure("ended as the service stopped");
  throw EPrinterHostFailure(AWhat);
}

// Only sets an atomic flag and kills. Fail and Ended read the flag and report the stop instead of
// the signal that the kill caused.
void TPrinterHostProcess::EndForStop() noexcept {
  FEndedForStop = true;
  FProcess->Kill();
}

// Waits up to kEndWait, then kills and waits again, so that a host that closed its channel but
// still runs is ended too.
void TPrinterHostProcess::Ended() {
  // The channel closes as the process ends; a host that closed it and lives on is ended.
  auto end = FProcess->Wait(TClock::now() + kEndWait);
  if (!end) {
    FProcess->Kill();
    end = FProcess->Wait(TClock::now() + kEndWait);
  }
  if (FEndedForStop)
    throw EPrinterHostFailure("ended as the service stopped");
  if (!end)
    throw EPrinterHostFailure("closed its channel and could not be ended");
  throw EPrinterHostFailure(DescribeChildEnd(*end));
}

// Each complete line is logged alone, and a trailing CR is dropped. For example, "ab\r\n" keeps
// "ab\r", trims it to "ab" and logs it. If the CR fell among the cut bytes, the cut count is
// lowered instead.
void TPrinterHostProcess::PassOnOutput(std::string_view AText) {
  if (!LogEnabled())
    return;
  // Of a line only what its log line can hold is kept; the rest is counted, so that a library
  // that writes without end fills neither the memory nor the log.
  for (size_t end; (end = AText.find('\n')) != std::string_view::npos;) {
    KeepOutput(AText.substr(0, end));
    if (FOutputCut == 0 && FOutput.ends_with('\r'))
      FOutput.pop_back();
    else if (FOutputCut > 0 && FOutputEndsWithReturn)
      --FOutputCut;
    LogOutput();
    AText.remove_prefix(end + 1);
  }
  // A remainder without a newline waits for the next output or FlushOutput.
  KeepOutput(AText);
}

void TPrinterHostProcess::KeepOutput(std::string_view AText) {
  if (AText.empty())
    return;
  // The room left before kLogTextMaxBytes; the min keeps it from underflowing. With a bound of
  // 100, 90 bytes held and 30 arriving, 10 are kept and 20 are counted as cut.
  const size_t room = kLogTextMaxBytes - std::min(FOutput.size(), kLogTextMaxBytes);
  const size_t kept = std::min(room, AText.size());
  FOutput.append(AText.data(), kept);
  FOutputCut += AText.size() - kept;
  // Records whether the last byte, kept or not, is a CR, so that a CR and LF split across two
  // writes are still trimmed.
  FOutputEndsWithReturn = AText.back() == '\r';
}

void TPrinterHostProcess::LogOutput() {
  TLogRecord record;
  record.Event = "library_output";
  record.Port = FPortName;
  record.Library = FLibraryName;
  LogLine(record, {FPrefix, " wrote: ", FOutput}, FOutputCut);
  FOutput.clear();
  FOutputCut = 0;
  FOutputEndsWithReturn = false;
}

// Logs a line left unended, then clears the state even when logging is off.
void TPrinterHostProcess::FlushOutput() {
  if ((!FOutput.empty() || FOutputCut > 0) && LogEnabled())
    LogOutput();
  FOutput.clear();
  FOutputCut = 0;
}

}  // namespace fb
