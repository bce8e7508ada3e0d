#include "http/HttpListener.h"

#include "http/Acceptor.h"
#include "http/BindAddresses.h"
#include "http/TlsContext.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <boost/beast/version.hpp>

namespace fb {

THttpListener::THttpListener(TWebDispatcher& ADispatcher) : FDispatcher(ADispatcher) {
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
  settings->Dispatcher = &FDispatcher;
  settings->Limits = FLimits;
  settings->QueryTls = FOnQuerySslPort;
  // The files are loaded anew at every activation.
  if (FTls)
    settings->Tls = CreateTlsContext(*FTls);

  std::shared_ptr<const TConnectionSettings> shared = std::move(settings);
  const auto handOver = [this, shared](TStreamSocket ASocket) {
    HandOver(std::make_shared<TConnection>(shared, std::move(ASocket)));
  };

  // Resolved at every activation, so that a name follows the system's answer of the moment.
  std::vector<asio::ip::address> addresses = ResolveBindAddresses(FBindAddress);
  if (addresses.empty()) {
    addresses.emplace_back(asio::ip::address_v4::any());
    if (SystemHasIpv6())
      addresses.emplace_back(asio::ip::address_v6::any());
  }
  // Built apart and kept only when everything listens: a failure closes what was opened.
  std::vector<std::unique_ptr<TAcceptor>> acceptors;
  for (const auto& address : addresses) {
    // With port 0 every address listens on the port the system chose for the first.
    const uint16_t port = acceptors.empty() ? FDefaultPort : acceptors.front()->Port();
    acceptors.push_back(
        std::make_unique<TAcceptor>(asio::ip::tcp::endpoint(address, port), handOver));
  }
  FDispatcher.ListenerStarting();
  for (auto& acceptor : acceptors)
    acceptor->Start();
  FAcceptors = std::move(acceptors);
  FActive = true;
}

void THttpListener::Deactivate() {
  if (!FActive)
    return;
  // No new connection once the acceptors are gone, so every one to cut is in the registry.
  for (auto& acceptor : FAcceptors)
    acceptor->Stop();
  FAcceptors.clear();
  FRegistry.CutAll();
  FDispatcher.ListenerStopping();
  FScheduler->WaitForAll();
  FActive = false;
}

void THttpListener::HandOver(std::shared_ptr<TConnection> AConnection) {
  FRegistry.Add(AConnection);
  try {
    FScheduler->Schedule([this, AConnection]() mutable { ServeAndForget(std::move(AConnection)); });
  } catch (...) {
    FRegistry.Remove(AConnection);
    throw;
  }
}

void THttpListener::ServeAndForget(std::shared_ptr<TConnection> AConnection) {
  AConnection->Serve();
  FRegistry.Remove(AConnection);
  // AConnection is the last owner: the socket closes here, before the worker's end hook.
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
    asio::io_context context;
    asio::ip::tcp::acceptor v4(context);
    OpenListeningSocket(v4, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), port));
    if (SystemHasIpv6()) {
      asio::ip::tcp::acceptor v6(context);
      OpenListeningSocket(v6, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), port));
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
