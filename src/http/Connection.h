#pragma once

#include "http/HttpOptions.h"
#include "http/WebDispatcher.h"
#include "platform/Asio.h"
#include "platform/StreamSocket.h"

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

/// One accepted connection, served start to end on one worker thread with blocking calls: the
/// TLS question, the handshake, reading one request, the dispatcher, writing the answer, closing.
class TConnection {
 public:
  TConnection(std::shared_ptr<const TConnectionSettings> ASettings, TStreamSocket ASocket);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  /// Serves the connection on the calling thread and closes it; never raises.
  void Serve() noexcept;
  /// Cuts the connection from any thread: its waits end at once and no answer is written.
  void Cut() noexcept;

 private:
  void ServeOpenSocket();
  void LogFailure(std::string_view ACause) const noexcept;

  std::shared_ptr<const TConnectionSettings> FSettings;
  std::atomic<bool> FCut{false};
  // Guards closing the socket against a cut from another thread.
  std::mutex FLock;
  TStreamSocket FSocket;
};

}  // namespace fb
