#include "platform/ChildProcess.h"

#include "platform/IntConv.h"
#include "platform/SysError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

extern char** environ;

namespace fb {

namespace {

// The child finds its channel on this descriptor; 0, 1 and 2 are its standard ones.
constexpr int kChildChannel = 3;
// The child's ends wait above the descriptors they are moved to, so that no move overwrites one
// that is still to be moved.
constexpr int kAboveStandard = 10;

// A descriptor closed when the object goes.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int AFd) : FFd(AFd) {}
  TFd(TFd&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
  TFd& operator=(TFd&& AOther) noexcept {
    if (this != &AOther) {
      Close();
      FFd = std::exchange(AOther.FFd, -1);
    }
    return *this;
  }
  ~TFd() { Close(); }
  int Get() const { return FFd; }
  void Close() noexcept {
    if (FFd >= 0)
      ::close(std::exchange(FFd, -1));
  }

 private:
  int FFd = -1;
};

[[noreturn]] void RaiseSystemError(const std::string& AWhat) {
  throw EChildProcessError(AWhat + ": " + SysErrorMessage(errno));
}

TFd Checked(int AFd, const char* AWhat) {
  if (AFd < 0)
    RaiseSystemError(AWhat);
  return TFd(AFd);
}

// Milliseconds until ADeadline for poll, rounded up so that a wait never ends early.
int PollTimeout(TDeadline ADeadline) {
  const auto left = ADeadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 60 * 60 * 1000));
}

// A descriptor that shows when a process has ended; -1 where the system has none.
int OpenProcessFd(pid_t APid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0));
#else
  return -1;
#endif
}

}  // namespace

std::string DescribeChildEnd(const TChildEnd& AEnd) {
  if (AEnd.Abnormal)
    return "ended by signal " + std::to_string(AEnd.Code);
  return "exited with code " + std::to_string(AEnd.Code);
}

struct TChildProcess::TImpl {
  TOutputSink Output;
  TFd Channel;
  TFd OutputPipe;
  TFd ProcessFd;
  pid_t Pid = -1;
  // Guards Reaped: a process id is signalled only before it is reaped, never after it could be
  // reused.
  std::mutex Lock;
  bool Reaped = false;

  // Reads what the output pipe holds and passes it on; closes the pipe at its end.
  void PassOnOutput() {
    std::array<char, 4096> chunk;
    const ssize_t count = ::read(OutputPipe.Get(), chunk.data(), chunk.size());
    if (count > 0) {
      if (Output)
        Output(std::string_view(chunk.data(), static_cast<size_t>(count)));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      OutputPipe.Close();
    }
  }

  // Waits until AFd is ready for AEvents (or has hung up), passing on output meanwhile; false at
  // the deadline.
  bool WaitFor(int AFd, short AEvents, TDeadline ADeadline) {
    for (;;) {
      std::array<pollfd, 2> fds = {pollfd{AFd, AEvents, 0}, pollfd{OutputPipe.Get(), POLLIN, 0}};
      const nfds_t count = OutputPipe.Get() >= 0 ? 2 : 1;
      const int ready = ::poll(fds.data(), count, PollTimeout(ADeadline));
      if (ready < 0 && errno != EINTR)
        return true;  // the call that follows reports the error
      if (count == 2 && fds[1].revents != 0)
        PassOnOutput();
      if (fds[0].revents != 0)
        return true;
      if (ready == 0 && std::chrono::steady_clock::now() >= ADeadline)
        return false;
    }
  }

  std::optional<TChildEnd> Reap(int AOptions) {
    int status = 0;
    pid_t ended = 0;
    {
      const std::lock_guard lock(Lock);
      if (Reaped)
        return std::nullopt;
      do {
        ended = ::waitpid(Pid, &status, AOptions);
      } while (ended < 0 && errno == EINTR);
      if (ended == 0)
        return std::nullopt;
      Reaped = true;
    }
    if (ended < 0)
      return TChildEnd{false, 0};
    if (WIFSIGNALED(status))
      return TChildEnd{true, static_cast<uint32_t>(WTERMSIG(status))};
    return TChildEnd{false, static_cast<uint32_t>(WEXITSTATUS(status))};
  }
};

