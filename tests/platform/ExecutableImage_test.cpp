// The machine a program or library is built for, from the PE header of Windows images.

#include "platform/ExecutableImage.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fb {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

/// The first bytes of a PE image: "MZ", at 0x3C the offset APeAt of "PE\0\0", then the machine.
std::string Image(uint32_t APeAt, uint16_t AMachine, std::string_view ASignature = "PE\0\0"sv) {
  std::string bytes = "MZ" + std::string(0x3A, '\0');
  for (int i = 0; i < 4; ++i)
    bytes += static_cast<char>((APeAt >> (8 * i)) & 0xFF);
  bytes.resize(APeAt, '\x90');
  bytes += ASignature;
  bytes += static_cast<char>(AMachine & 0xFF);
  bytes += static_cast<char>(AMachine >> 8);
  return bytes + std::string(16, '\0');
}

TEST(PeImageMachine, ReadsTheMachineField) {
  using enum TImageMachine;
  const std::string i386 = Image(0x80, 0x014C);
  struct TCase {
    const char* Name;
    std::string Bytes;
    TImageMachine Machine;
  };
  const TCase cases[] = {
      {"i386", i386, X86},
      {"AMD64", Image(0x80, 0x8664), X64},
      {"AMD64 with the header further on", Image(0x400, 0x8664), X64},
      {"ARM64", Image(0x80, 0xAA64), Other},
      {"nothing", "", Unknown},
      {"a DOS header only", "MZ"s, Unknown},
      {"an ELF file",
       "\x7f"
       "ELF\x02\x01\x01"s +
           std::string(64, '\0'),
       Unknown},
      {"no MZ", "ZM" + i386.substr(2), Unknown},
      {"another signature", Image(0x80, 0x014C, "PX\0\0"sv), Unknown},
      {"cut before the machine", i386.substr(0, 0x80 + 5), Unknown},
      {"cut right after the machine", i386.substr(0, 0x80 + 6), X86},
      {"an offset past the end", Image(0x80, 0x014C).substr(0, 0x60), Unknown},
      {"an offset that wraps",
       "MZ" + std::string(0x3A, '\0') + "\xfc\xff\xff\xff"s + "PE\0\0\x4c\x01"s, Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PeImageMachine(c.Bytes), c.Machine) << c.Name;
}

TEST(LibraryImageMachine, AnswersTheMachineOfTheLibraryTheLoaderWouldTake) {
  // The test libraries are built like the program: a PE image of the program's machine on
  // Windows, on other systems no PE image at all.
  EXPECT_EQ(LibraryImageMachine(test::TestPrinterLibrary("printer_record")), ProgramImageMachine());
  EXPECT_EQ(LibraryImageMachine(test::TestPrinterLibrary("no_such_printer")),
            TImageMachine::Unknown);
  EXPECT_EQ(LibraryImageMachine(""), TImageMachine::Unknown);
}

}  // namespace
}  // namespace fb
