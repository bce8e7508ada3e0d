#pragma once

#include "platform/Asio.h"
#include "platform/StreamSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fb {

/// True when the system can open IPv6 sockets.
bool SystemHasIpv6();

/// A listening TCP socket on which any number of threads wait for connections at once; each
/// connection wakes one of them. Closed when the object goes, which no thread may be waiting on.
class TListeningSocket {
 public:
  /// Listens on AEndpoint the way every listener of this program does: the platform's address
  /// option (a port with connections in TIME_WAIT counts as free, one that is listened on does
  /// not), IPv6 sockets IPv6 only. Raises boost::system::system_error.
  explicit TListeningSocket(const asio::ip::tcp::endpoint& AEndpoint);
  ~TListeningSocket();
  TListeningSocket(const TListeningSocket&) = delete;
  TListeningSocket& operator=(const TListeningSocket&) = delete;

  /// The port listened on (the system's choice when asked for port 0).
  uint16_t Port() const noexcept;
  /// Waits at most AWait for the next connection and takes it, in non-blocking mode. Ends with
  /// asio::error::timed_out when AWait has passed, and with asio::error::operation_aborted at
  /// once after Wake. The waits of all threads use the same AWait, at least a millisecond.
  // Nothing in it throws: the one call that could (the peer's address, should it be longer than an
  // IPv6 address) cannot on a TCP socket.
  // NOLINTNEXTLINE(bugprone-exception-escape)
  TStreamSocket Accept(std::chrono::milliseconds AWait, boost::system::error_code& AError) noexcept;
  /// Ends every wait in Accept, now and later; from any thread.
  void Wake() noexcept;

 private:
  void PrepareWaits();
  void ReleaseWaits() noexcept;

  asio::io_context FContext{1};
  asio::ip::tcp::acceptor FAcceptor{FContext};
  uint16_t FPort = 0;
  std::atomic<bool> FWoken{false};
#if defined(_WIN32)
  // Event handles: one that a pending connection signals, one that Wake sets.
  void* FConnectionEvent = nullptr;
  void* FWakeEvent = nullptr;
#else
  // The wait last given to the socket as its receive time-out, which bounds a wait in accept.
  std::atomic<int64_t> FWaitMs{-1};
#endif
};

}  // namespace fb
