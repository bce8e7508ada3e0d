// The character code notation of printer command lines (#nnn#) in every supported code page:
// never crashes and never grows a line (each "#code#" of at least three bytes becomes one byte).

#include "fiscal/SerialPrinter.h"
#include "platform/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0)
    return 0;
  static constexpr int kCodePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  const fb::TCodePage& codePage = fb::TCodePage::Get(kCodePages[AData[0] % 10]);
  const std::string_view line(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  const std::string expanded = fb::ExpandCharCodes(line, codePage);
  if (expanded.size() > line.size())
    std::abort();
  return 0;
}
