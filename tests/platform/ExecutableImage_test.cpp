// The machine a program or library is built for, from the PE header of Windows images.

#include "platform/ExecutableImage.h"
#include "support/TestFiles.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// A 64-bit Windows seen from a program: a folder for each place the loaders look in.
class TFakeWindows {
 public:
  TFakeWindows() {
    for (const char* folder :
         {"program", "System32", "SysWOW64", "Windows", "current", "path1", "path2"})
      std::filesystem::create_directory(FRoot / folder);
  }
  std::string Folder(const std::string& AName) const { return (FRoot / AName).string(); }
  /// Puts a library image for AMachine (0x014C, 0x8664) into AFolder as AName.
  void Put(const std::string& AFolder, const std::string& AName, uint16_t AMachine) const {
    std::ofstream(FRoot / AFolder / AName, std::ios::binary) << Image(0x80, AMachine);
  }
  /// The searches of the 64-bit and the 32-bit host, the program's own width (AOwn) first.
  std::vector<TLibrarySearch> Searches(TImageMachine AOwn) const {
    const auto search = [&](TImageMachine AMachine, const char* ASystem) {
      return TLibrarySearch{AMachine,
                            {Folder("program"), Folder(ASystem), Folder("Windows"),
                             Folder("current"), Folder("path1"), Folder("path2")}};
    };
    std::vector<TLibrarySearch> searches = {search(TImageMachine::X64, "System32"),
                                            search(TImageMachine::X86, "SysWOW64")};
    if (AOwn == TImageMachine::X86)
      std::swap(searches[0], searches[1]);
    return searches;
  }

 private:
  test::TTempDir FTemp;
  std::filesystem::path FRoot = FTemp.Path();
};

// The first bytes of a file as the loader's reader sees them; empty when there is none.
std::string ReadStart(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::string bytes(4096, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

TEST(BareLibraryMachine, ChoosesTheHostWhoseSearchFindsAnImageOfItsWidth) {
  using enum TImageMachine;
  constexpr uint16_t k32 = 0x014C;
  constexpr uint16_t k64 = 0x8664;
  struct TPut {
    const char* Folder;
    uint16_t Machine;
  };
  struct TCase {
    const char* Name;
    std::vector<TPut> Files;  // each named vendor.dll
    TImageMachine Own;        // the service's width
    TImageMachine Expected;
  };
  const TCase cases[] = {
      {"a 32-bit library in SysWOW64 only", {{"SysWOW64", k32}}, X64, X86},
      {"a 64-bit library in System32 only", {{"System32", k64}}, X64, X64},
      {"a 64-bit library in System32 only, a 32-bit service", {{"System32", k64}}, X86, X64},
      {"both widths in their system folders", {{"System32", k64}, {"SysWOW64", k32}}, X64, X64},
      {"both widths, a 32-bit service", {{"System32", k64}, {"SysWOW64", k32}}, X86, X86},
      {"the program's folder before System32", {{"program", k32}, {"System32", k64}}, X64, X86},
      {"the program's folder before SysWOW64", {{"program", k64}, {"SysWOW64", k32}}, X86, X64},
      {"the Windows folder", {{"Windows", k32}}, X64, X86},
      {"the current folder", {{"current", k64}}, X86, X64},
      {"PATH", {{"path2", k32}}, X64, X86},
      {"PATH in its order", {{"path1", k64}, {"path2", k32}}, X64, X64},
      {"PATH after the system folder", {{"path1", k32}, {"System32", k64}}, X64, X64},
      {"PATH after SysWOW64", {{"path1", k64}, {"SysWOW64", k32}}, X86, X86},
      // No host finds its own width: the first search's find, whose host tells why.
      {"a 32-bit library in System32 only", {{"System32", k32}}, X64, X86},
      {"an image of another machine", {{"program", 0xAA64}}, X64, Other},
      {"not found", {}, X64, Unknown},
      {"not found, a 32-bit service", {}, X86, Unknown},
  };
  for (const auto& c : cases) {
    const TFakeWindows windows;
    for (const auto& file : c.Files)
      windows.Put(file.Folder, "vendor.dll", file.Machine);
    EXPECT_EQ(BareLibraryMachine("vendor.dll", windows.Searches(c.Own), ReadStart), c.Expected)
        << c.Name;
  }
}

TEST(BareLibraryMachine, AddsTheLibraryExtensionAsTheLoaderDoes) {
  const TFakeWindows windows;
  windows.Put("SysWOW64", "vendor32.dll", 0x014C);
  windows.Put("System32", "plain", 0x8664);
  const auto searches = windows.Searches(TImageMachine::X64);
  EXPECT_EQ(BareLibraryMachine("vendor32", searches, ReadStart), TImageMachine::X86);
  EXPECT_EQ(BareLibraryMachine("vendor32.dll", searches, ReadStart), TImageMachine::X86);
  // A name with an extension, or ending in ".", is looked up as it stands.
  EXPECT_EQ(BareLibraryMachine("plain", searches, ReadStart), TImageMachine::Unknown);
  EXPECT_EQ(BareLibraryMachine("vendor32.", searches, ReadStart), TImageMachine::Unknown);
}

}  // namespace
}  // namespace fb
