// The printer library's calls on Windows: stdcall exports found by their undecorated names.

#include "platform/DynamicLibrary.h"
#include "printerlib/PrinterLibrary.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace fb {
namespace {

TEST(Win32PrinterLibrary, StdcallExportsAreFoundByTheirPlainNames) {
  test::TTempDir folder;
  const test::TCurrentFolder current(folder.Path());
  {
    TDynamicLibrary library;
    ASSERT_TRUE(library.Load(test::TestPrinterLibrary("printer_record")));
    const auto initComm = reinterpret_cast<TInitComm>(library.Symbol("InitComm"));
    const auto writeCommand = reinterpret_cast<TWriteCommand>(library.Symbol("WriteCommand"));
    const auto closeComm = reinterpret_cast<TCloseComm>(library.Symbol("CloseComm"));
    ASSERT_NE(initComm, nullptr);
    ASSERT_NE(writeCommand, nullptr);
    ASSERT_NE(closeComm, nullptr);
    // Decorated names ("InitComm@4") are what a 32-bit build exports unless told otherwise.
    EXPECT_EQ(library.Symbol("InitComm@4"), nullptr);
    EXPECT_EQ(library.Symbol("_InitComm@4"), nullptr);
    // Calls through the stdcall types: a mismatch would unbalance the stack on 32-bit Windows.
    char response[kPrinterBufferSize] = {};
    char status[kPrinterBufferSize] = {};
    const int32_t handle = initComm(3);
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(writeCommand(handle, 48, "DATA", response, status), 0);
    EXPECT_EQ(closeComm(handle), 0);
    EXPECT_STREQ(response, "ACK 48");
    EXPECT_STREQ(status, "1");
  }
  const auto record = test::ReadPrinterRecord(folder.Path());
  ASSERT_EQ(record.size(), 104u);
  EXPECT_EQ(record[1], test::InitCommRecord(3, 43));
  EXPECT_EQ(record.back(), test::UnloadRecord());  // FreeLibrary unloaded it
}

}  // namespace
}  // namespace fb
