#include "http/Acceptor.h"

#include "http/HttpOptions.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <thread>

namespace fb {

namespace {

// After a failed accept (no descriptors left, for example) wait a little instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

}  // namespace

TListeningSocket TAcceptor::Listen(const asio::ip::tcp::endpoint& AEndpoint) {
  try {
    return TListeningSocket(AEndpoint);
  } catch (const boost::system::system_error& AError) {
    throw ESocketError(Format("Could not listen on %s port %d: %s", AEndpoint.address().to_string(),
                              int(AEndpoint.port()), AError.code().message()));
  }
}

TAcceptor::TAcceptor(const asio::ip::tcp::endpoint& AEndpoint,
                     std::shared_ptr<const TConnectionSettings> ASettings,
                     TConnectionRegistry& ARegistry)
    : FSocket(Listen(AEndpoint)), FSettings(std::move(ASettings)), FRegistry(ARegistry) {}

uint16_t TAcceptor::Port() const {
  return FSocket.Port();
}

void TAcceptor::Stop() noexcept {
  FSocket.Wake();
}

TWorkSource::TWaitEnd TAcceptor::WaitForWork(std::chrono::milliseconds AIdleTime,
                                             TWork& AWork) noexcept {
  // While accepting fails (no descriptors left, for example), it is logged when the first
  // waiting worker starts failing, not ten times a second by each; others may still succeed
  // meanwhile (on Linux a waiting accept holds a descriptor for its connection).
  bool failing = false;
  const auto recovered = [&] {
    if (failing)
      --FFailingWorkers;
    failing = false;
  };
  for (;;) {
    boost::system::error_code error;
    TStreamSocket socket = FSocket.Accept(AIdleTime, error);
    if (error == asio::error::operation_aborted || error == asio::error::timed_out) {
      recovered();
      return error == asio::error::timed_out ? TWaitEnd::IdleTimeOver : TWaitEnd::Stopped;
    }
    if (error == asio::error::connection_aborted || error == asio::error::interrupted)
      continue;  // that peer gave up before it was taken
    if (error) {
      if (!failing) {
        failing = true;
        if (FFailingWorkers++ == 0 && LogEnabled())
          LogFailure("Accepting a connection failed", error.message());
      }
      std::this_thread::sleep_for(kAcceptRetryDelay);
      continue;
    }
    recovered();
    // A connection that cannot be served (no memory for it) is closed.
    try {
      AWork = ServeLater(std::move(socket));
      return TWaitEnd::Work;
    } catch (const std::exception& AError) {
      LogFailure("Accepted connection not served", AError.what());
    } catch (...) {
      LogFailure("Accepted connection not served", "unknown error");
    }
  }
}

TWorkSource::TWork TAcceptor::ServeLater(TStreamSocket ASocket) {
  auto connection = std::make_shared<TConnection>(FSettings, std::move(ASocket));
  // The work does not use the acceptor, which may go while connections are still served.
  TWork work = [&registry = FRegistry, connection] {
    connection->Serve();
    registry.Remove(connection);
  };
  // Recorded before it is served, so that a stop cuts it (one taken as the stop began is cut
  // as it is recorded).
  FRegistry.Add(connection);
  return work;
}

}  // namespace fb