TChildProcess::TChildProcess(const std::string& AProgram,
                             const std::vector<std::string>& AArguments, TOutputSink AOutput)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Output = std::move(AOutput);
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
    RaiseSystemError("Could not create the channel to " + AProgram);
  FImpl->Channel = TFd(channel[0]);
  TFd childChannel(channel[1]);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0)
    RaiseSystemError("Could not create the output pipe of " + AProgram);
  FImpl->OutputPipe = TFd(output[0]);
  TFd childOutput(output[1]);
  const TFd nothing =
      Checked(::open("/dev/null", O_RDONLY | O_CLOEXEC), "Could not open /dev/null");
  const TFd channelAbove = Checked(::fcntl(childChannel.Get(), F_DUPFD_CLOEXEC, kAboveStandard),
                                   "Could not move the channel");
  const TFd outputAbove = Checked(::fcntl(childOutput.Get(), F_DUPFD_CLOEXEC, kAboveStandard),
                                  "Could not move the output pipe");
  const TFd nothingAbove =
      Checked(::fcntl(nothing.Get(), F_DUPFD_CLOEXEC, kAboveStandard), "Could not move /dev/null");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, nothingAbove.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputAbove.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputAbove.Get(), STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channelAbove.Get(), kChildChannel);
  // Whatever the service has open, close-on-exec or not, stays behind.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildChannel + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The service ignores SIGPIPE and catches SIGINT and SIGTERM; the child starts from defaults.
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own: a kill reaches whatever the child starts, and a Ctrl+C at the terminal
  // reaches only the service, which ends its children itself.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> arguments = {AProgram};
  arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
  arguments.push_back(std::to_string(kChildChannel));
  arguments.push_back(std::to_string(::getpid()));
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, AProgram.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    throw EChildProcessError("Could not start " + AProgram + ": " + SysErrorMessage(error));
  FImpl->Pid = pid;
  FImpl->ProcessFd = TFd(OpenProcessFd(pid));
  ::fcntl(FImpl->Channel.Get(), F_SETFL, O_NONBLOCK);
  ::fcntl(FImpl->OutputPipe.Get(), F_SETFL, O_NONBLOCK);
}

TChildProcess::~TChildProcess() {
  if (!FImpl->Reaped) {
    Kill();
    FImpl->Reap(0);
  }
}

bool TChildProcess::Send(std::string_view ABytes, TDeadline ADeadline) {
  while (!ABytes.empty()) {
    // MSG_NOSIGNAL: a child that has gone must not end the service through SIGPIPE.
    const ssize_t count = ::send(FImpl->Channel.Get(), ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
    if (count > 0) {
      ABytes.remove_prefix(static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 && errno != EAGAIN)
      return false;
    if (!FImpl->WaitFor(FImpl->Channel.Get(), POLLOUT, ADeadline))
      return false;
  }
  return true;
}

TChildProcess::TReceived TChildProcess::Receive(std::string& AInto, TDeadline ADeadline) {
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    const ssize_t count = ::recv(FImpl->Channel.Get(), chunk.data(), chunk.size(), 0);
    if (count > 0) {
      AInto.append(chunk.data(), static_cast<size_t>(count));
      return TReceived::Data;
    }
    if (count == 0)
      return TReceived::Closed;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN)
      return TReceived::Closed;
    if (!FImpl->WaitFor(FImpl->Channel.Get(), POLLIN, ADeadline))
      return TReceived::TimedOut;
  }
}

void TChildProcess::Kill() noexcept {
  const std::lock_guard lock(FImpl->Lock);
  if (FImpl->Reaped || FImpl->Pid <= 0)
    return;
  ::kill(-FImpl->Pid, SIGKILL);
  ::kill(FImpl->Pid, SIGKILL);  // in case it left its group
}

std::optional<TChildEnd> TChildProcess::Wait(TDeadline ADeadline) {
  for (;;) {
    if (auto end = FImpl->Reap(WNOHANG)) {
      while (FImpl->OutputPipe.Get() >= 0) {
        // Only what is there already: a process the child started may hold the pipe open.
        pollfd fd{FImpl->OutputPipe.Get(), POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
          break;
        FImpl->PassOnOutput();
      }
      return end;
    }
    if (FImpl->Reaped)
      return std::nullopt;
    if (std::chrono::steady_clock::now() >= ADeadline)
      return std::nullopt;
    if (FImpl->ProcessFd.Get() >= 0) {
      FImpl->WaitFor(FImpl->ProcessFd.Get(), POLLIN, ADeadline);
    } else {
      // Without a process descriptor: look again a moment later.
      FImpl->WaitFor(
          -1, 0,
          std::min(ADeadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
    }
  }
}

void TChildProcess::SetOutput(TOutputSink AOutput) {
  FImpl->Output = std::move(AOutput);
}

int64_t TChildProcess::Id() const {
  return FImpl->Pid;
}

TParentChannel::TParentChannel(const std::vector<std::string>& AArguments) {
  int32_t channel = -1;
  int32_t parent = 0;
  const size_t count = AArguments.size();
  if (count < 3 || !TryStrToInt(AArguments[count - 2], channel) ||
      !TryStrToInt(AArguments[count - 1], parent) || channel < 0) {
    throw EChildProcessError("No channel to a parent in the arguments");
  }
  // Killed with its parent, even one killed outright. The parent may have gone before this
  // took effect; the process is then a child of another.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent)
    throw EChildProcessError("The parent has gone");
  FHandle = channel;
  FArguments.assign(AArguments.begin() + 1, AArguments.end() - 2);
}

TParentChannel::~TParentChannel() {
  if (FHandle >= 0)
    ::close(static_cast<int>(FHandle));
}

bool TParentChannel::Read(char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t count = ::read(static_cast<int>(FHandle), AData, ASize);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    AData += count;
    ASize -= static_cast<size_t>(count);
  }
  return true;
}

bool TParentChannel::Write(std::string_view ABytes) {
  while (!ABytes.empty()) {
    const ssize_t count =
        ::send(static_cast<int>(FHandle), ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    ABytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

void EndAtOnceOnFault() noexcept {
  // The signal ends the process as it is; a core file would only fill the service's folder.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace fb
