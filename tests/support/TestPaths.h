#pragma once

#include <string>

namespace fb::test {

/// The build folder that holds the program and the test libraries.
std::string BinaryDir();
/// The test data folder (tests/data).
std::string TestDataDir();
/// The built fiscal-bridge program.
std::string ExecutablePath();
/// The built printer host program, beside the program.
std::string PrinterHostPath();
/// The printer simulator library that the build makes.
std::string SimulatorPath();
/// Where the test printer libraries are built.
std::string TestLibraryDir();

}  // namespace fb::test
