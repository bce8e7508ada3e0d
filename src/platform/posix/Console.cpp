#include "platform/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace fb {

namespace {

// The signal handler may only write to a descriptor, so a stop signal reaches the reading thread
// through this pipe. It is the one piece of process-wide state the console needs.
int StopPipe[2] = {-1, -1};
struct sigaction OldInt;
struct sigaction OldTerm;

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(StopPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TConsole::TConsole() {
  if (::pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    StopPipe[0] = StopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &OldInt);
  ::sigaction(SIGTERM, &action, &OldTerm);
  // A console reader that has gone away must not kill the service through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

TConsole::~TConsole() {
  ::sigaction(SIGINT, &OldInt, nullptr);
  ::sigaction(SIGTERM, &OldTerm, nullptr);
  for (int& fd : StopPipe) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

bool TConsole::StopSeen() const {
  return false;
}

bool TConsole::ReadInput() {
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
    if (::poll(fds, StopPipe[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (fds[1].revents & POLLIN)
      return false;
    char chunk[4096];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0) {
      FEnded = true;
      return true;
    }
    FBuffer.append(chunk, static_cast<size_t>(count));
    return true;
  }
}

void TConsole::Write(std::string_view AText) {
  while (!AText.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, AText.data(), AText.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return;  // nobody reads the console any more
    AText.remove_prefix(static_cast<size_t>(count));
  }
}

void TConsole::WaitForStopSignal() {
  pollfd fd = {StopPipe[0], POLLIN, 0};
  while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace fb
