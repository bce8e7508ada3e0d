#include "http/Acceptor.h"

#include "http/HttpOptions.h"

#include "platform/SocketOptions.h"
#include "platform/Text.h"

namespace fb {

namespace {

// After a failed accept (no descriptors left, for example) wait a little instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

}  // namespace

void OpenListeningSocket(asio::ip::tcp::acceptor& AAcceptor,
                         const asio::ip::tcp::endpoint& AEndpoint) {
  AAcceptor.open(AEndpoint.protocol());
  SetListenerAddressOption(AAcceptor);
  if (AEndpoint.protocol() == asio::ip::tcp::v6()) {
    AAcceptor.set_option(asio::ip::v6_only(true));
  }
  AAcceptor.bind(AEndpoint);
  AAcceptor.listen(asio::socket_base::max_listen_connections);
}

bool SystemHasIpv6() {
  asio::io_context context;
  asio::ip::tcp::socket probe(context);
  boost::system::error_code error;
  probe.open(asio::ip::tcp::v6(), error);
  return !error;
}

TAcceptor::TAcceptor(const asio::ip::tcp::endpoint& AEndpoint, THandOver AHandOver)
    : FHandOver(std::move(AHandOver)) {
  try {
    OpenListeningSocket(FAcceptor, AEndpoint);
    // Connections are taken until none is waiting, which needs a socket that does not block.
    FAcceptor.non_blocking(true);
    FPort = FAcceptor.local_endpoint().port();
  } catch (const boost::system::system_error& AError) {
    boost::system::error_code ignored;
    FAcceptor.close(ignored);
    throw ESocketError(Format("Could not listen on %s port %d: %s", AEndpoint.address().to_string(),
                              int(AEndpoint.port()), AError.code().message()));
  }
}

TAcceptor::~TAcceptor() {
  Stop();
}

uint16_t TAcceptor::Port() const {
  return FPort;
}

void TAcceptor::Start() {
  WaitForConnections();
  FThread = std::thread([this] {
    try {
      FContext.run();
    } catch (...) {
      // Nothing on this thread may end the process; the acceptor just stops accepting.
    }
  });
}

void TAcceptor::Stop() {
  FContext.stop();
  if (FThread.joinable())
    FThread.join();
  boost::system::error_code ignored;
  FAcceptor.close(ignored);
}

void TAcceptor::WaitForConnections() {
  FAcceptor.async_wait(asio::socket_base::wait_read,
                       [this](const boost::system::error_code& AError) { OnWaiting(AError); });
}

void TAcceptor::OnWaiting(const boost::system::error_code& AError) {
  if (AError == asio::error::operation_aborted)
    return;
  if (AError)
    return RetryLater();
  // The socket signals only newly arrived connections, so every waiting one is taken now.
  for (;;) {
    boost::system::error_code error;
    TStreamSocket socket = AcceptPending(FAcceptor, error);
    if (error == asio::error::would_block || error == asio::error::try_again)
      break;
    if (error == asio::error::connection_aborted || error == asio::error::interrupted)
      continue;  // that peer gave up before it was taken
    if (error) {
      // No descriptors left, for example: try again once some are free.
      return RetryLater();
    }
    try {
      FHandOver(std::move(socket));
    } catch (...) {
      // The connection could not be served (no thread could be started): it is closed.
    }
  }
  WaitForConnections();
}

void TAcceptor::RetryLater() {
  FRetry.expires_after(kAcceptRetryDelay);
  FRetry.async_wait([this](const boost::system::error_code& AError) {
    if (!AError)
      WaitForConnections();
  });
}

}  // namespace fb
