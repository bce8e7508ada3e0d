// The printer hosts of a Windows installation: a 32-bit and a 64-bit one beside the program, and
// a library's PE header choosing between them.

#include "fiscal/KRPrinterHost.h"
#include "platform/ExecutableImage.h"
#include "platform/Paths.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fb
