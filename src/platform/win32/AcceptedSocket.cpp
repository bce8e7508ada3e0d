#include "platform/AcceptedSocket.h"

#include <winsock2.h>

namespace fb {

TAcceptedSocket AcceptPending(asio::ip::tcp::acceptor& AAcceptor, asio::ip::tcp AProtocol,
                              boost::system::error_code& AError) {
  const SOCKET handle = ::accept(AAcceptor.native_handle(), nullptr, nullptr);
  if (handle == INVALID_SOCKET) {
    AError = boost::system::error_code(::WSAGetLastError(), boost::system::system_category());
    return {};
  }
  // An accepted socket inherits the listening socket's non-blocking mode; the event loop that
  // adopts it expects a socket in the default, blocking mode.
  u_long nonBlocking = 0;
  ::ioctlsocket(handle, FIONBIO, &nonBlocking);
  AError = {};
  return TAcceptedSocket(AProtocol, handle);
}

void CloseSocketHandle(TAcceptedSocket::THandle AHandle) noexcept {
  ::closesocket(AHandle);
}

}  // namespace fb
