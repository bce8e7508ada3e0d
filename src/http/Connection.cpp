#include "http/Connection.h"

#include "http/HttpSession.h"
#include "http/TlsContext.h"
#include "platform/Log.h"

namespace fb {

TConnection::TConnection(std::shared_ptr<const TConnectionSettings> ASettings,
                         TStreamSocket ASocket)
    : FSettings(std::move(ASettings)), FSocket(std::move(ASocket)) {}

TConnection::~TConnection() = default;

void TConnection::Serve() noexcept {
  // An error ends this connection only.
  try {
    if (!FState.Cut.load())
      ServeOpenSocket();
  } catch (const std::exception& AError) {
    LogFailure(AError.what());
  } catch (...) {
    LogFailure("unknown error");
  }
  std::lock_guard lock(FLock);
  FSocket.Close();
}

void TConnection::LogFailure(std::string_view ACause) const noexcept {
  if (!LogEnabled())
    return;
  try {
    const std::string peer = FSocket.PeerAddress();
    TLogRecord record;
    record.Level = TLogLevel::Warning;
    record.Event = "connection";
    record.Peer = peer;
    LogLine(record, {peer, " connection failed: ", ACause});
  } catch (...) {
    // Not even the line could be made (no memory): nothing more to do for this connection.
  }
}

void TConnection::ServeOpenSocket() {
  bool useTls = static_cast<bool>(FSettings->Tls);
  if (useTls && FSettings->QueryTls)
    useTls = FSettings->QueryTls(FSocket.LocalPort());
  if (useTls) {
    ServeTls(FSocket, *FSettings->Tls, *FSettings, FState);
  } else {
    TSyncStream stream(FSocket);
    session::RunSession(stream, stream, *FSettings, FState);
  }
}

bool TConnection::CutIfIdle() noexcept {
  if (FState.Cut.load())
    return true;
  if (FState.InFlight.load())
    return false;
  {
    std::lock_guard lock(FLock);
    // Bytes waiting unread may be a request that its worker has yet to take up.
    boost::system::error_code error;
    if (FSocket.IsOpen() && FSocket.Available(error) > 0 && !error)
      return false;
  }
  Cut();
  return true;
}

void TConnection::Cut() noexcept {
  FState.Cut.store(true);
  // The socket stays open while the lock is held, so the handle is still this connection's.
  std::lock_guard lock(FLock);
  if (FSocket.IsOpen())
    InterruptSocket(FSocket.Handle());
}

}  // namespace fb
