#include "http/Acceptor.h"

#include "http/HttpOptions.h"

#include "platform/Log.h"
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
  FStopping = false;
  FThread = std::thread([this] { Run(); });
}

void TAcceptor::Stop() {
  if (FThread.joinable()) {
    FStopping = true;
    WakeAcceptor(FAcceptor);
    FThread.join();
  }
  boost::system::error_code ignored;
  FAcceptor.close(ignored);
}

void TAcceptor::Run() noexcept {
  // A failing accept is logged when it starts failing, not ten times a second.
  bool failing = false;
  while (!FStopping) {
    boost::system::error_code error;
    TStreamSocket socket = AcceptConnection(FAcceptor, error);
    if (FStopping)
      break;
    if (error == asio::error::connection_aborted || error == asio::error::interrupted)
      continue;  // that peer gave up before it was taken
    if (error) {
      // No descriptors left, for example.
      if (!failing && LogEnabled())
        LogFailure("Accepting a connection failed", error.message());
      failing = true;
      std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    failing = false;
    // A connection that cannot be served (no thread could be started) is closed.
    try {
      FHandOver(std::move(socket));
    } catch (const std::exception& AError) {
      LogFailure("Accepted connection not served", AError.what());
    } catch (...) {
      LogFailure("Accepted connection not served", "unknown error");
    }
  }
}

}  // namespace fb
