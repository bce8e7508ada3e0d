// The driver of a printer maker's library for a COM medium, and the character codes of its lines.

#include "fiscal/KRDLLCOMPortPrinter.h"

#include "fiscal/KRMedia.h"
#include "fiscal/KRPrinterLibrary.h"
#include "fiscal/KRVovedOvirAzozizeDEConsts.h"
#include "platform/IntConv.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>

namespace fb {

namespace {

// The byte that stands for one character code in a command line.
std::string CharCodeBytes(std::string_view ACodeText, const TCodePage& ACodePage) {
  // Text that is not a number counts as code 0, so "#x#" yields a zero byte.
  int32_t number = 0;
  if (!TryStrToInt(ACodeText, number))
    number = 0;
  // Only the low 16 bits are kept: 65601 (0x10041) gives 0x41, "A", and -1 gives 0xFFFF.
  const auto code = static_cast<char16_t>(static_cast<uint32_t>(number) & 0xFFFFu);
  // Codes below 0x80 become that single byte directly; higher codes go through ACodePage.
  if (code < 0x80)
    return std::string(1, static_cast<char>(code));
  return ACodePage.Encode(std::u16string_view(&code, 1));
}

// Casts an export's address to its function type; an absent export gives a null pointer, which
// every caller tests before calling.
template <class TFunction>
TFunction Export(const TDynamicLibrary& ALibrary, const char* AName) {
  return reinterpret_cast<TFunction>(ALibrary.Symbol(AName));
}

std::string PortName(int32_t APort) {
  return "COM" + std::to_string(APort);
}

}  // namespace

std::string ExpandCharCodes(std::string_view ALine, const TCodePage& ACodePage) {
  std::string text(ALine);
  // Each pass takes the first remaining pair and replaces every occurrence of it at once: "A#66#C"
  // becomes "ABC", "a#66#b#" ends on an unpaired mark and comes back unchanged, and "x##y" stops
  // at the empty pair and keeps it.
  for (;;) {
    const size_t open = text.find('#');
    if (open == std::string::npos)
      break;
    const size_t close = text.find('#', open + 1);
    if (close == std::string::npos)
      return std::string(ALine);
    if (close == open + 1)
      break;
    const std::string codeText = text.substr(open + 1, close - open - 1);
    ReplaceAll<char>(text, "#" + codeText + "#", CharCodeBytes(codeText, ACodePage));
  }
  return text;
}

TKRDLLCOMPortPrinter::~TKRDLLCOMPortPrinter() {
  if (FDLLHandle.Loaded())
    ReleaseDLLAndCOMPort();
}

void TKRDLLCOMPortPrinter::AssignDLLAndCOMPort(std::u16string_view ADLLName, int32_t ACOMPort) {
  // A second assignment first closes the previous port and unloads the previous library.
  ReleaseDLLAndCOMPort();
  FDLLName = ADLLName;
  // Reset before loading, so a library without InitComm leaves the handle at 0 and SendCommand
  // raises.
  FCOMHandle = 0;
  FCOMPort = ACOMPort;
  FLineNumber = 0;
  // MediaFilePath raises EMediaError for a name holding a zero character, before anything is
  // loaded.
  FFileName = MediaFilePath(ADLLName);
  std::string reason;
  if (!FDLLHandle.Load(FFileName, reason)) {
    LogFailure("Printer library " + FFileName + " failed to load", reason);
    throw EKRPrinterError(Format(SErrorLoadingDLL, FFileName));
  }
  // Each export is optional to the program, but a library without one cannot print.
  if (LogEnabled()) {
    for (const char* name : {kInitCommExport, kWriteCommandExport, kCloseCommExport}) {
      if (FDLLHandle.Symbol(name) == nullptr)
        LogFailure("Printer library " + FFileName + " lacks an export", name);
    }
  }
  if (const auto initComm = Export<TInitComm>(FDLLHandle, kInitCommExport)) {
    FCOMHandle = initComm(FCOMPort);
    // A port that does not open is only logged; the error surfaces when SendCommand next tries to
    // send a line.
    if (FCOMHandle <= 0) {
      LogFailure("Printer library " + FFileName + " did not open " + PortName(FCOMPort),
                 "InitComm answered " + std::to_string(FCOMHandle));
    }
  }
}

std::string TKRDLLCOMPortPrinter::SendCommand(std::string_view ALine) {
  std::string result = "0|";
  // Counted even for lines that are too short, so the numbers in the log follow the caller's order
  // of lines.
  ++FLineNumber;
  if (ALine.size() < 2) {
    LogFailure(
        "Printer line " + std::to_string(FLineNumber) + " for " + PortName(FCOMPort) + " not sent",
        "a line needs a command character and data");
    return result;
  }
  // Looked up anew for every line: a library without it sends nothing and raises nothing.
  const auto writeCommand = Export<TWriteCommand>(FDLLHandle, kWriteCommandExport);
  // Looked up before the port check, so without WriteCommand even an unopened port answers "0|"
  // instead of raising.
  if (!writeCommand)
    return result;
  // Zero-filled, so a library that writes nothing leaves an empty response and a status that reads
  // as refused.
  std::array<char, kPrinterBufferSize> response{};
  std::array<char, kPrinterBufferSize> status{};
  const std::string expanded = ExpandCharCodes(ALine);
  if (FCOMHandle <= 0)
    throw EKRPrinterError(Format(SCOMPortNotInitialized, FCOMPort));
  // The first byte after expansion is the command: "Xabc" sends command 0x58 with data "abc", and
  // a line that expands to one byte sends empty data.
  const auto command = expanded.empty() ? 0u : static_cast<unsigned char>(expanded.front());
  // The data goes out zero-terminated: a zero byte inside it ends it for the library.
  const std::string data = expanded.size() > 1 ? expanded.substr(1) : std::string();
  writeCommand(FCOMHandle, command, data.c_str(), response.data(), status.data());
  // The response text ends at the first zero byte, or at the buffer's end when the library writes
  // none.
  const auto responseEnd = std::find(response.begin(), response.end(), '\0');
  const std::string_view responseText(response.data(), size_t(responseEnd - response.begin()));
  if (status.front() == '1') {
    result.front() = '1';
  } else {
    LogFailure("Printer library " + FFileName + " refused line " + std::to_string(FLineNumber) +
                   " on " + PortName(FCOMPort),
               responseText.empty() ? std::string_view("no response text") : responseText);
  }
  result += responseText;
  return result;
}

void TKRDLLCOMPortPrinter::ReleaseDLLAndCOMPort() noexcept {
  if (!FDLLHandle.Loaded())
    return;
  // CloseComm receives the stored handle even when InitComm failed or was absent; the library is
  // unloaded in any case, so Loaded() turns false and the destructor does nothing more.
  if (const auto closeComm = Export<TCloseComm>(FDLLHandle, kCloseCommExport)) {
    closeComm(FCOMHandle);
  }
  FDLLHandle.Unload();
}

}  // namespace fb
