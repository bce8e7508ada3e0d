// The printer hosts of a Windows installation: a 32-bit and a 64-bit one beside the program, a
// library's PE header choosing between them, and the job object that ends what a library started
// with its medium.

#include "fiscal/PrinterHostProcess.h"
#include "fiscal/PrinterHosts.h"
#include "fiscal/SerialPrinter.h"
#include "platform/ExecutableImage.h"
#include "platform/Paths.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

TEST(PrinterHostWin32, ABareNameGoesToTheHostWhoseLoaderFindsItsWidth) {
  // A 32-bit vendor library installed into SysWOW64, as its installer puts it there: a 64-bit
  // program does not see it in System32, yet the 32-bit host's loader finds it.
  wchar_t wow64[MAX_PATH];
  const UINT length = GetSystemWow64DirectoryW(wow64, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    GTEST_SKIP() << "no SysWOW64: 32-bit Windows";
  const std::string folder = ExtractFilePath(ExecutablePath());
  const std::wstring library = std::wstring(wow64) + L"\\fb-test-vendor32.dll";
  if (!CopyFileW(
          std::wstring(folder.begin(), folder.end()).append(L"fiscal-printer-host32.exe").c_str(),
          library.c_str(), FALSE)) {
    GTEST_SKIP() << "SysWOW64 cannot be written here (error " << GetLastError() << ")";
  }
  EXPECT_EQ(LibraryImageMachine("fb-test-vendor32.dll"), TImageMachine::X86);
  EXPECT_EQ(LibraryImageMachine("fb-test-vendor32"), TImageMachine::X86);
  EXPECT_EQ(PrinterHostProgram("fb-test-vendor32.dll", "C:\\hosts\\"),
            "C:\\hosts\\fiscal-printer-host32.exe");
  DeleteFileW(library.c_str());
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
    TSerialPrinter printer({true, std::chrono::seconds(30), ExtractFilePath(ExecutablePath())});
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

// The first line of ARecord that begins with APrefix; empty when there is none.
std::string RecordLine(const std::vector<std::string>& ARecord, std::string_view APrefix) {
  const auto found = std::find_if(ARecord.begin(), ARecord.end(), [&](const std::string& ALine) {
    return ALine.starts_with(APrefix);
  });
  return found == ARecord.end() ? std::string() : *found;
}

TEST(PrinterHostWin32, AHostCallsItsLibraryOnAThreadWithCom) {
  // printer_com opens its port only on a thread with COM set up. Its check is seen to work on a
  // thread without COM (the library in this process, on a thread of its own); in the host, COM
  // is set up as on the service's workers: a single-threaded apartment.
  const std::string library = test::TestPrinterLibrary("printer_com");
  const std::u16string name(library.begin(), library.end());
  const auto print = [&](bool AIsolated) {
    TSerialPrinter printer(
        {AIsolated, std::chrono::seconds(30), ExtractFilePath(ExecutablePath())});
    printer.AssignDLLAndCOMPort(name, 1);
    const std::string answer = printer.SendCommand("Sline");
    printer.ReleaseDLLAndCOMPort();
    return answer;
  };
  {
    const test::TTempDir folder;
    const test::TCurrentFolder current(folder.Path());
    std::thread([&] { EXPECT_THROW(print(false), EPrinterError); }).join();
    EXPECT_EQ(RecordLine(test::ReadPrinterRecord(folder.Path()), "no COM: "),
              "no COM: CoGetApartmentType answered 0x800401F0");
  }
  {
    const test::TTempDir folder;
    const test::TCurrentFolder current(folder.Path());
    EXPECT_EQ(print(true), "1|ACK 83");
    const std::string apartment = RecordLine(test::ReadPrinterRecord(folder.Path()), "apartment ");
    EXPECT_TRUE(apartment == "apartment main STA" || apartment == "apartment STA")
        << "the library's thread in the host: " << apartment;
  }
}

}  // namespace
}  // namespace fb
