#pragma once

#include "platform/Asio.h"

namespace fb {

/// A connection taken from a listening socket and owned until an event loop adopts it; closed
/// when the object goes without having been adopted. Keeping it out of any event loop until then
/// lets the thread that serves it register it once, with its own loop.
class TAcceptedSocket {
 public:
  using THandle = asio::ip::tcp::socket::native_handle_type;

  TAcceptedSocket() = default;
  TAcceptedSocket(asio::ip::tcp AProtocol, THandle AHandle) noexcept;
  TAcceptedSocket(TAcceptedSocket&& AOther) noexcept;
  TAcceptedSocket& operator=(TAcceptedSocket&& AOther) noexcept;
  TAcceptedSocket(const TAcceptedSocket&) = delete;
  TAcceptedSocket& operator=(const TAcceptedSocket&) = delete;
  ~TAcceptedSocket();

  /// True while a connection is held.
  bool IsOpen() const noexcept { return FHandle != kInvalid; }
  /// Hands the connection to ASocket (of the caller's event loop); the object is empty afterwards.
  /// Raises boost::system::system_error when the loop refuses it (the connection is then closed).
  void MoveTo(asio::ip::tcp::socket& ASocket);

 private:
  static constexpr THandle kInvalid = static_cast<THandle>(-1);

  void Close() noexcept;

  asio::ip::tcp FProtocol = asio::ip::tcp::v4();
  THandle FHandle = kInvalid;
};

/// Takes one waiting connection from the non-blocking listening socket AAcceptor, which listens
/// with AProtocol, without registering it with any event loop. AError is would_block when none is
/// waiting.
TAcceptedSocket AcceptPending(asio::ip::tcp::acceptor& AAcceptor, asio::ip::tcp AProtocol,
                              boost::system::error_code& AError);

/// Closes a socket handle that no event loop owns.
void CloseSocketHandle(TAcceptedSocket::THandle AHandle) noexcept;

}  // namespace fb
