#include "platform/StreamSocket.h"

#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace fb {

namespace {

boost::system::error_code LastError() {
  return {errno, boost::system::system_category()};
}

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Waits until the socket is ready for AEvents (or has failed or hung up: the next call tells),
// or until ADeadline; false with AError set when it is not ready in time.
bool WaitReady(int AHandle, short AEvents, TStreamSocket::TDeadline ADeadline,
               boost::system::error_code& AError) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      AError = asio::error::timed_out;
      return false;
    }
    pollfd entry{AHandle, AEvents, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR) {
      AError = LastError();
      return false;
    }
  }
}

// Makes a non-blocking call until it goes through: ACall makes it and gives true when it did
// (false with errno set); while the socket is not ready, waits for AEvents until ADeadline. False
// with AError set when the call failed or the socket was not ready in time.
template <class TCall>
bool CallWhenReady(int AHandle, short AEvents, TStreamSocket::TDeadline ADeadline,
                   boost::system::error_code& AError, TCall ACall) {
  for (;;) {
    if (ACall())
      return true;
    if (errno == EINTR)
      continue;
    if (!WouldBlock()) {
      AError = LastError();
      return false;
    }
    if (!WaitReady(AHandle, AEvents, ADeadline, AError))
      return false;
  }
}

}  // namespace

size_t TStreamSocket::ReadSome(void* AData, size_t ASize, TDeadline ADeadline,
                               boost::system::error_code& AError) noexcept {
  AError = {};
  if (ASize == 0)
    return 0;
  ssize_t count = 0;
  bool yielded = false;
  if (!CallWhenReady(FHandle, POLLIN, ADeadline, AError, [&] {
        count = ::recv(FHandle, AData, ASize, 0);
        // The first request on a connection most often arrives just after the accept, while the
        // peer's thread is still on its way to send it: a turn for it costs less than sleeping
        // in poll and being woken.
        if (count < 0 && WouldBlock() && !yielded) {
          yielded = true;
          sched_yield();
          count = ::recv(FHandle, AData, ASize, 0);
        }
        return count >= 0;
      })) {
    return 0;
  }
  if (count == 0)
    AError = asio::error::eof;
  return static_cast<size_t>(count);
}

size_t TStreamSocket::WriteSome(const TConstBuffer* ABuffers, size_t ACount, TDeadline ADeadline,
                                boost::system::error_code& AError) noexcept {
  AError = {};
  std::array<iovec, 16> pieces{};
  size_t used = 0;
  for (size_t i = 0; i < ACount && used < pieces.size(); ++i) {
    if (ABuffers[i].Size > 0)
      pieces[used++] = iovec{const_cast<void*>(ABuffers[i].Data), ABuffers[i].Size};
  }
  if (used == 0)
    return 0;
  msghdr message{};
  message.msg_iov = pieces.data();
  message.msg_iovlen = used;
  ssize_t count = 0;
  if (!CallWhenReady(FHandle, POLLOUT, ADeadline, AError, [&] {
        // A peer that has gone must not end the process with SIGPIPE.
        count = ::sendmsg(FHandle, &message, MSG_NOSIGNAL);
        return count >= 0;
      })) {
    return 0;
  }
  return static_cast<size_t>(count);
}

size_t TStreamSocket::Available(boost::system::error_code& AError) const noexcept {
  int count = 0;
  if (::ioctl(FHandle, FIONREAD, &count) < 0) {
    AError = LastError();
    return 0;
  }
  AError = {};
  return static_cast<size_t>(count);
}

void TStreamSocket::ShutdownSend() noexcept {
  ::shutdown(FHandle, SHUT_WR);
}

void InterruptSocket(TStreamSocket::THandle AHandle) noexcept {
  ::shutdown(AHandle, SHUT_RDWR);
}

namespace detail {
void CloseSocketHandle(TStreamSocket::THandle AHandle) noexcept {
  ::close(AHandle);
}
}  // namespace detail

}  // namespace fb
