#include "platform/ListeningSocket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace fb {

void TListeningSocket::PrepareWaits() {}

void TListeningSocket::ReleaseWaits() noexcept {}

// A blocking accept wakes one of the threads waiting in it for each connection, where a poll
// would wake them all; the socket's receive time-out bounds the wait.
// NOLINTNEXTLINE(bugprone-exception-escape): see the declaration.
TStreamSocket TListeningSocket::Accept(std::chrono::milliseconds AWait,
                                       boost::system::error_code& AError) noexcept {
  const int handle = FAcceptor.native_handle();
  const int64_t waitMs = std::max<int64_t>(AWait.count(), 1);  // 0 would wait for ever
  if (FWaitMs.exchange(waitMs) != waitMs) {
    const timeval wait{static_cast<time_t>(waitMs / 1000),
                       static_cast<suseconds_t>(waitMs % 1000 * 1000)};
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  for (;;) {
    if (FWoken.load()) {
      AError = asio::error::operation_aborted;
      return {};
    }
    asio::ip::tcp::endpoint peer;
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    const int connection = ::accept4(handle, peer.data(), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      AError = {};
      peer.resize(length);
      return TStreamSocket(connection, peer);
    }
    if (errno == EINTR)
      continue;
    if (FWoken.load())
      AError = asio::error::operation_aborted;
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
      AError = asio::error::timed_out;
    else
      AError = {errno, boost::system::system_category()};
    return {};
  }
}

// Closing the socket would not end a wait in accept here; shutting it down ends every one, with
// an error, and so does every later accept.
void TListeningSocket::Wake() noexcept {
  FWoken.store(true);
  ::shutdown(FAcceptor.native_handle(), SHUT_RDWR);
}

}  // namespace fb
