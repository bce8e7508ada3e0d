#include "http/Connection.h"

#include "http/HttpSession.h"
#include "http/TlsContext.h"

namespace fb {

TWorkerLoop::TWorkerLoop() : FContext(std::make_unique<asio::io_context>(1)) {}

TWorkerLoop& TWorkerLoop::OfThisThread() {
  // Each worker thread serves its connections one after another on this loop; it goes with the
  // thread.
  thread_local TWorkerLoop loop;
  return loop;
}

void TWorkerLoop::Renew() {
  FContext = std::make_unique<asio::io_context>(1);
}

TConnection::TConnection(std::shared_ptr<const TConnectionSettings> ASettings,
                         TAcceptedSocket ASocket)
    : FSettings(std::move(ASettings)), FSocket(std::move(ASocket)) {}

TConnection::~TConnection() = default;

void TConnection::Serve() noexcept {
  TWorkerLoop& loop = TWorkerLoop::OfThisThread();
  asio::io_context& context = loop.Context();
  // Restarted before the connection is recorded as served: a cut from now on stops the loop
  // for good.
  context.restart();
  {
    std::lock_guard lock(FLock);
    if (FCut.load())
      return;
    FServing = &context;
  }
  bool reusable = false;
  try {
    reusable = ServeOn(context);
  } catch (...) {
    // An error ends this connection only.
  }
  {
    std::lock_guard lock(FLock);
    FServing = nullptr;
  }
  if (!reusable || FCut.load())
    loop.Renew();
}

bool TConnection::ServeOn(asio::io_context& AContext) {
  asio::ip::tcp::socket socket(AContext);
  FSocket.MoveTo(socket);
  bool useTls = static_cast<bool>(FSettings->Tls);
  if (useTls && FSettings->QueryTls) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    if (error)
      return true;
    useTls = FSettings->QueryTls(local.port());
  }
  boost::beast::tcp_stream tcp(std::move(socket));
  if (useTls) {
    ServeTls(std::move(tcp), *FSettings->Tls, *FSettings, FCut, AContext);
  } else {
    session::RunSession(tcp, *FSettings, FCut, AContext);
  }
  return true;
}

void TConnection::Cut() noexcept {
  FCut.store(true);
  std::lock_guard lock(FLock);
  if (FServing != nullptr)
    FServing->stop();
}

}  // namespace fb
