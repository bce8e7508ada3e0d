// Child processes on a POSIX system, started as shell scripts: how they end, their channel, their
// output, what they inherit, and a kill that reaches what they started, as does their end.

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace fb {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

TDeadline In(std::chrono::milliseconds ATime) {
  return TClock::now() + ATime;
}

/// A shell running AScript; the channel's arguments come last: "$0" is its descriptor and "$1" the
/// parent's process id.
class TScript {
 public:
  explicit TScript(const std::string& AScript)
      : FProcess("/bin/sh", {"-c", AScript}, [this](std::string_view AText) { FOutput += AText; }) {
  }
  TChildProcess& Process() { return FProcess; }
  const std::string& Output() const { return FOutput; }
  /// Waits for the end, which must come within 10 s.
  TChildEnd End() {
    const auto end = FProcess.Wait(In(10s));
    EXPECT_TRUE(end.has_value());
    return end.value_or(TChildEnd{true, 0});
  }

 private:
  std::string FOutput;
  TChildProcess FProcess;
};

TEST(ChildProcess, EndsAreDescribedAsTheyHappened) {
  const struct {
    const char* Script;
    TChildEnd End;
    const char* Description;
  } cases[] = {
      {"exit 0", {false, 0}, "exited with code 0"},
      {"exit 3", {false, 3}, "exited with code 3"},
      {"kill -SEGV $$", {true, 11}, "ended by signal 11"},
      {"kill -ABRT $$", {true, 6}, "ended by signal 6"},
      // The service ignores SIGPIPE; its children start with every signal at its default.
      {"kill -PIPE $$", {true, 13}, "ended by signal 13"},
  };
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    TScript script(c.Script);
    const TChildEnd end = script.End();
    EXPECT_EQ(end.Abnormal, c.End.Abnormal);
    EXPECT_EQ(end.Code, c.End.Code);
    EXPECT_EQ(DescribeChildEnd(end), c.Description);
  }
  ::signal(SIGPIPE, previous);
}

TEST(ChildProcess, TheChannelCarriesBytesBothWays) {
  TScript script(R"(test "$1" = "$PPID" || exit 9
                    read -r line <&"$0"; printf '%s|%s' "$line" "$0" >&"$0")");
  ASSERT_TRUE(script.Process().Send("hello\n", In(5s)));
  std::string received;
  while (received.size() < 7) {
    ASSERT_EQ(script.Process().Receive(received, In(10s)), TChildProcess::TReceived::Data);
  }
  EXPECT_EQ(received, "hello|3");
  // The child's end closes as it ends.
  EXPECT_EQ(script.Process().Receive(received, In(10s)), TChildProcess::TReceived::Closed);
  EXPECT_EQ(DescribeChildEnd(script.End()), "exited with code 0");
}

TEST(ChildProcess, OutputAndErrorReachTheSinkAndInputIsEmpty) {
  TScript script("cat; echo out; echo err >&2; printf 'no line end'");
  script.End();
  EXPECT_EQ(script.Output(), "out\nerr\nno line end");
}

TEST(ChildProcess, AReceiveGivesUpAtItsDeadlineAndAKillEndsTheChild) {
  TScript script("sleep 30");
  std::string received;
  const auto start = TClock::now();
  EXPECT_EQ(script.Process().Receive(received, In(200ms)), TChildProcess::TReceived::TimedOut);
  EXPECT_GE(TClock::now() - start, 200ms);
  EXPECT_FALSE(script.Process().Wait(In(0ms)).has_value());
  script.Process().Kill();
  EXPECT_EQ(DescribeChildEnd(script.End()), "ended by signal 9");
  script.Process().Kill();  // after the end: harmless
}

// True when APid ends within AWait. It is no child of this process and is reaped elsewhere: gone,
// or a zombie that runs no program any more.
bool EndsWithin(pid_t APid, std::chrono::milliseconds AWait) {
  const auto deadline = In(AWait);
  const std::string program = "/proc/" + std::to_string(APid) + "/exe";
  for (;;) {
    if (::kill(APid, 0) != 0 || ::access(program.c_str(), F_OK) != 0)
      return true;
    if (TClock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ChildProcess, AKillReachesWhatTheChildStarted) {
  TScript script("sleep 30 & echo $!; wait");
  std::string pid;
  while (pid.find('\n') == std::string::npos) {
    std::string nothing;
    ASSERT_EQ(script.Process().Receive(nothing, In(100ms)), TChildProcess::TReceived::TimedOut);
    pid = script.Output();
  }
  const pid_t grandchild = std::stoi(pid);
  ASSERT_EQ(::kill(grandchild, 0), 0);
  script.Process().Kill();
  script.End();
  EXPECT_TRUE(EndsWithin(grandchild, 5s));
}

TEST(ChildProcess, WhatTheChildLeftInItsGroupEndsWithIt) {
  // The shell ends at once and leaves the sleeper behind, in its group.
  TScript script("sleep 30 & echo $!");
  EXPECT_EQ(DescribeChildEnd(script.End()), "exited with code 0");
  const std::string pid = script.Output();
  ASSERT_NE(pid.find('\n'), std::string::npos) << pid;
  EXPECT_TRUE(EndsWithin(std::stoi(pid), 5s));
}

TEST(ChildProcess, InheritsNoDescriptorButItsOwnFour) {
  // Open without close-on-exec, as a careless library or an older call would leave them, and
  // above the child's own four.
  const int openedFile = ::open("/dev/null", O_RDONLY);
  const int openedSocket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int file = ::fcntl(openedFile, F_DUPFD, 50);
  const int socket = ::fcntl(openedSocket, F_DUPFD, 60);
  ::close(openedFile);
  ::close(openedSocket);
  ASSERT_GE(file, 50);
  ASSERT_GE(socket, 60);
  TScript script("for fd in 0 1 2 3 " + std::to_string(file) + " " + std::to_string(socket) +
                 "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; echo");
  script.End();
  EXPECT_EQ(script.Output(), "0 1 2 3 \n");
  ::close(file);
  ::close(socket);
}

TEST(ChildProcess, AProgramThatCannotStartRaises) {
  try {
    TChildProcess child("/no/such/program", {}, nullptr);
    ADD_FAILURE() << "started";
  } catch (const EChildProcessError& AError) {
    EXPECT_EQ(std::string(AError.what()),
              "Could not start /no/such/program: No such file or directory");
  }
}

TEST(ParentChannel, IsTakenFromTheArguments) {
  const std::vector<std::vector<std::string>> refused = {
      {"host"},
      {"host", "x", std::to_string(::getppid())},
      {"host", "3"},
      {"host", "3", "parent"},
      // A parent that is not this process's: it has gone, and the process was handed to another.
      {"host", "3", "1"},
  };
  for (const auto& arguments : refused) {
    EXPECT_THROW(TParentChannel channel(arguments), EChildProcessError) << arguments.size();
  }
}

}  // namespace
}  // namespace fb
