#pragma once

#include "platform/Asio.h"

namespace fb {

/// Sets the address option that every listening or probing socket of this program uses, before
/// it binds: a port with connections in TIME_WAIT counts as free, but never one that another
/// socket listens on.
void SetListenerAddressOption(asio::ip::tcp::acceptor& AAcceptor);

}  // namespace fb
