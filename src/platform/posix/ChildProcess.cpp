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

#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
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

// The process ids in the "children" files of this process's threads: its children, living or
// ended and not yet reaped.
std::vector<pid_t> ListedChildren(bool& AListed) {
  std::vector<pid_t> children;
  AListed = false;
  DIR* const tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr)
    return children;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.')
      continue;
    std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/children");
    if (!file)
      continue;
    AListed = true;
    for (pid_t child; file >> child;)
      children.push_back(child);
  }
  ::closedir(tasks);
  return children;
}

// The same, found by the parent's id in every process's "stat" file: for a system without the
// "children" files.
std::vector<pid_t> ScannedChildren() {
  std::vector<pid_t> children;
  DIR* const processes = ::opendir("/proc");
  if (processes == nullptr)
    return children;
  const pid_t self = ::getpid();
  while (const dirent* process = ::readdir(processes)) {
    pid_t pid = 0;
    if (!TryStrToInt(process->d_name, pid) || pid <= 0)
      continue;
    std::ifstream file(std::string("/proc/") + process->d_name + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold anything, the last ")" ends it.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == self)
      children.push_back(pid);
  }
  ::closedir(processes);
  return children;
}

// The children of this process, whoever started them: its own and the orphans it adopted.
std::vector<pid_t> ChildrenOfThisProcess() {
  bool listed = false;
  std::vector<pid_t> children = ListedChildren(listed);
  return listed ? children : ScannedChildren();
}

