#pragma once

#include "platform/Asio.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fb {

/// One piece of the bytes that a gathered write sends.
struct TConstBuffer {
  const void* Data;
  size_t Size;
};

/// A connected stream socket served by one thread with plain system calls: each read or write
/// waits at most until a deadline. Another thread may interrupt the waits (InterruptSocket) while
/// the socket is open. Closed when the object goes.
class TStreamSocket {
 public:
#if defined(_WIN32)
  using THandle = std::uintptr_t;  // a SOCKET
#else
  using THandle = int;
#endif
  using TDeadline = std::chrono::steady_clock::time_point;

  TStreamSocket() = default;
  /// Takes over AHandle, a connected socket in non-blocking mode, whose peer is APeer.
  explicit TStreamSocket(THandle AHandle, asio::ip::tcp::endpoint APeer = {}) noexcept;
  TStreamSocket(TStreamSocket&& AOther) noexcept;
  TStreamSocket& operator=(TStreamSocket&& AOther) noexcept;
  TStreamSocket(const TStreamSocket&) = delete;
  TStreamSocket& operator=(const TStreamSocket&) = delete;
  ~TStreamSocket();

  /// True until Close.
  bool IsOpen() const noexcept {
    return FHandle != kInvalid;
  }
  /// The system's handle, for InterruptSocket.
  THandle Handle() const noexcept {
    return FHandle;
  }

  /// Reads up to ASize bytes, waiting until ADeadline for the first; 0 with asio::error::eof when
  /// the peer has closed, asio::error::timed_out when the deadline passed.
  size_t ReadSome(void* AData, size_t ASize, TDeadline ADeadline,
                  boost::system::error_code& AError) noexcept;
  /// Writes some of the bytes of ACount buffers in one call, waiting until ADeadline until the
  /// socket takes any.
  size_t WriteSome(const TConstBuffer* ABuffers, size_t ACount, TDeadline ADeadline,
                   boost::system::error_code& AError) noexcept;
  /// The bytes that have arrived and are not read yet.
  size_t Available(boost::system::error_code& AError) const noexcept;
  /// The local port; 0 when the system cannot tell.
  uint16_t LocalPort() const noexcept;
  /// The peer's address and port as accepted ("127.0.0.1:50312", "[::1]:50312").
  std::string PeerAddress() const;
  /// The peer's address without the port ("127.0.0.1", "::1").
  /// For extension: no caller in this program; the program logs PeerAddress.
  asio::ip::address PeerIp() const noexcept {
    return FPeer.address();
  }
  /// Ends the sending direction: the peer reads the end of the stream.
  void ShutdownSend() noexcept;
  /// Closes the socket.
  void Close() noexcept;

 private:
  static constexpr THandle kInvalid = static_cast<THandle>(-1);

  THandle FHandle = kInvalid;
  asio::ip::tcp::endpoint FPeer;
};

/// Shuts both directions of the socket AHandle, from any thread: whatever waits on it wakes up
/// (on Windows within a tenth of a second), and reads see the end of the stream or an error.
void InterruptSocket(TStreamSocket::THandle AHandle) noexcept;

namespace detail {
/// Closes a socket handle.
void CloseSocketHandle(TStreamSocket::THandle AHandle) noexcept;

}  // namespace detail

}  // namespace fb
