/*
 * Locates the test printer libraries and reads back what they recorded.
 */
#include "support/TestPrinter.h"

#include "support/TestPaths.h"

#include <fstream>

namespace fb::test {

std::string TestPrinterLibrary(std::string_view AName) {
  return TestLibraryDir() + "/lib" + std::string(AName) + FB_SHARED_LIBRARY_SUFFIX;
}

std::vector<std::string> ReadPrinterRecord(const std::string& AFolder) {
  std::vector<std::string> lines;
  // When the record file is missing, the stream starts failed, so getline stops at once and the
  // result is empty; line ends are dropped.
  std::ifstream record(AFolder + "/" + kPrinterRecordFileName, std::ios::binary);
  for (std::string line; std::getline(record, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace fb::test
