#pragma once

#include "http/ConnectionRegistry.h"
#include "http/HttpOptions.h"
#include "http/Scheduler.h"
#include "http/WebApplication.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// The HTTP or HTTPS listener. Activation listens on all IPv4 addresses and, where the system
/// has IPv6, on all IPv6 addresses (or on the addresses that the bind list names). The workers
/// of the scheduler wait in accept at each address themselves, and the worker that takes a
/// connection serves it start to end: the TLS question and handshake, one request handed to the
/// application, the answer with "Connection: close", close.
/// Activation, deactivation and the setters belong to one thread (the main thread).
class THttpListener {
 public:
  /// A listener that serves AApplication, which must outlive it.
  explicit THttpListener(TWebApplication& AApplication);
  /// Deactivates first.
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  /// Sets the port that the next activation listens on.
  void SetDefaultPort(uint16_t APort);
  /// The port that activation listens on.
  uint16_t DefaultPort() const;
  /// Sets the session cookie name; sessions are off, so it is only shown, never sent.
  void SetSessionCookieName(std::string AName);
  /// The session cookie name.
  const std::string& SessionCookieName() const;
  /// Takes ownership of the worker scheduler and initialises it (InitComponent); not while active.
  void SetScheduler(std::unique_ptr<TSchedulerOfThread> AScheduler);
  /// Attaches the TLS layer with these files, loaded anew at each activation.
  void SetTls(TTlsOptions AOptions);
  /// Sets the question, asked per connection with its local port, whether it speaks TLS.
  void SetOnQuerySslPort(std::function<bool(uint16_t APort)> AQuery);
  /// Sets the request limits and the stall time-out for later activations.
  void SetLimits(THttpLimits ALimits);
  /// Sets the addresses and host names (comma-separated, ResolveBindAddresses) that later
  /// activations listen on, each resolved then; empty means all IPv4 and IPv6 addresses.
  void SetBindAddress(std::string AAddress);

  /// Listens; raises ESocketError (also for a bind item that is no address and no name that
  /// resolves) or ETlsError on failure, leaving everything closed and inactive.
  void Activate();
  /// Closes the listening sockets, cuts every open connection and waits for every worker. With
  /// AGrace, requests that have begun to arrive may finish until it has passed, and only then are
  /// their connections cut; connections that have sent nothing are cut at once.
  void Deactivate(std::chrono::milliseconds AGrace = std::chrono::milliseconds(0));
  /// True while listening.
  bool Active() const;

  /// The HTTP library's own version string.
  static std::string LibraryVersion();

 private:
  TWebApplication& FApplication;
  uint16_t FDefaultPort = 80;
  std::string FSessionCookieName;
  std::unique_ptr<TSchedulerOfThread> FScheduler;
  std::optional<TTlsOptions> FTls;
  std::function<bool(uint16_t)> FOnQuerySslPort;
  THttpLimits FLimits;
  std::string FBindAddress;
  TConnectionRegistry FRegistry;
  bool FActive = false;
};

/// True when a listening socket can be opened on the port (low 16 bits) on all IPv4 and, where
/// the system has them, all IPv6 addresses, with the listener's options; never raises.
bool PortIsFree(int32_t APort);
/// PortIsFree, with the system's reason in AReason when the port is not free.
bool PortIsFree(int32_t APort, std::string& AReason);

}  // namespace fb
