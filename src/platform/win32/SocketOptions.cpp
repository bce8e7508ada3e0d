#include "platform/SocketOptions.h"

namespace fb {

// On Windows SO_REUSEADDR would let a second program bind a port that is being listened on;
// SO_EXCLUSIVEADDRUSE refuses that, and a port in TIME_WAIT can still be bound without it.
void SetListenerAddressOption(asio::ip::tcp::acceptor& AAcceptor) {
  using TExclusiveAddressUse =
      asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  AAcceptor.set_option(TExclusiveAddressUse(true));
}

}  // namespace fb
