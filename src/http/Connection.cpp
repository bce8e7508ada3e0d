#include "http/Connection.h"

#include "http/HttpSession.h"
#include "http/TlsContext.h"

namespace fb {

TConnection::TConnection(std::shared_ptr<const TConnectionSettings> ASettings,
                         TStreamSocket ASocket)
    : FSettings(std::move(ASettings)), FSocket(std::move(ASocket)) {}

TConnection::~TConnection() = default;

void TConnection::Serve() noexcept {
  try {
    if (!FCut.load())
      ServeOpenSocket();
  } catch (...) {
    // An error ends this connection only.
  }
  std::lock_guard lock(FLock);
  FSocket.Close();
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
