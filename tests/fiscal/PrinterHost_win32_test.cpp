// The printer hosts of a Windows installation: a 32-bit and a 64-bit one beside the program, a
// library's PE header choosing between them, and the job object that ends what a library started
// with its medium.

#include "fiscal/KRDLLCOMPortPrinter.h"
#include "fiscal/KRPrinterHost.h"
#include "fiscal/KRPrinterHosts.h"
#include "platform/ExecutableImage.h"
#include "platform/Paths.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include <fstream>
#include <iterator>
#include <string>

namespace fb {
namespace {

std::string FileStart(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::string bytes(64 * 1024, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

TEST(PrinterHostWin32, BothWidthsAreBuiltBesideTheProgram) {
  const std::string folder = ExtractFilePath(ExecutablePath());
  EXPECT_EQ(PeImageMachine(FileStart(folder + "fiscal-printer-host32.exe")), TImageMachine::X86);
  EXPECT_EQ(PeImageMachine(FileStart(folder + "fiscal-printer-host64.exe")), TImageMachine::X64);
}

TEST(PrinterHostWin32, ALibraryGetsTheHostOfItsWidth) {
  const std::string own = ProgramImageMachine() == TImageMachine::X86 ? "fiscal-printer-host32.exe"
                                                                      : "fiscal-printer-host64.exe";
  const struct {
    std::string Library;
    std::string Host;
  } cases[] = {
      {test::TestPrinterLibrary("printer_record"), own},
      // The other width's host, read from its own header.
      {ExtractFilePath(ExecutablePath()) + "fiscal-printer-host32.exe",
       "fiscal-printer-host32.exe"},
      {ExtractFilePath(ExecutablePath()) + "fiscal-printer-host64.exe",
       "fiscal-printer-host64.exe"},
      // Not found: the program's own, whose loader says why.
      {"no-such-printer.dll", own},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrinterHostProgram(c.Library, "C:\\hosts\\"), "C:\\hosts\\" + c.Host) << c.Library;
}

// True when the process APid has ended within AWait (or is gone already).
bool EndsWithin(DWORD APid, std::chrono::milliseconds AWait) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, APid);
  if (process == nullptr)
    return true;
  const bool ended = WaitForSingleObject(process, DWORD(AWait.count())) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

TEST(PrinterHostWin32, AProcessThatALibraryStartedEndsWithItsMedium) {
  const test::TTempDir folder;
  const test::TCurrentFolder current(folder.Path());
  const std::string library = test::TestPrinterLibrary("printer_spawn");
  DWORD started = 0;
  {
    TKRDLLCOMPortPrinter printer(
        {true, std::chrono::seconds(30), ExtractFilePath(ExecutablePath())});
    printer.AssignDLLAndCOMPort(std::u16string(library.begin(), library.end()), 1);
    EXPECT_EQ(printer.SendCommand("SFORK"), "1|ACK 83");
    for (const std::string& line : test::ReadPrinterRecord(folder.Path())) {
      if (line.starts_with("forked "))
        started = DWORD(std::stoul(line.substr(7)));
    }
    ASSERT_NE(started, 0u);
    // It lives while the medium runs.
    EXPECT_FALSE(EndsWithin(started, std::chrono::milliseconds(0)));
    printer.ReleaseDLLAndCOMPort();
  }
  EXPECT_TRUE(EndsWithin(started, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace fb
