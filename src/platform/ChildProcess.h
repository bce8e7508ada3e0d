// Helper processes: started by the service with a channel of their own, and their side of it.

#pragma once

#include "platform/Errors.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A child process inherits nothing of its parent but the environment, the current folder and the
// identity: no listening socket, file or other child's pipe. Its standard input is empty, its
// standard output and error go to its parent, and neither a child nor any process it starts
// outlives the child's end in its parent (on Linux: the child's process group is killed with it,
// the child ends what it started as it ends and when its parent goes, and the parent, once it
// adopts orphans, ends those that escaped the group; on Windows: a job object that kills on
// close).

namespace fb {

/// A child process could not be started or its channel set up.
FB_DECLARE_ERROR(EChildProcessError, EError);

/// The moment at which a wait for a child gives up.
using TDeadline = std::chrono::steady_clock::time_point;

/// How a child process ended.
struct TChildEnd {
  /// True when a signal (POSIX) or an unhandled exception (Windows) ended it rather than an exit.
  bool Abnormal = false;
  /// The exit code, the signal's number or the exception's code.
  uint32_t Code = 0;
};

/// The end in words: "exited with code 3", "ended by signal 11", "ended by exception 0xC0000005".
std::string DescribeChildEnd(const TChildEnd& AEnd);

/// A child process and the parent's end of its channel, a byte stream in both directions. The
/// child is killed and reaped, if still running, when the object goes.
class TChildProcess {
 public:
  /// Receives what the child writes to its standard output and error, in pieces as they come; it
  /// runs on the thread that sends, receives or waits.
  using TOutputSink = std::function<void(std::string_view AText)>;
  /// What Receive found.
  enum class TReceived { Data, Closed, TimedOut };

  /// Starts AProgram (a full path) with AArguments, followed by the channel's own two; raises
  /// EChildProcessError when it cannot be started.
  TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArguments,
                TOutputSink AOutput);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  /// Sets where the child's output goes from now on: for a child started ahead of its use.
  void SetOutput(TOutputSink AOutput);
  /// Writes all of ABytes to the channel; false when the child has closed it or ADeadline passed.
  bool Send(std::string_view ABytes, TDeadline ADeadline);
  /// Appends what the channel holds, at least one byte, to AInto; Closed when the child has
  /// closed it (or ended), TimedOut when nothing came before ADeadline.
  TReceived Receive(std::string& AInto, TDeadline ADeadline);
  /// Ends the child at once (with every process of its group on POSIX); safe from any thread
  /// while the object lives, and harmless after the child ended.
  void Kill() noexcept;
  /// Waits for the child to end, reaps it and passes on its last output; nothing when it still
  /// runs at ADeadline.
  std::optional<TChildEnd> Wait(TDeadline ADeadline);
  /// The child's process id.
  int64_t Id() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

/// A child's end of the channel that its parent handed over in its arguments.
class TParentChannel {
 public:
  /// Takes the channel from the program's last two arguments (as TChildProcess passed them) and
  /// ties the life of the process, and of every process it starts, to the parent's; raises
  /// EChildProcessError when the arguments hold no channel or the parent has already gone.
  explicit TParentChannel(const std::vector<std::string>& AArguments);
  ~TParentChannel();
  TParentChannel(const TParentChannel&) = delete;
  TParentChannel& operator=(const TParentChannel&) = delete;

  /// Reads exactly ASize bytes; false when the channel ends first.
  bool Read(char* AData, size_t ASize);
  /// Writes all of ABytes; false when the parent has closed the channel.
  bool Write(std::string_view ABytes);
  /// The arguments between the program's name and the channel's own.
  const std::vector<std::string>& Arguments() const { return FArguments; }

 private:
  struct TWatch;  // what ends the process when the parent goes, where the system needs one

  std::intptr_t FHandle = -1;
  std::vector<std::string> FArguments;
  std::unique_ptr<TWatch> FWatch;
};

/// Makes this process the one that the orphans of its children fall to (a process that a child
/// started and whose own parent ended): each time a child ends, they are ended and reaped with it,
/// as is whatever is left of the child's process group. For the service, whose children run code
/// that cannot be trusted. Does nothing where a job object does this already (Windows).
void AdoptOrphans();

/// Ends every process that this one started, and what those started, and waits until they have
/// gone; for a child about to end. Does nothing where the parent's job object ends them (Windows).
void EndChildren() noexcept;

/// Makes a fault in this process (an access violation, an abort) end it at once with its code:
/// no error dialog waits for a user and no core file is written. For programs that run code
/// that cannot be trusted.
void EndAtOnceOnFault() noexcept;

}  // namespace fb
