/*
 * Runs a private copy of the program as a child process and talks to it through pipes. The
 * constructor copies the program and the printer host into the object's temporary folder. Start
 * forks the child with standard input and output on pipes. Send and CloseInput feed it, while
 * ReadAvailable gathers its output into FOutput for WaitForOutput and Wait. The destructor kills
 * and reaps a child still running, and ProcessesRunning finds processes by the file they run,
 * through /proc.
 */
#include "support/TestProcess.h"

#include "support/TestPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fb::test {

namespace fs = std::filesystem;

std::vector<pid_t> ProcessesRunning(const std::string& AExecutable) {
  std::vector<pid_t> found;
  std::error_code error;
  // The /proc/<pid>/exe link holds a resolved path, so the wanted path is resolved the same way
  // before comparing.
  const fs::path wanted = fs::weakly_canonical(AExecutable, error);
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only the numeric names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code gone;
    // A process that ended meanwhile, or a zombie whose exe link cannot be read, sets gone and is
    // skipped.
    if (fs::read_symlink(it->path() / "exe", gone) == wanted && !gone)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TServerProcess::TServerProcess() {
  // copy_file throws on failure, so a missing build fails the constructor.
  fs::copy_file(test::ExecutablePath(), ExecutablePath());
  fs::copy_file(test::PrinterHostPath(), HostPath());
}

TServerProcess::~TServerProcess() {
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FInput >= 0)
    ::close(FInput);
  if (FOutputFd >= 0)
    ::close(FOutputFd);
}

std::string TServerProcess::ExecutablePath() const {
  return FDir / "fiscal-bridge";
}
std::string TServerProcess::HostPath() const {
  return FDir / "fiscal-printer-host";
}

void TServerProcess::WriteSettings(std::string_view AIniText) const {
  WriteTextFile(FDir / "fiscal-bridge.ini", AIniText);
}

void TServerProcess::Start(const std::vector<std::string>& AArguments,
                           const TEnvironment& AEnvironment) {
  int input[2];
  int output[2];
  // O_CLOEXEC keeps these descriptors out of the program after execv; the copies that dup2 makes
  // as standard streams do not carry the flag and stay open.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // -1 leaves the child writing standard error to the test's own.
  int error = -1;
  if (FErrorDir) {
    error = ::open((*FErrorDir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error < 0)
      throw std::runtime_error("cannot open the standard error file");
  }
  std::vector<std::string> argv = {ExecutablePath()};
  argv.insert(argv.end(), AArguments.begin(), AArguments.end());
  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  // In the child, a failure before or in execv ends it through _exit with 127, so no test code or
  // exit handlers run a second time.
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    if (error >= 0)
      ::dup2(error, STDERR_FILENO);
    if (::chdir(Folder().c_str()) != 0)
      ::_exit(127);
    // Each pair adds to, or replaces, a variable of the test's environment that the child
    // inherited.
    for (const auto& [name, value] : AEnvironment)
      ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& arg : argv)
      args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (error >= 0)
    ::close(error);
  // With the child's ends closed in the parent, a read of the output sees end of file once the
  // child and its holders have gone.
  FPid = pid;
  FInput = input[1];
  FOutputFd = output[0];
}

void TServerProcess::CaptureStandardError() {
  if (!FErrorDir)
    FErrorDir = std::make_unique<TTempDir>();
}

std::string TServerProcess::StandardError() const {
  return FErrorDir ? ReadTextFile(*FErrorDir / "stderr") : std::string();
}

void TServerProcess::Send(std::string_view AText) {
  // A program that has ended has closed its input: the write then fails with EPIPE, and the
  // SIGPIPE it raises, held back meanwhile, is taken here instead of ending the test program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  while (!AText.empty()) {
    const ssize_t count = ::write(FInput, AText.data(), AText.size());
    if (count < 0 && errno == EINTR)
      continue;
    // A zero timeout takes the pending SIGPIPE at once, so it is not delivered when the mask is
    // restored.
    if (count < 0 && errno == EPIPE) {
      const timespec now{};
      sigtimedwait(&pipeSignal, nullptr, &now);
    }
    // Any other failure, or a write of zero bytes, stops sending, and the rest of AText is
    // dropped.
    if (count <= 0)
      break;
    AText.remove_prefix(static_cast<size_t>(count));
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void TServerProcess::CloseInput() {
  if (FInput >= 0)
    ::close(FInput);
  // With -1 stored, a second call does nothing; closing the only write end gives the program end
  // of file on its input.
  FInput = -1;
}

void TServerProcess::ReadAvailable(int ATimeoutMs) {
  if (FOutputFd < 0)
    return;
  pollfd fd = {FOutputFd, POLLIN, 0};
  // On a timeout or a poll error the call returns with nothing read; at most one 4096-byte chunk
  // is read per call.
  if (::poll(&fd, 1, ATimeoutMs) <= 0)
    return;
  char chunk[4096];
  const ssize_t count = ::read(FOutputFd, chunk, sizeof chunk);
  // Zero bytes is end of file, so the descriptor is closed and -1 stops later reads.
  if (count > 0) {
    FOutput.append(chunk, static_cast<size_t>(count));
  } else if (count == 0) {
    ::close(FOutputFd);
    FOutputFd = -1;
  }
}

bool TServerProcess::WaitForOutput(std::string_view AText, size_t AFrom,
                                   std::chrono::milliseconds AWait) {
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  // Starting the search at AFrom lets a test wait for text after what it has already seen: it
  // takes AFrom = Output().size() before a Send.
  while (FOutput.find(AText, AFrom) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the output has ended, the text can no longer come.
    if (left.count() <= 0 || FOutputFd < 0)
      return false;
    ReadAvailable(static_cast<int>(left.count()));
  }
  return true;
}

int TServerProcess::Wait(std::chrono::milliseconds AWait) {
  if (FPid <= 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  for (;;) {
    // Reading while waiting keeps a full pipe from blocking the program's writes, which could keep
    // it from ending.
    ReadAvailable(10);
    int status = 0;
    const pid_t done = ::waitpid(FPid, &status, WNOHANG);
    if (done == FPid) {
      FPid = -1;
      // After the exit, output is drained until end of file, so Output() holds everything that was
      // written.
      while (FOutputFd >= 0)
        ReadAvailable(100);
      // A death by a signal gives -1, the same as a timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
  }
}

void TServerProcess::Signal(int ASignal) const {
  // Once Wait has reaped the child, FPid is -1, so no signal goes to a reused process ID.
  if (FPid > 0)
    ::kill(FPid, ASignal);
}

}  // namespace fb::test
