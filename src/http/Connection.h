#pragma once

#include "http/HttpOptions.h"
#include "http/WebDispatcher.h"
#include "platform/Asio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace fb {

class TTlsContext;

/// What every connection of one activation shares.
struct TConnectionSettings {
  TWebDispatcher* Dispatcher = nullptr;
  THttpLimits Limits;
  /// Null without a TLS layer.
  std::shared_ptr<const TTlsContext> Tls;
  /// Asked with the local port whether a connection speaks TLS; unset means it does.
  std::function<bool(uint16_t APort)> QueryTls;
};

/// One accepted connection, served start to end on one worker thread: the TLS question, the
/// handshake, reading one request, the dispatcher, writing the answer, closing. It runs its own
/// event loop on the worker, so that time-outs work and another thread can cut it.
class TConnection {
 public:
  explicit TConnection(std::shared_ptr<const TConnectionSettings> ASettings);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  /// The socket that the acceptor accepts into.
  asio::ip::tcp::socket& Socket() { return FSocket; }
  /// Serves the connection on the calling thread and closes it; never raises.
  void Serve() noexcept;
  /// Cuts the connection from any thread: its event loop stops and no answer is written.
  void Cut() noexcept;
  /// True once Cut was called.
  bool IsCut() const noexcept { return FCut.load(); }

 private:
  std::shared_ptr<const TConnectionSettings> FSettings;
  asio::io_context FContext{1};
  asio::ip::tcp::socket FSocket{FContext};
  std::atomic<bool> FCut{false};
};

}  // namespace fb
