// A printer library that needs no hardware: it opens no port and writes every command it is given
// to a journal file, so that a whole print job can be tried on any machine.
//
// InitComm answers a handle for ports 1 to 9. WriteCommand appends one line per command to the
// journal and accepts it, except a command whose data begins with "FAIL", which it refuses so that
// the stop of a print job can be tried. The journal is the file that FISCAL_PRINTER_SIM_JOURNAL
// names, else "fiscal-printer-sim.log" in the current folder.

#include "printerlib/PrinterLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

constexpr int32_t kFirstHandle = 100;  // handle = kFirstHandle + port, so it never equals the port
constexpr std::string_view kRefusedPrefix = "FAIL";

std::mutex JournalLock;

std::string JournalFileName() {
  const char* name = std::getenv("FISCAL_PRINTER_SIM_JOURNAL");
  return (name && *name) ? name : "fiscal-printer-sim.log";
}

// A number in decimal. Not std::to_string: its digit table is a unique symbol, which would keep
// the library loaded after the service unloads it.
std::string Decimal(uint32_t AValue) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + AValue % 10));
    AValue /= 10;
  } while (AValue != 0);
  return digits;
}

// A byte as the journal shows it: printable ASCII as itself, anything else (and the mark itself)
// in the character code notation of command lines.
void AppendShown(std::string& AText, unsigned char AByte) {
  if (AByte >= 0x20 && AByte < 0x7F && AByte != '#') {
    AText += static_cast<char>(AByte);
  } else {
    AText += '#' + Decimal(AByte) + '#';
  }
}

void AppendToJournal(const std::string& ALine) {
  const std::lock_guard<std::mutex> lock(JournalLock);
  std::ofstream journal(JournalFileName(), std::ios::binary | std::ios::app);
  journal << ALine << "\r\n";
}

void CopyText(char* ABuffer, std::string_view AText) {
  const size_t size = std::min(AText.size(), fb::kPrinterBufferSize - 1);
  std::memcpy(ABuffer, AText.data(), size);
  ABuffer[size] = '\0';
}

}  // namespace

extern "C" {

int32_t FB_STDCALL InitComm(int32_t APort) {
  return (APort >= 1 && APort <= 9) ? kFirstHandle + APort : 0;
}

int32_t FB_STDCALL WriteCommand(int32_t AHandle, uint32_t ACommand, const char* AData,
                                char* AResponse, char* AStatus) {
  const int32_t port = AHandle - kFirstHandle;
  if (port < 1 || port > 9) {
    CopyText(AResponse, "NO PORT");
    CopyText(AStatus, "0");
    return 0;
  }
  const std::string_view data = AData ? AData : "";
  const bool accepted = data.substr(0, kRefusedPrefix.size()) != kRefusedPrefix;
  std::string line = "COM" + Decimal(static_cast<uint32_t>(port)) +
                     (accepted ? " accepted" : " refused") + " command " +
                     Decimal(ACommand & 0xFF) + " data ";
  for (const char c : data)
    AppendShown(line, static_cast<unsigned char>(c));
  AppendToJournal(line);
  CopyText(AResponse, accepted ? "OK" : "REFUSED");
  CopyText(AStatus, accepted ? "1" : "0");
  return 0;
}

int32_t FB_STDCALL CloseComm(int32_t) {
  return 0;
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&InitComm), fb::TInitComm>);
static_assert(std::is_same_v<decltype(&WriteCommand), fb::TWriteCommand>);
static_assert(std::is_same_v<decltype(&CloseComm), fb::TCloseComm>);
