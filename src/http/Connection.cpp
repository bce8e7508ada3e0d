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
    if (!FCut.load())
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
    LogLine(FSocket.PeerAddress() + " connection failed: " + std::string(ACause));
  } catch (...) {
    // Not even the line could be made (no memory): nothing more to do for this connection.
  }
}

void TConnection::ServeOpenSocket() {
  bool useTls = static_cast<bool>(FSettings->Tls);
  if (useTls && FSettings->QueryTls)
    useTls = FSettings->QueryTls(FSocket.LocalPort());
  if (useTls) {
    ServeTls(FSocket, *FSettings->Tls, *FSettings, FCut);
  } else {
    TSyncStream stream(FSocket);
    session::RunSession(stream, stream, *FSettings, FCut);
  }
}

void TConnection::Cut() noexcept {
  FCut.store(true);
  // The socket stays open while the lock is held, so the handle is still this connection's.
  std::lock_guard lock(FLock);
  if (FSocket.IsOpen())
    InterruptSocket(FSocket.Handle());
}

}  // namespace fb
