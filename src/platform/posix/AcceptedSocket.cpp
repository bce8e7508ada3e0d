/*
 * Takes one pending connection off a listening socket and wraps its handle, and closes such
 * handles.
 */
#include "platform/AcceptedSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fb {

TAcceptedSocket AcceptPending(asio::ip::tcp::acceptor& AAcceptor, asio::ip::tcp AProtocol,
                              boost::system::error_code& AError) {
  for (;;) {
    // The peer address is not asked for here; SOCK_CLOEXEC keeps spawned programs from inheriting
    // the connection.
    const int handle = ::accept4(AAcceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (handle >= 0) {
      AError = {};
      return TAcceptedSocket(AProtocol, handle);
    }
    // Only an interrupting signal is retried; any other failure returns an empty socket with the
    // error set.
    if (errno != EINTR) {
      AError = boost::system::error_code(errno, boost::system::system_category());
      return {};
    }
  }
}

void CloseSocketHandle(TAcceptedSocket::THandle AHandle) noexcept {
  ::close(AHandle);
}

}  // namespace fb
