// Printer hosts: the faults of a library become the medium's message, a port serves one medium at
// a time in arrival order, a stop ends the hosts, and each library gets the host of its width.

#include "fiscal/PrinterHostProcess.h"
#include "fiscal/PrinterHosts.h"
#include "fiscal/SerialPrinter.h"
#include "platform/ExecutableImage.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fb {
namespace {

using namespace std::chrono_literals;
using test::InitCommRecord;
using test::LoadRecord;
using test::WriteCommandRecord;
using TRecord = std::vector<std::string>;
using TClock = std::chrono::steady_clock;

std::u16string Wide(const std::string& AText) {
  return std::u16string(AText.begin(), AText.end());
}

// Libraries in printer hosts from the build folder, with calls answered within ATimeout.
TPrinterOptions Hosted(std::chrono::milliseconds ATimeout) {
  return {true, ATimeout, test::BinaryDir() + "/"};
}

// Windows reports a fault as an exception code where POSIX systems report a signal.
bool PeSystem() {
  return ProgramImageMachine() != TImageMachine::Unknown;
}

/// A temporary current folder in which the test libraries keep their record.
class PrinterHostTest : public testing::Test {
 protected:
  TRecord Record() const { return test::ReadPrinterRecord(FDir.Path()); }

  test::TTempDir FDir;
  test::TCurrentFolder FCurrent{FDir.Path()};
};

TEST_F(PrinterHostTest, AFaultOfTheLibraryStopsTheMediumWithItsMessage) {
  struct TCase {
    const char* Library;
    const char* Posix;    // what happened, on a POSIX system
    const char* Windows;  // ... and on Windows
  };
  const TCase cases[] = {
      {"printer_crash", "ended by signal 11", "ended by exception 0xC0000005"},
      {"printer_abort", "ended by signal 6", "exited with code 3"},
      // The status buffer ends where the host's memory ends: the overrun faults at once.
      {"printer_overrun", "ended by signal 11", "ended by exception 0xC0000005"},
      {"printer_exit0", "exited with code 0", "exited with code 0"},
      {"printer_exit3", "exited with code 3", "exited with code 3"},
      {"printer_hang", "did not answer within 1 s", "did not answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Library);
    std::filesystem::remove(test::kPrinterRecordFileName);
    const std::string library = test::TestPrinterLibrary(c.Library);
    TSerialPrinter printer(Hosted(1s));
    printer.AssignDLLAndCOMPort(Wide(library), 4);
    EXPECT_EQ(printer.SendCommand("Sfirst"), "1|ACK 83");
    EXPECT_EQ(printer.SendCommand("Ssecond"), "1|ACK 83");
    try {
      printer.SendCommand("SFAULT third");
      ADD_FAILURE() << "no fault";
    } catch (const EPrinterStopped& AError) {
      EXPECT_EQ(AError.what(), "Printer library " + library +
                                   " on COM4, line 3: " + (PeSystem() ? c.Windows : c.Posix));
    }
    // The host is gone: releasing calls nothing more.
    printer.ReleaseDLLAndCOMPort();
    const TRecord record = Record();
    ASSERT_GE(record.size(), 5u);
    EXPECT_EQ(record[0], LoadRecord());
    EXPECT_EQ(record[1], InitCommRecord(4, 44));
    EXPECT_EQ(record[4], WriteCommandRecord(44, 'S', "FAULT third"));
    for (const auto& line : record)
      EXPECT_FALSE(line.starts_with("CloseComm")) << line;
  }
}

TEST_F(PrinterHostTest, ASlowLibraryWithinTheTimeoutIsNoFault) {
  const std::string library = test::TestPrinterLibrary("printer_slow");
  // Each line takes a second of a two-second time-out; the medium as a whole takes longer.
  TSerialPrinter printer(Hosted(2s));
  printer.AssignDLLAndCOMPort(Wide(library), 1);
  const auto start = TClock::now();
  EXPECT_EQ(printer.SendCommand("Sone"), "1|ACK 83");
  EXPECT_EQ(printer.SendCommand("Stwo"), "1|ACK 83");
  EXPECT_EQ(printer.SendCommand("Sthree"), "1|ACK 83");
  EXPECT_GE(TClock::now() - start, 3s);
  printer.ReleaseDLLAndCOMPort();
  EXPECT_EQ(Record().back(), test::UnloadRecord());
}

TEST_F(PrinterHostTest, AStopOfTheListenerEndsAHangingHost) {
  // A time-out far away: the stop is what ends the call.
  const std::string library = test::TestPrinterLibrary("printer_hang");
  auto medium = std::async(std::launch::async, [&] {
    TSerialPrinter printer(Hosted(30s));
    printer.AssignDLLAndCOMPort(Wide(library), 5);
    try {
      printer.SendCommand("SFAULT");
    } catch (const EPrinterStopped& AError) {
      return std::string(AError.what());
    }
    return std::string("answered");
  });
  const auto deadline = TClock::now() + 10s;
  while (PrinterHosts().Count() == 0 || Record().size() < 4) {
    ASSERT_LT(TClock::now(), deadline) << "the library was never called";
    std::this_thread::sleep_for(10ms);
  }
  const auto start = TClock::now();
  PrinterHosts().Stop(200ms);
  EXPECT_EQ(medium.get(),
            "Printer library " + library + " on COM5, line 1: ended as the service stopped");
  EXPECT_LT(TClock::now() - start, 2s);
  EXPECT_EQ(PrinterHosts().Count(), 0u);
  // Until the listener starts again no medium begins.
  {
    TSerialPrinter printer(Hosted(30s));
    try {
      printer.AssignDLLAndCOMPort(Wide(test::TestPrinterLibrary("printer_record")), 6);
      ADD_FAILURE() << "began while stopped";
    } catch (const EPrinterStopped& AError) {
      EXPECT_STREQ(AError.what(),
                   ("Printer library " + test::TestPrinterLibrary("printer_record") +
                    " on COM6, waiting for the port: the service stopped; nothing was sent")
                       .c_str());
    }
  }
  PrinterHosts().Resume();
  TSerialPrinter printer(Hosted(30s));
  printer.AssignDLLAndCOMPort(Wide(test::TestPrinterLibrary("printer_record")), 6);
  EXPECT_EQ(printer.SendCommand("AB"), "1|ACK 65");
  printer.ReleaseDLLAndCOMPort();
}

TEST_F(PrinterHostTest, AProcessStartedAheadServesOnlyAMediumInItsOwnFolder) {
  const std::string library = test::TestPrinterLibrary("printer_record");
  const auto medium = [&] {
    TSerialPrinter printer(Hosted(10s));
    printer.AssignDLLAndCOMPort(Wide(library), 2);
    EXPECT_EQ(printer.SendCommand("Sx"), "1|ACK 83");
    printer.ReleaseDLLAndCOMPort();
  };
  const auto waitForSpare = [] {
    const auto deadline = TClock::now() + 10s;
    while (PrinterHosts().Spares() == 0 && TClock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return PrinterHosts().Spares() == 1;
  };
  medium();
  ASSERT_TRUE(waitForSpare());
  // The one started ahead here would run the library here: another folder gets its own.
  const test::TTempDir other;
  {
    const test::TCurrentFolder current(other.Path());
    medium();
  }
  EXPECT_EQ(test::ReadPrinterRecord(other.Path()).size(), 5u);
  EXPECT_EQ(Record().size(), 5u);
  medium();
  EXPECT_EQ(Record().size(), 10u);
  // A stop of the listener ends the processes started ahead; the next medium starts one again.
  ASSERT_TRUE(waitForSpare());
  PrinterHosts().Stop(0ms);
  EXPECT_EQ(PrinterHosts().Spares(), 0u);
  PrinterHosts().Resume();
  medium();
  EXPECT_EQ(Record().size(), 15u);
}

TEST(PrinterPorts, OneMediumAtATimePerPortInArrivalOrder) {
  TPrinterHosts hosts;
  std::optional<TPrinterHosts::TPortTurn> first(hosts.WaitForPort(1, 1s));
  // Another port is free meanwhile.
  { const auto other = hosts.WaitForPort(2, 0ms); }

  std::vector<int> order;
  std::mutex lock;
  const auto medium = [&](int ANumber) {
    return std::async(std::launch::async, [&, ANumber] {
      const auto turn = hosts.WaitForPort(1, 30s);
      const std::lock_guard guard(lock);
      order.push_back(ANumber);
    });
  };
  const auto waitForQueue = [&](size_t ASize) {
    const auto deadline = TClock::now() + 10s;
    while (hosts.Queued(1) < ASize && TClock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return hosts.Queued(1) == ASize;
  };
  auto second = medium(2);
  ASSERT_TRUE(waitForQueue(2));
  auto third = medium(3);
  ASSERT_TRUE(waitForQueue(3));
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  first.reset();
  second.get();
  third.get();
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
  EXPECT_EQ(hosts.Queued(1), 0u);
}

TEST(PrinterPorts, APortBusyLongerThanTheTimeoutIsGivenUp) {
  TPrinterHosts hosts;
  std::optional<TPrinterHosts::TPortTurn> holder(hosts.WaitForPort(3, 1s));
  const auto start = TClock::now();
  try {
    hosts.WaitForPort(3, 1s);
    ADD_FAILURE() << "two media on one port";
  } catch (const EPrinterHostFailure& AError) {
    EXPECT_STREQ(AError.what(),
                 "the port was busy with another job for more than 1 s; nothing was sent");
  }
  EXPECT_GE(TClock::now() - start, 1s);
  // The one that gave up left no trace in the line: the next one gets the port at once.
  EXPECT_EQ(hosts.Queued(3), 1u);
  holder.reset();
  const auto next = hosts.WaitForPort(3, 0ms);
  EXPECT_EQ(hosts.Queued(3), 1u);
}

TEST(PrinterPorts, AStopReleasesEveryWaitingMedium) {
  TPrinterHosts hosts;
  const auto holder = hosts.WaitForPort(7, 1s);
  auto waiting = std::async(std::launch::async, [&]() -> std::string {
    try {
      hosts.WaitForPort(7, 60s);
    } catch (const EPrinterHostFailure& AError) {
      return AError.what();
    }
    return "got the port";
  });
  while (hosts.Queued(7) < 2)
    std::this_thread::sleep_for(1ms);
  const auto start = TClock::now();
  hosts.Stop(0ms);
  EXPECT_EQ(waiting.get(), "the service stopped; nothing was sent");
  EXPECT_LT(TClock::now() - start, 1s);
  EXPECT_THROW(hosts.WaitForPort(8, 1s), EPrinterHostFailure);
  hosts.Resume();
  EXPECT_NO_THROW(hosts.WaitForPort(8, 1s));
}

TEST(PrinterHostFileName, EachLibraryGetsTheHostOfItsWidth) {
  using enum TImageMachine;
  struct TCase {
    TImageMachine Library;
    TImageMachine Program;
    const char* Suffix;
    const char* Host;
  };
  const TCase cases[] = {
      // Programs that are no PE images have the one host, whatever the library.
      {Unknown, Unknown, "", "fiscal-printer-host"},
      {X86, Unknown, "", "fiscal-printer-host"},
      {X64, Unknown, "", "fiscal-printer-host"},
      // Windows: the library's width decides...
      {X86, X86, ".exe", "fiscal-printer-host32.exe"},
      {X86, X64, ".exe", "fiscal-printer-host32.exe"},
      {X64, X86, ".exe", "fiscal-printer-host64.exe"},
      {X64, X64, ".exe", "fiscal-printer-host64.exe"},
      // ... and a library of another machine, or one not found, goes to the program's own width,
      // whose loader then says why it does not load.
      {Other, X86, ".exe", "fiscal-printer-host32.exe"},
      {Other, X64, ".exe", "fiscal-printer-host64.exe"},
      {Unknown, X86, ".exe", "fiscal-printer-host32.exe"},
      {Unknown, X64, ".exe", "fiscal-printer-host64.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrinterHostFileName(c.Library, c.Program, c.Suffix), c.Host)
        << int(c.Library) << " " << int(c.Program);
  }
}

}  // namespace
}  // namespace fb
