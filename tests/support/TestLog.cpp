/*
 * Reads the program's log files the way tests check them. Each line is split into a time prefix
 * and its text, and a line that breaks the format is reported as a test failure rather than
 * thrown. ReadAllLogLines joins the rotated files from ".3" down to the file itself,
 * LinesContaining filters the texts, and WaitForLogLine polls the raw file until a text shows up.
 */
#include "support/TestLog.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace fb::test {

namespace {

// Matches the 25 characters before the text: a UTC time to the millisecond, "Z" and one blank (24
// + 1). Because regex_match needs the whole prefix to fit, a line shorter than 25 characters fails
// here too.
const std::regex kTimePrefix(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z $)");
constexpr size_t kTimePrefixSize = 25;

// Any byte below 0x20, or 0x7F, such as a stray carriage return or a second line glued in, marks
// the text as not whole.
bool HasControlCharacter(std::string_view AText) {
  for (const char c : AText) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ReadLogLines(const std::string& AFileName) {
  const std::string content = ReadTextFile(AFileName);
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    // A last line without its newline is reported once, and nothing after it is read.
    if (end == std::string::npos) {
      ADD_FAILURE() << AFileName << ": a line without its end: " << content.substr(start);
      break;
    }
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    const std::string prefix = line.substr(0, kTimePrefixSize);
    // A line of exactly 25 characters gives an empty text, which passes and is kept.
    const std::string text = line.size() > kTimePrefixSize ? line.substr(kTimePrefixSize) : "";
    if (!std::regex_match(prefix, kTimePrefix) || HasControlCharacter(text)) {
      ADD_FAILURE() << AFileName << ": not a whole line: " << line;
      continue;
    }
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> ReadAllLogLines(const std::string& AFileName) {
  std::vector<std::string> texts;
  for (const char* suffix : {".3", ".2", ".1", ""}) {
    const std::vector<std::string> part = ReadLogLines(AFileName + suffix);
    texts.insert(texts.end(), part.begin(), part.end());
  }
  return texts;
}

std::vector<std::string> LinesContaining(const std::vector<std::string>& ALines,
                                         std::string_view ANeedle) {
  std::vector<std::string> found;
  for (const std::string& line : ALines) {
    if (line.find(ANeedle) != std::string::npos)
      found.push_back(line);
  }
  return found;
}

bool WaitForLogLine(const std::string& AFileName, std::string_view ANeedle,
                    std::chrono::milliseconds AWait) {
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  for (;;) {
    // Read without ReadLogLines: a line being written may be seen without its end.
    if (ReadTextFile(AFileName).find(ANeedle) != std::string::npos)
      return true;
    // The deadline is checked only after a read, so even a zero wait reads the file once.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace fb::test
