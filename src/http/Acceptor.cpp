#include "http/Acceptor.h"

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

TAcceptor::TAcceptor(const asio::ip::tcp::endpoint& AEndpoint, TConnectionMaker AMaker,
                     THandOver AHandOver)
    : FMaker(std::move(AMaker)), FHandOver(std::move(AHandOver)) {
  try {
    OpenListeningSocket(FAcceptor, AEndpoint);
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
  AcceptNext();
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

void TAcceptor::AcceptNext() {
  std::shared_ptr<TConnection> connection;
  try {
    connection = FMaker();
  } catch (...) {
    // Each connection needs descriptors of its own; try again once some are free.
    return RetryLater();
  }
  auto& socket = connection->Socket();
  FAcceptor.async_accept(socket, [this, connection = std::move(connection)](
                                     const boost::system::error_code& AError) mutable {
    OnAccepted(AError, std::move(connection));
  });
}

void TAcceptor::OnAccepted(const boost::system::error_code& AError,
                           std::shared_ptr<TConnection> AConnection) {
  if (AError == asio::error::operation_aborted)
    return;
  if (AError) {
    AConnection.reset();
    return RetryLater();
  }
  try {
    FHandOver(std::move(AConnection));
  } catch (...) {
    // The connection could not be served (no thread could be started): it is dropped.
  }
  AcceptNext();
}

void TAcceptor::RetryLater() {
  FRetry.expires_after(kAcceptRetryDelay);
  FRetry.async_wait([this](const boost::system::error_code& AError) {
    if (!AError)
      AcceptNext();
  });
}

}  // namespace fb
