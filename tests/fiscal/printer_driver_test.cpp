// The printer library driver against real shared libraries that record every call they receive,
// run in this process and in a printer host; the faults that a host turns into messages; and the
// character code expansion of command lines.

#include "fiscal/Media.h"
#include "fiscal/SerialPrinter.h"
#include "platform/ExecutableImage.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace fb {
namespace {

using namespace std::string_literals;
using test::CloseCommRecord;
using test::InitCommRecord;
using test::LoadRecord;
using test::UnloadRecord;
using test::WriteCommandRecord;
using TRecord = std::vector<std::string>;

TEST(ExpandCharCodes, FollowsItsSteps) {
  struct TCase {
    std::string Line;
    std::string Expanded;
  };
  const TCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"#72#Text", "HText"},
      {"#65##66#", "AB"},         // the replacement leaves A#66#, whose pair follows
      {"A##B", "A##B"},           // an empty pair ends the expansion
      {"#65#x##66#", "Ax##66#"},  // ... keeping what was replaced before it
      {"##65#", "##65#"},
      {"AB#", "AB#"},        // a lone mark undoes everything
      {"#65#C#", "#65#C#"},  // ... also when found after a replacement
      {"#65#B#C", "#65#B#C"},
      {"#35#", "#35#"},  // the code of the mark itself leaves a lone mark
      {"#3#5#", "#3#5#"},
      {"#abc#", "\0"s},          // no number: code 0
      {"#7 #", "\0"s},           // a trailing blank makes no number
      {"#99999999999#", "\0"s},  // out of range
      {"# 65#", "A"},            // leading blanks are allowed
      {"#$41#", "A"},
      {"#x41#", "A"},
      {"#0x41#", "A"},
      {"#+65#", "A"},
      {"#65601#", "A"},  // only the low 16 bits count
      {"#-65471#", "A"},
      {"#49#-#49#", "1-1"},  // every occurrence at once
      {"x#65#y#66#z", "xAyBz"},
      {"#66#A#65#", "BAA"},
      {"#27#@", "\x1b@"},
      {"#233#", "\xe9"},  // above 127: the byte of the code page
      {"#8364#", "\x80"},
      {"#1046#", "?"},   // a character the code page lacks
      {"#55296#", "?"},  // a lone surrogate
  };
  const TCodePage& cp1252 = TCodePage::Get(1252);
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandCharCodes(c.Line, cp1252), c.Expanded) << c.Line;
  }
}

TEST(ExpandCharCodes, ConvertsToTheGivenCodePage) {
  const TCodePage& cp1251 = TCodePage::Get(1251);
  EXPECT_EQ(ExpandCharCodes("#1046#-#233#-#8364#", cp1251), "\xc6-?-\x88");
  const TCodePage& cp1253 = TCodePage::Get(1253);
  EXPECT_EQ(ExpandCharCodes("#937#", cp1253), "\xd9");  // Greek capital omega
}

using namespace std::chrono_literals;

/// A temporary current folder in which the test libraries keep their record; the parameter
/// says whether the libraries run in a printer host (true) or in this process.
class PrinterDriverTest : public testing::TestWithParam<bool> {
 protected:
  TRecord Record() const { return test::ReadPrinterRecord(FDir.Path()); }
  static TPrinterOptions Options() { return {GetParam(), 10s, test::BinaryDir() + "/"}; }

  test::TTempDir FDir;
  test::TCurrentFolder FCurrent{FDir.Path()};
};

INSTANTIATE_TEST_SUITE_P(Isolation, PrinterDriverTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? "InAHost" : "InProcess";
                         });

TEST_P(PrinterDriverTest, SendsExpandedLinesAndAnswersFlagAndResponse) {
  const std::string library = test::TestPrinterLibrary("printer_record");
  TSerialPrinter printer(Options());
  printer.AssignDLLAndCOMPort(std::u16string(library.begin(), library.end()), 3);
  EXPECT_EQ(printer.COMHandle(), 43);
  EXPECT_EQ(printer.COMPort(), 3);
  EXPECT_EQ(printer.DLLName(), std::u16string(library.begin(), library.end()));

  struct TCase {
    std::string Line;
    std::string Result;
    uint32_t Code;
    std::string Data;  // as the library received it
  };
  const TCase cases[] = {
      {"#72#Text", "1|ACK 72", 72, "Text"},
      {"#0#PQ", "1|ACK 0", 0, "PQ"},
      {"P#0#Q", "1|ACK 80", 80, ""},  // the zero byte ends the data
      {"X\xe9#233#", "1|ACK 88", 88, "\xe9\xe9"},
      {"\xff\x01", "1|ACK 255", 255, "\x01"},  // the code is zero-extended
      {"#65#", "1|ACK 65", 65, ""},
      {"SLONG", "1|" + std::string(255, 'R'), 83, "LONG"},
      {"SSTATUS:1x", "1|ACK 83", 83, "STATUS:1x"},  // the first status byte decides
      {"SSTATUS:x1", "0|ACK 83", 83, "STATUS:x1"},
      {"SSTATUS:", "0|ACK 83", 83, "STATUS:"},
      {"SREFUSE", "0|ACK 83", 83, "REFUSE"},
  };
  TRecord expected = {LoadRecord(), InitCommRecord(3, 43)};
  for (const auto& c : cases) {
    EXPECT_EQ(printer.SendCommand(c.Line), c.Result) << c.Line;
    expected.push_back(WriteCommandRecord(43, c.Code, c.Data));
  }
  // Too short to send: nothing reaches the library.
  EXPECT_EQ(printer.SendCommand("A"), "0|");
  EXPECT_EQ(printer.SendCommand(""), "0|");
  printer.ReleaseDLLAndCOMPort();
  expected.push_back(CloseCommRecord(43));
  expected.push_back(UnloadRecord());
  EXPECT_EQ(Record(), expected);
}

