#pragma once

#include "http/HttpOptions.h"
#include "http/WebApplication.h"
#include "platform/Asio.h"
#include "platform/StreamSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace fb {

class TTlsContext;

/// What a connection's session and the listener share while it is served.
struct TConnectionState {
  /// Cut by the listener: every wait ends at once and no answer is written.
  std::atomic<bool> Cut{false};
  /// A request has begun to arrive: a graceful stop lets it finish.
  std::atomic<bool> InFlight{false};
};

/// What every connection of one activation shares.
struct TConnectionSettings {
  TWebApplication* Application = nullptr;
  THttpLimits Limits;
  /// Null without a TLS layer.
  std::shared_ptr<const TTlsContext> Tls;
  /// Asked with the local port whether a connection speaks TLS; unset means it does.
  std::function<bool(uint16_t APort)> QueryTls;
};

/// One accepted connection, served start to end on one worker thread with blocking calls: the
/// TLS question, the handshake, reading one request, the application's answer, writing the answer,
/// closing.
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
  /// Cuts the connection when no request has begun to arrive on it (nothing read, nothing
  /// waiting); true when it is cut or was cut before.
  bool CutIfIdle() noexcept;

 private:
  void ServeOpenSocket();
  void LogFailure(std::string_view ACause) const noexcept;

  std::shared_ptr<const TConnectionSettings> FSettings;
  TConnectionState FState;
  // Guards closing the socket against a cut from another thread.
  std::mutex FLock;
  TStreamSocket FSocket;
};

}  // namespace fb