// Waits for a child that has been sent SIGKILL, and reaps it; one reaped elsewhere, or by the
// system (SIGCHLD ignored), is no error.
void ReapKilled(pid_t APid) noexcept {
  while (::waitpid(APid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The children this process started itself, and whether it adopts orphans. Orphans are the
// children of no entry here: processes that a child started and that fell to this process when
// their parent ended.
class TChildren {
 public:
  // Held while a child is started and listed, so that no orphan hunt takes it for an orphan.
  std::mutex& Lock() { return FLock; }
  // Lists a child started under Lock.
  void Add(pid_t APid) { FKnown.insert(APid); }

  void Adopt() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
      throw EChildProcessError("Could not adopt orphans: " + SysErrorMessage(errno));
    FAdopting.store(true);
  }

  // AChild has been reaped; its group (AChild's id) has been killed. Ends and reaps the orphans
  // until the group has gone and none is left, for a moment at most.
  void Reaped(pid_t AChild) noexcept {
    try {
      const std::lock_guard lock(FLock);
      FKnown.erase(AChild);
      if (!FAdopting.load())
        return;
      // The group's last members fall to this process as their parents die; those that left the
      // group (a new session) only once every ancestor up to the child has died.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (;;) {
        const bool groupLeft = ::kill(-AChild, 0) == 0;
        size_t ended = 0;
        for (const pid_t child : ChildrenOfThisProcess()) {
          if (FKnown.contains(child))
            continue;
          ::kill(child, SIGKILL);
          ReapKilled(child);
          ++ended;
        }
        if ((!groupLeft && ended == 0) || std::chrono::steady_clock::now() >= deadline)
          return;
        if (ended == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (...) {
      // No memory for the list: the orphans are ended after the next child.
    }
  }

 private:
  std::mutex FLock;
  std::set<pid_t> FKnown;
  std::atomic<bool> FAdopting{false};
};

// Never destroyed: objects that end after it as the process ends (a printer host kept ready, held
// by a static of its own) still reap their children through it.
TChildren& Children() {
  union TNeverDestroyed {
    TNeverDestroyed() : Value() {}
    ~TNeverDestroyed() {}
    TChildren Value;
  };
  static TNeverDestroyed children;
  return children.Value;
}

}  // namespace

void AdoptOrphans() {
  Children().Adopt();
}

void EndChildren() noexcept {
  // Most libraries start nothing: then /proc is not read, whose entries the parent would have to
  // drop as it reaps this process.
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
    return;
  try {
    // Each round ends the children there are; their own children fall to this process (a
    // subreaper) as they die, and are ended in the next round.
    for (auto children = ChildrenOfThisProcess(); !children.empty();
         children = ChildrenOfThisProcess()) {
      for (const pid_t child : children)
        ::kill(child, SIGKILL);
      for (const pid_t child : children)
        ReapKilled(child);
    }
  } catch (...) {
    // No memory for the list: the process's end leaves the rest to its parent.
  }
}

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
  // The child has ended (seen on its process descriptor), whoever still holds its channel.
  bool Exited = false;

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

  // Waits until AFd is ready for AEvents (or has hung up), or the child has ended, passing on
  // output meanwhile; false at the deadline.
  bool WaitFor(int AFd, short AEvents, TDeadline ADeadline) {
    for (;;) {
      std::array<pollfd, 3> fds = {pollfd{AFd, AEvents, 0}, pollfd{-1, 0, 0}, pollfd{-1, 0, 0}};
      nfds_t count = 1;
      const nfds_t output = OutputPipe.Get() >= 0 ? count++ : 0;
      if (output != 0)
        fds[output] = pollfd{OutputPipe.Get(), POLLIN, 0};
      // A process that the child started holds the child's ends of the channel and the pipe as
      // long as it lives: the child's own end shows only on its process descriptor.
      const nfds_t process = ProcessFd.Get() >= 0 && ProcessFd.Get() != AFd ? count++ : 0;
      if (process != 0)
        fds[process] = pollfd{ProcessFd.Get(), POLLIN, 0};
      const int ready = ::poll(fds.data(), count, PollTimeout(ADeadline));
      if (ready < 0 && errno != EINTR)
        return true;  // the call that follows reports the error
      if (output != 0 && fds[output].revents != 0)
        PassOnOutput();
      if (process != 0 && fds[process].revents != 0)
        Exited = true;
      if (fds[0].revents != 0 || Exited)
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
      siginfo_t info{};
      int waited = 0;
      do {
        waited = ::waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOWAIT | AOptions);
      } while (waited < 0 && errno == EINTR);
      if (waited == 0 && info.si_pid == 0)
        return std::nullopt;
      // While the ended child is not reaped its id cannot be reused, so the group of that id is
      // still the child's: what the child started in it ends with it.
      if (waited == 0)
        ::kill(-Pid, SIGKILL);
      do {
        ended = ::waitpid(Pid, &status, 0);
      } while (ended < 0 && errno == EINTR);
      Reaped = true;
    }
    Children().Reaped(Pid);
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
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int error = 0;
  {
    const std::lock_guard lock(Children().Lock());
    error = ::posix_spawn(&pid, AProgram.c_str(), &actions, &attributes, argv.data(), environ);
    if (error == 0)
      Children().Add(pid);
  }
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
    if ((count < 0 && errno != EAGAIN) || FImpl->Exited)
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
    if (errno != EAGAIN || FImpl->Exited)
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

// Ends the process, and what it started, when the parent's end of the channel closes: the parent
// has gone, even one killed outright, or has given up on this process. A thread of its own, since
// the library may hold the main thread for as long as it likes.
struct TParentChannel::TWatch {
  explicit TWatch(int AChannel) : FChannel(AChannel) {
    FThread = std::thread([this] { Watch(); });
  }
  // Wakes the watch through the channel itself, which ends with this process anyway: the process
  // keeps no descriptor of its own beyond the channel, for a library to inherit.
  ~TWatch() {
    FEnding.store(true);
    ::shutdown(FChannel, SHUT_RD);
    FThread.join();
  }
  TWatch(const TWatch&) = delete;
  TWatch& operator=(const TWatch&) = delete;

 private:
  void Watch() {
    for (;;) {
      pollfd channel{FChannel, POLLRDHUP, 0};
      if (::poll(&channel, 1, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (FEnding.load())
        return;
      if (channel.revents != 0) {
        EndChildren();
        ::_exit(1);
      }
    }
  }

  const int FChannel;
  std::atomic<bool> FEnding{false};
  std::thread FThread;
};

TParentChannel::TParentChannel(const std::vector<std::string>& AArguments) {
  int32_t channel = -1;
  int32_t parent = 0;
  const size_t count = AArguments.size();
  if (count < 3 || !TryStrToInt(AArguments[count - 2], channel) ||
      !TryStrToInt(AArguments[count - 1], parent) || channel < 0) {
    throw EChildProcessError("No channel to a parent in the arguments");
  }
  // What this process starts and leaves behind falls to it, not to a process further up, so that
  // it can end it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (::getppid() != parent)
    throw EChildProcessError("The parent has gone");
  FHandle = channel;
  FArguments.assign(AArguments.begin() + 1, AArguments.end() - 2);
  FWatch = std::make_unique<TWatch>(channel);
}

TParentChannel::~TParentChannel() {
  FWatch.reset();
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
