/*
 * Reads console lines out of an internal buffer, which is refilled by ReadInput.
 */
#include "platform/Console.h"

#include <utility>

namespace fb {

bool TConsole::ReadLine(std::string& ALine) {
  for (;;) {
    if (StopSeen())
      return false;
    // A stop signal is checked before each buffered line is handed out.
    const size_t lineEnd = FBuffer.find('\n');
    if (lineEnd != std::string::npos) {
      ALine.assign(FBuffer, 0, lineEnd);
      FBuffer.erase(0, lineEnd + 1);
      if (!ALine.empty() && ALine.back() == '\r')
        ALine.pop_back();
      return true;
    }
    if (FEnded) {
      if (FBuffer.empty())
        return false;
      ALine = std::move(FBuffer);  // a last line without its line end still counts
      FBuffer.clear();
      return true;
    }
    // ReadInput either appends to FBuffer or sets FEnded, so the next pass finds a line or ends.
    if (!ReadInput())
      return false;
  }
}

}  // namespace fb
