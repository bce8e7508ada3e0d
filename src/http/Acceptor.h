#pragma once

#include "http/Connection.h"
#include "http/ConnectionRegistry.h"
#include "http/Scheduler.h"
#include "platform/Asio.h"
#include "platform/ListeningSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace fb {

/// One listening address. The listener's workers wait here, in accept, for connections; the
/// worker that takes one serves it start to end, recorded in the registry while it lives.
class TAcceptor final : public TWorkSource {
 public:
  /// Listens on AEndpoint; raises ESocketError when it cannot.
  TAcceptor(const asio::ip::tcp::endpoint& AEndpoint,
            std::shared_ptr<const TConnectionSettings> ASettings, TConnectionRegistry& ARegistry);
  TAcceptor(const TAcceptor&) = delete;
  TAcceptor& operator=(const TAcceptor&) = delete;

  /// The port listened on (the system's choice when asked for port 0).
  uint16_t Port() const;
  /// Waits for the next connection; its work serves it and forgets it, without the acceptor.
  TWaitEnd WaitForWork(std::chrono::milliseconds AIdleTime, TWork& AWork) noexcept override;
  /// Ends every wait for a connection; the socket closes when the acceptor goes, which the
  /// scheduler lets happen once no worker waits here.
  void Stop() noexcept override;

 private:
  static TListeningSocket Listen(const asio::ip::tcp::endpoint& AEndpoint);
  TWork ServeLater(TStreamSocket ASocket);

  TListeningSocket FSocket;
  std::shared_ptr<const TConnectionSettings> FSettings;
  TConnectionRegistry& FRegistry;
  // The waiting workers whose accept fails now (no descriptors left, for example).
  std::atomic<int> FFailingWorkers{0};
};

}  // namespace fb