TEST_P(PrinterDriverTest, ALibraryThatCannotBeLoadedRaisesItsError) {
  const struct {
    std::u16string Name;
    std::string Message;
  } cases[] = {
      {u"/no/such/libprinter.so",
       "Error loading DLL library /no/such/libprinter.so. Check DLL location and permissions"},
      {u"", "Error loading DLL library . Check DLL location and permissions"},
      {u"libno-such-printer.so",
       "Error loading DLL library libno-such-printer.so. Check DLL location and permissions"},
  };
  for (const auto& c : cases) {
    TSerialPrinter printer(Options());
    try {
      printer.AssignDLLAndCOMPort(c.Name, 1);
      ADD_FAILURE() << "loaded " << c.Message;
    } catch (const EPrinterError& AError) {
      EXPECT_EQ(AError.what(), c.Message);
    }
    EXPECT_EQ(printer.COMHandle(), 0);
    EXPECT_EQ(printer.SendCommand("AB"), "0|");  // nothing loaded: no WriteCommand to call
  }
}

TEST_P(PrinterDriverTest, ANameWithAZeroCharacterIsNotCutShort) {
  const std::string library = test::TestPrinterLibrary("printer_record");
  std::u16string name(library.begin(), library.end());
  name += u'\0';
  name += u"x";
  TSerialPrinter printer(Options());
  EXPECT_THROW(printer.AssignDLLAndCOMPort(name, 1), EMediaError);
  EXPECT_TRUE(Record().empty());  // the library before the zero was not loaded
}

TEST_P(PrinterDriverTest, APortThatIsNotOpenRaisesOnTheFirstLineSent) {
  const std::string library = test::TestPrinterLibrary("printer_noport");
  {
    TSerialPrinter printer(Options());
    printer.AssignDLLAndCOMPort(std::u16string(library.begin(), library.end()), 7);
    EXPECT_EQ(printer.COMHandle(), 0);
    EXPECT_EQ(printer.SendCommand("A"), "0|");  // too short: no port check
    try {
      printer.SendCommand("#65#B");
      ADD_FAILURE() << "sent through a port that is not open";
    } catch (const EPrinterError& AError) {
      EXPECT_STREQ(AError.what(), "COM port 7 not initialized (invalid handle)");
    }
    // Not released by hand: the object releases port and library when it goes.
  }
  EXPECT_EQ(Record(),
            (TRecord{LoadRecord(), InitCommRecord(7, 0), CloseCommRecord(0), UnloadRecord()}));
}

TEST_P(PrinterDriverTest, MissingExportsAreSkipped) {
  const struct {
    const char* Library;
    TRecord Expected;  // after two lines and the release
  } cases[] = {
      {"printer_nowrite",
       {LoadRecord(), InitCommRecord(2, 42), CloseCommRecord(42), UnloadRecord()}},
      {"printer_noexports", {LoadRecord(), UnloadRecord()}},
      {"printer_noclose",
       {LoadRecord(), InitCommRecord(2, 42), WriteCommandRecord(42, 'A', "B"), UnloadRecord()}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(test::kPrinterRecordFileName);
    const std::string library = test::TestPrinterLibrary(c.Library);
    TSerialPrinter printer(Options());
    printer.AssignDLLAndCOMPort(std::u16string(library.begin(), library.end()), 2);
    const std::string expectedFlag =
        std::string(c.Library) == "printer_noclose" ? "1|ACK 65" : "0|";
    EXPECT_EQ(printer.SendCommand("AB"), expectedFlag) << c.Library;
    printer.ReleaseDLLAndCOMPort();
    printer.ReleaseDLLAndCOMPort();  // a second release does nothing
    EXPECT_EQ(Record(), c.Expected) << c.Library;
  }
}

}  // namespace
}  // namespace fb
