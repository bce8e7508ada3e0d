#pragma once

#include "http/HttpOptions.h"
#include "http/WebDispatcher.h"
#include "platform/AcceptedSocket.h"
#include "platform/Asio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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

/// The event loop of one worker thread, kept for the connections that the thread serves one after
/// another: building a loop for every connection cost several system calls each time.
class TWorkerLoop {
 public:
  /// The calling thread's loop, made on first use.
  static TWorkerLoop& OfThisThread();

  /// The loop, ready to run.
  asio::io_context& Context() { return *FContext; }
  /// Replaces the loop by a new one: after a connection was cut or failed, the old loop may still
  /// hold handlers that refer to it.
  void Renew();

 private:
  TWorkerLoop();

  std::unique_ptr<asio::io_context> FContext;
};

/// One accepted connection, served start to end on one worker thread: the TLS question, the
/// handshake, reading one request, the dispatcher, writing the answer, closing. It runs on the
/// worker's event loop, so that time-outs work and another thread can cut it.
class TConnection {
 public:
  TConnection(std::shared_ptr<const TConnectionSettings> ASettings, TAcceptedSocket ASocket);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  /// Serves the connection on the calling thread's worker loop and closes it; never raises.
  void Serve() noexcept;
  /// Cuts the connection from any thread: its event loop stops and no answer is written.
  void Cut() noexcept;
  /// True once Cut was called.
  bool IsCut() const noexcept { return FCut.load(); }

 private:
  // Serves on AContext; false when the loop must not serve another connection.
  bool ServeOn(asio::io_context& AContext);

  std::shared_ptr<const TConnectionSettings> FSettings;
  TAcceptedSocket FSocket;
  std::atomic<bool> FCut{false};
  std::mutex FLock;
  // The loop serving the connection now, so that Cut stops that loop and no other.
  asio::io_context* FServing = nullptr;
};

}  // namespace fb
