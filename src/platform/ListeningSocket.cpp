/*
 * Opens a listening TCP socket, setting the address option before bind and reading the port after
 * listen, so a request for port 0 reports the system's choice.
 */
#include "platform/ListeningSocket.h"

#include "platform/SocketOptions.h"

namespace fb {

bool SystemHasIpv6() {
  asio::io_context context;
  asio::ip::tcp::socket probe(context);
  boost::system::error_code error;
  // The error_code form turns a missing IPv6 stack into false instead of an exception.
  probe.open(asio::ip::tcp::v6(), error);
  return !error;
}

TListeningSocket::TListeningSocket(const asio::ip::tcp::endpoint& AEndpoint) {
  FAcceptor.open(AEndpoint.protocol());
  SetListenerAddressOption(FAcceptor);
  if (AEndpoint.protocol() == asio::ip::tcp::v6())
    FAcceptor.set_option(asio::ip::v6_only(true));
  FAcceptor.bind(AEndpoint);
  FAcceptor.listen(asio::socket_base::max_listen_connections);
  FPort = FAcceptor.local_endpoint().port();
  PrepareWaits();
}

TListeningSocket::~TListeningSocket() {
  boost::system::error_code ignored;
  FAcceptor.close(ignored);
  ReleaseWaits();
}

uint16_t TListeningSocket::Port() const noexcept {
  return FPort;
}

}  // namespace fb
