#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace fb::test {

/// The texts of a log file's lines, oldest first, without their time. Every line must be whole:
/// the time as "2026-12-13T06:20:01.123Z", a blank, a text without control characters and the
/// line end; a line that is not fails the calling test. Empty when the file is missing.
std::vector<std::string> ReadLogLines(const std::string& AFileName);

/// ReadLogLines of the rotated files "<name>.3", "<name>.2", "<name>.1" and then of the file
/// itself: every line still kept, oldest first.
std::vector<std::string> ReadAllLogLines(const std::string& AFileName);

/// The texts among ALines that contain ANeedle.
std::vector<std::string> LinesContaining(const std::vector<std::string>& ALines,
                                         std::string_view ANeedle);

/// Waits until the log file holds a line containing ANeedle; false when the wait ends first.
bool WaitForLogLine(const std::string& AFileName, std::string_view ANeedle,
                    std::chrono::milliseconds AWait = std::chrono::seconds(10));

}  // namespace fb::test
