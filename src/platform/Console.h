#pragma once

#include <string>
#include <string_view>

namespace fb {

/// The process's console: standard input read line by line, standard output written at once.
/// While an instance lives, SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the
/// console) end the input as its end would.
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
  /// Blocks until one of those stop signals arrives (for running without a prompt).
  void WaitForStopSignal();

 private:
  // A stop signal seen before the buffered lines are given out (on Windows; on POSIX systems the
  // wait for input sees it).
  bool StopSeen() const;
  // Waits for input and appends it to FBuffer, or sets FEnded at its end; false when a stop
  // signal ends the wait.
  bool ReadInput();

  std::string FBuffer;
  bool FEnded = false;
};

}  // namespace fb
