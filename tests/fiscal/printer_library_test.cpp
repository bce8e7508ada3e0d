// The printer library's one interface, loaded in this process: the bits of the exports it has, the
// error for a call of one it lacks, and WriteCommand's buffers, zeroed before each call.

#include "printerlib/PrinterLibrary.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace fb {
namespace {

TEST(PrinterLibrary, ExportBitsAndTheMissingExport) {
  test::TTempDir folder;
  const test::TCurrentFolder current(folder.Path());
  struct TCase {
    const char* Library;
    uint8_t Exports;
  };
  for (const TCase& c :
       {TCase{"printer_record", 7}, TCase{"printer_nowrite", 5}, TCase{"printer_noexports", 0}}) {
    SCOPED_TRACE(c.Library);
    TPrinterLibrary library;
    std::string reason;
    ASSERT_TRUE(library.Load(test::TestPrinterLibrary(c.Library), reason)) << reason;
    EXPECT_EQ(library.Exports(), c.Exports);
    for (const char* name : {kInitCommExport, kWriteCommandExport, kCloseCommExport})
      EXPECT_EQ(library.HasExport(name), (c.Exports & ExportBit(name)) != 0) << name;
  }
  EXPECT_EQ(ExportBit("Other"), 0);

  TPrinterLibrary library;
  std::string reason;
  ASSERT_TRUE(library.Load(test::TestPrinterLibrary("printer_nowrite"), reason)) << reason;
  std::array<char, kPrinterBufferSize> response{};
  std::array<char, kPrinterBufferSize> status{};
  try {
    library.WriteCommand(1, 48, "DATA", response, status);
    ADD_FAILURE() << "no error";
  } catch (const EPrinterMissingExport& AError) {
    EXPECT_STREQ(AError.what(), "a call of the missing export WriteCommand");
  }
}

TEST(PrinterLibrary, WriteCommandZeroesItsBuffersFirst) {
  test::TTempDir folder;
  const test::TCurrentFolder current(folder.Path());
  TPrinterLibrary library;
  std::string reason;
  ASSERT_TRUE(library.Load(test::TestPrinterLibrary("printer_record"), reason)) << reason;
  const int32_t handle = library.InitComm(3);
  // What a previous line left must not show through the shorter answer of this one.
  std::array<char, kPrinterBufferSize> response;
  std::array<char, kPrinterBufferSize> status;
  response.fill('x');
  status.fill('y');
  const TWriteResult result = library.WriteCommand(handle, 48, "DATA", response, status);
  EXPECT_EQ(result.Status, '1');
  EXPECT_EQ(result.Response, "ACK 48");
  EXPECT_EQ(status[1], '\0');
  const TWriteResult refused = library.WriteCommand(handle, 7, "REFUSE", response, status);
  EXPECT_EQ(refused.Status, '0');
  EXPECT_EQ(refused.Response, "ACK 7");
  library.CloseComm(handle);
}

}  // namespace
}  // namespace fb
