#pragma once

#include "support/PrinterRecord.h"

#include <string>
#include <string_view>
#include <vector>

namespace fb::test {

/// The path of a test printer library (tests/libs/<AName>.cpp built as lib<AName>.so, or .dll).
std::string TestPrinterLibrary(std::string_view AName);

/// The lines that the test printer libraries recorded in AFolder; empty when nothing was recorded.
std::vector<std::string> ReadPrinterRecord(const std::string& AFolder = ".");

}  // namespace fb::test
