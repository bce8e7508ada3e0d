// JSON text: the lenient reader never crashes, and whatever it reads is written as pure ASCII that
// reads back as the same values (numbers by value: -0.0 comes back as 0) and, written once more,
// gives the same text.

#include "json/Json.h"
#include "json/JsonCompare.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  const fb::TJson doc = fb::JsonParse(text);
  if (!doc)
    return 0;
  const std::string written = fb::JsonWrite(*doc);
  for (const char c : written) {
    if (c < 0x20 || c > 0x7F)
      std::abort();  // an answer must be pure ASCII, control characters escaped
  }
  const fb::TJson again = fb::JsonParse(written);
  if (!again || !fb::test::JsonEqual(*doc, *again))
    std::abort();
  const std::string rewritten = fb::JsonWrite(*again);
  const fb::TJson third = fb::JsonParse(rewritten);
  if (!third || fb::JsonWrite(*third) != rewritten)
    std::abort();
  (void)fb::JsonWriteUnescaped(*doc);
  return 0;
}
