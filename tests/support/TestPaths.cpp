/*
 * Each path is the build folder, fixed by a build macro, joined with a fixed name and, for
 * libraries, the platform's library suffix.
 */
#include "support/TestPaths.h"

namespace fb::test {

std::string BinaryDir() {
  return FB_BINARY_DIR;
}
std::string TestDataDir() {
  return FB_TEST_DATA_DIR;
}
std::string ExecutablePath() {
  return BinaryDir() + "/fiscal-bridge";
}
std::string PrinterHostPath() {
  return BinaryDir() + "/fiscal-printer-host";
}
std::string SimulatorPath() {
  return BinaryDir() + "/libfiscal-printer-sim" FB_SHARED_LIBRARY_SUFFIX;
}
std::string TestLibraryDir() {
  return BinaryDir() + "/testlibs";
}

}  // namespace fb::test
