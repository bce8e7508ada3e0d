#pragma once

#include "platform/Asio.h"
#include "platform/StreamSocket.h"

#include <boost/asio/buffer.hpp>

#include <array>
#include <chrono>

namespace fb {

/// An accepted socket as the stream that the HTTP parser and the TLS layer read and write with
/// blocking calls: each call waits at most until the deadline last set, as a time-out would.
class TSyncStream {
 public:
  using executor_type = asio::io_context::executor_type;
  using lowest_layer_type = TSyncStream;

  /// ALoop is only there for stream layers that keep timers of their own (TLS); nothing runs on it.
  explicit TSyncStream(TStreamSocket& ASocket, asio::io_context* ALoop = nullptr) noexcept
      : FSocket(ASocket), FLoop(ALoop) {}

  lowest_layer_type& lowest_layer() noexcept { return *this; }
  executor_type get_executor() noexcept { return FLoop->get_executor(); }
  TStreamSocket& Socket() noexcept { return FSocket; }

  /// Later calls wait at most ATime from now.
  void ExpiresAfter(std::chrono::steady_clock::duration ATime) {
    FDeadline = std::chrono::steady_clock::now() + ATime;
  }

  template <class TBuffers>
  size_t read_some(const TBuffers& ABuffers, boost::system::error_code& AError) {
    for (auto it = asio::buffer_sequence_begin(ABuffers); it != asio::buffer_sequence_end(ABuffers);
         ++it) {
      const asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0)
        return FSocket.ReadSome(buffer.data(), buffer.size(), FDeadline, AError);
    }
    AError = {};
    return 0;
  }

  template <class TBuffers>
  size_t read_some(const TBuffers& ABuffers) {
    boost::system::error_code error;
    const size_t count = read_some(ABuffers, error);
    if (error)
      throw boost::system::system_error(error);
    return count;
  }

  template <class TBuffers>
  size_t write_some(const TBuffers& ABuffers, boost::system::error_code& AError) {
    std::array<TConstBuffer, 16> pieces{};
    size_t used = 0;
    for (auto it = asio::buffer_sequence_begin(ABuffers);
         it != asio::buffer_sequence_end(ABuffers) && used < pieces.size(); ++it) {
      const asio::const_buffer buffer(*it);
      pieces[used++] = TConstBuffer{buffer.data(), buffer.size()};
    }
    return FSocket.WriteSome(pieces.data(), used, FDeadline, AError);
  }

  template <class TBuffers>
  size_t write_some(const TBuffers& ABuffers) {
    boost::system::error_code error;
    const size_t count = write_some(ABuffers, error);
    if (error)
      throw boost::system::system_error(error);
    return count;
  }

 private:
  TStreamSocket& FSocket;
  asio::io_context* FLoop;
  std::chrono::steady_clock::time_point FDeadline = std::chrono::steady_clock::now();
};

}  // namespace fb
