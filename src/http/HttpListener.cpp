#include "http/HttpListener.h"

#include "http/Acceptor.h"
#include "http/BindAddresses.h"
#include "http/TlsContext.h"

#include "platform/ListeningSocket.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <boost/beast/version.hpp>

namespace fb {

THttpListener::THttpListener(TWebApplication& AApplication) : FApplication(AApplication) {
  SetScheduler(std::make_unique<TSchedulerOfThread>());
}

THttpListener::~THttpListener() {
  try {
    Deactivate();
  } catch (const std::exception& AError) {
    LogFailure("Listener not stopped cleanly", AError.what());
  } catch (...) {
    LogFailure("Listener not stopped cleanly", "unknown error");
  }
}

void THttpListener::SetDefaultPort(uint16_t APort) {
  FDefaultPort = APort;
}
uint16_t THttpListener::DefaultPort() const {
  return FDefaultPort;
}

void THttpListener::SetSessionCookieName(std::string AName) {
  FSessionCookieName = std::move(AName);
}
const std::string& THttpListener::SessionCookieName() const {
  return FSessionCookieName;
}

void THttpListener::SetScheduler(std::unique_ptr<TSchedulerOfThread> AScheduler) {
  if (FActive)
    throw EError("The scheduler cannot be changed while the listener is active");
  if (!AScheduler)
    AScheduler = std::make_unique<TSchedulerOfThread>();
  AScheduler->InitComponent();
  FScheduler = std::move(AScheduler);
}

void THttpListener::SetTls(TTlsOptions AOptions) {
  FTls = std::move(AOptions);
}

void THttpListener::SetOnQuerySslPort(std::function<bool(uint16_t APort)> AQuery) {
  FOnQuerySslPort = std::move(AQuery);
}

void THttpListener::SetLimits(THttpLimits ALimits) {
  FLimits = ALimits;
}

void THttpListener::SetBindAddress(std::string AAddress) {
  FBindAddress = std::move(AAddress);
}

bool THttpListener::Active() const {
  return FActive;
}

void THttpListener::Activate() {
  if (FActive)
    return;
  auto settings = std::make_shared<TConnectionSettings>();
  settings->Application = &FApplication;
  settings->Limits = FLimits;
  settings->QueryTls = FOnQuerySslPort;
  // The files are loaded anew at every activation.
  if (FTls)
    settings->Tls = CreateTlsContext(*FTls);

  std::shared_ptr<const TConnectionSettings> shared = std::move(settings);

  // Resolved at every activation, so that a name follows the system's answer of the moment.
  std::vector<asio::ip::address> addresses = ResolveBindAddresses(FBindAddress);
  if (addresses.empty()) {
    addresses.emplace_back(asio::ip::address_v4::any());
    if (SystemHasIpv6())
      addresses.emplace_back(asio::ip::address_v6::any());
  }
  // All listen before any worker waits: a failure closes what was opened.
  std::vector<std::shared_ptr<TWorkSource>> acceptors;
  uint16_t port = FDefaultPort;
  for (const auto& address : addresses) {
    auto acceptor =
        std::make_shared<TAcceptor>(asio::ip::tcp::endpoint(address, port), shared, FRegistry);
    // With port 0 every address listens on the port the system chose for the first.
    port = acceptor->Port();
    acceptors.push_back(std::move(acceptor));
  }
  FRegistry.Reopen();
  FApplication.ListenerStarting();
  try {
    FScheduler->Run(std::move(acceptors));
  } catch (...) {
    FApplication.ListenerStopping();
    throw;
  }
  FActive = true;
}

void THttpListener::Deactivate(std::chrono::milliseconds AGrace) {
  if (!FActive)
    return;
  // The waiting workers end and the listening sockets close. A worker that has just taken a
  // connection records it still, and a cut registry cuts it then.
  FScheduler->StopWaiting();
  // Looked at again and again through the grace: a connection idle now may be one whose TLS
  // handshake was under way, and one that is busy ends by itself. Without a grace, once: the
  // requests under way are cut at once, and logged as after any grace.
  const auto deadline = std::chrono::steady_clock::now() + AGrace;
  size_t busy = 0;
  while ((busy = FRegistry.CutIdle()) > 0 && std::chrono::steady_clock::now() < deadline)
    FRegistry.WaitForChange(std::chrono::milliseconds(50));
  if (busy > 0) {
    LogFailure("Stop of the listener", Format("%d requests still under way after %d ms were cut",
                                              int64_t(busy), int64_t(AGrace.count())));
  }
  // The work of the requests cut sees its stop signal and ends at its next step.
  FRegistry.CutAll();
  FApplication.ListenerStopping();
  FScheduler->WaitForAll();
  FActive = false;
}

std::string THttpListener::LibraryVersion() {
  return BOOST_BEAST_VERSION_STRING;
}

bool PortIsFree(int32_t APort) {
  std::string reason;
  return PortIsFree(APort, reason);
}

bool PortIsFree(int32_t APort, std::string& AReason) {
  try {
    const auto port = static_cast<uint16_t>(static_cast<uint32_t>(APort) & 0xFFFF);
    const TListeningSocket v4(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), port));
    if (SystemHasIpv6()) {
      const TListeningSocket v6(asio::ip::tcp::endpoint(asio::ip::tcp::v6(), port));
    }
    return true;
  } catch (const boost::system::system_error& AError) {
    AReason = AError.code().message();  // "Address already in use", for one
  } catch (const std::exception& AError) {
    AReason = AError.what();
  }
  return false;
}

}  // namespace fb
