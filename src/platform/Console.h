#pragma once

#include <string>
#include <string_view>

namespace fb {

/// The process's console: standard input read line by line, standard output written at once.
/// While an instance lives, SIGINT and SIGTERM end the input as its end would.
class TConsole {
 public:
  TConsole();
  ~TConsole();
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  /// Reads one line without its line end; false at the end of input or after a stop signal.
  bool ReadLine(std::string& ALine);
  /// Writes the text to standard output unbuffered, so a prompt shows before the next read.
  static void Write(std::string_view AText);
  /// Blocks until SIGINT or SIGTERM arrives (for running without a console).
  void WaitForStopSignal();

 private:
  std::string FBuffer;
  bool FEnded = false;
};

}  // namespace fb
