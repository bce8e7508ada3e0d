#include "platform/SocketOptions.h"

namespace fb {

// Here SO_REUSEADDR only lets a port in TIME_WAIT be bound again; a port that is listened on
// stays taken.
void SetListenerAddressOption(asio::ip::tcp::acceptor& AAcceptor) {
  AAcceptor.set_option(asio::socket_base::reuse_address(true));
}

}  // namespace fb
