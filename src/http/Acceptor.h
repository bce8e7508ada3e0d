#pragma once

#include "platform/Asio.h"
#include "platform/StreamSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace fb {

/// Opens a listening socket on AEndpoint the way every listener of this program does: the
/// platform's address option (a port with connections in TIME_WAIT counts as free, one that is
/// listened on does not), IPv6 sockets IPv6 only.
/// Raises boost::system::system_error.
void OpenListeningSocket(asio::ip::tcp::acceptor& AAcceptor,
                         const asio::ip::tcp::endpoint& AEndpoint);

/// True when the system can open IPv6 sockets.
bool SystemHasIpv6();

/// One listening address with its own accepting thread, which waits in accept and hands each
/// connection over at once, not registered with any event loop; it does nothing else.
class TAcceptor {
 public:
  using THandOver = std::function<void(TStreamSocket)>;

  /// Listens on AEndpoint; raises ESocketError when it cannot.
  TAcceptor(const asio::ip::tcp::endpoint& AEndpoint, THandOver AHandOver);
  /// Stops accepting and closes the socket.
  ~TAcceptor();
  TAcceptor(const TAcceptor&) = delete;
  TAcceptor& operator=(const TAcceptor&) = delete;

  /// The port listened on (the system's choice when asked for port 0).
  uint16_t Port() const;
  /// Starts the accepting thread.
  void Start();
  /// Stops accepting, ends the accepting thread and closes the socket.
  void Stop();

 private:
  void Run() noexcept;

  THandOver FHandOver;
  asio::io_context FContext{1};
  asio::ip::tcp::acceptor FAcceptor{FContext};
  uint16_t FPort = 0;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace fb
