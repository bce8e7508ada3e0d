#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::test {

/// What a test client sent TLS with. TLS 1.0 and 1.1 lower the client's security level so that
/// such a hello is really sent.
struct TTestTls {
  int MinVersion = TLS1_2_VERSION;
  int MaxVersion = TLS1_3_VERSION;
};

/// The answer a test client read, parsed.
struct TTestReply {
  /// 0 when the server closed without an answer (or the TLS handshake failed).
  int Status = 0;
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  /// Every byte read.
  std::string Raw;
  /// The negotiated TLS version ("TLSv1.2"), empty for plain HTTP or a failed handshake.
  std::string TlsVersion;
  /// True when the server neither answered nor closed within the client's patience.
  bool TimedOut = false;

  /// The value of the first header of that name (any case); empty when missing.
  std::string Header(std::string_view AName) const;
  /// True when a header of that name (any case) was sent.
  bool HasHeader(std::string_view AName) const;
};

/// Connects to 127.0.0.1:APort, sends the bytes (over TLS with ATls) and reads until the server
/// closes.
TTestReply SendRaw(uint16_t APort, std::string_view ARequestBytes, const TTestTls* ATls = nullptr);

/// SendRaw over plain HTTP from the local IPv4 address ASource (127.0.0.2, for instance).
TTestReply SendRawFrom(const std::string& ASource, uint16_t APort, std::string_view ARequestBytes);

/// Sends one request with "Host" and "Content-Length" added to AHeaders.
TTestReply Request(uint16_t APort, std::string_view AMethod, std::string_view APath,
                   const std::vector<std::pair<std::string, std::string>>& AHeaders = {},
                   std::string_view ABody = {}, const TTestTls* ATls = nullptr);

/// The value of an "Authorization" header with these Basic credentials ("user:password").
std::string BasicAuthorization(std::string_view AUserAndPassword);

/// A port that is free on all IPv4 and IPv6 addresses right now.
uint16_t FreePort();

/// True when a TCP connection to the address and port is accepted.
bool Connects(const std::string& AAddress, uint16_t APort);

/// Polls until the program answers a request on the port; false when it has not within 10 s.
bool WaitUntilServing(uint16_t APort);

/// A port that another program holds: a listening IPv4 socket on all addresses.
class TBlockedPort {
 public:
  TBlockedPort();
  ~TBlockedPort();
  uint16_t Port() const { return FPort; }

 private:
  struct TSocket;
  std::unique_ptr<TSocket> FSocket;
  uint16_t FPort = 0;
};

}  // namespace fb::test
