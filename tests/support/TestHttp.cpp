/*
 * A small HTTP/1.1 test client on Boost.Asio. Each call builds one TTestConnection that connects
 * to a local address, optionally does a TLS handshake without checking the certificate, and writes
 * the request while it reads until the server closes, an error occurs or 20 seconds pass. The
 * collected bytes are then split into status, reason, headers and body in a TTestReply; status 0
 * means no answer head arrived. Helpers around it find a port free on both IPv4 and IPv6, wait for
 * a server to answer, hold a port busy and build a Basic authorization value.
 */
#include "support/TestHttp.h"

#include "platform/Asio.h"

#include <boost/asio/ssl.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <optional>
#include <thread>

namespace fb::test {

namespace {

using asio::ip::tcp;
using boost::system::error_code;

// Long enough for any answer of the tests; short enough that a hanging server fails a test
// instead of the whole run.
constexpr std::chrono::seconds kPatience{20};

// Case-insensitive for ASCII letters only; other bytes must match exactly. Header names are
// compared with it.
bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(A[i]) != lower(B[i]))
      return false;
  }
  return true;
}

// Only spaces and tabs count as blanks.
std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
    AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
    AText.remove_suffix(1);
  return AText;
}

// Parses one answer head at the start of AText into AReply; returns the length of the head,
// or 0 when AText does not start with one.
size_t ParseHead(std::string_view AText, TTestReply& AReply) {
  // The head ends at the first empty line; text that does not begin with "HTTP/" is not an answer.
  const size_t end = AText.find("\r\n\r\n");
  if (end == std::string_view::npos || AText.substr(0, 5) != "HTTP/")
    return 0;
  const std::string_view head = AText.substr(0, end);
  size_t lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  const size_t firstBlank = statusLine.find(' ');
  if (firstBlank == std::string_view::npos)
    return 0;
  const std::string_view rest = statusLine.substr(firstBlank + 1);
  const size_t secondBlank = rest.find(' ');
  // "HTTP/1.1 200 OK" leaves rest = "200 OK", so Status is 200 and Reason is "OK". With no reason
  // Reason is empty; atoi turns a non-number into 0.
  AReply.Status = std::atoi(std::string(rest.substr(0, secondBlank)).c_str());
  AReply.Reason = secondBlank == std::string_view::npos ? std::string()
                                                        : std::string(rest.substr(secondBlank + 1));
  AReply.Headers.clear();
  // Each header line is split at its first colon, and lines without a colon are skipped. Values
  // are trimmed, names keep their spelling, and repeated headers are all kept in order.
  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    AReply.Headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(Trim(line.substr(colon + 1))));
  }
  // Adds 4 for the "\r\n\r\n" that ends the head, so the caller lands on the first body byte.
  return end + 4;
}

void ParseReply(TTestReply& AReply) {
  std::string_view text = AReply.Raw;
  // Interim answers ("100 Continue") come before the real one.
  while (true) {
    // For "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nhi", the 100 head is skipped, the
    // 200 head is parsed and Body is "hi". A status below 100 (such as atoi's 0) also ends the
    // loop.
    const size_t headLength = ParseHead(text, AReply);
    // A missing or broken head anywhere resets status, reason and headers; Raw keeps the bytes for
    // the failure message.
    if (headLength == 0) {
      AReply.Status = 0;
      AReply.Reason.clear();
      AReply.Headers.clear();
      return;
    }
    text.remove_prefix(headLength);
    if (AReply.Status >= 200 || AReply.Status < 100)
      break;
  }
  // Everything after the last head, without Content-Length or chunked decoding.
  AReply.Body = std::string(text);
}

/// One connection of the test client, run on its own event loop with a deadline.
class TTestConnection {
 public:
  TTestConnection(uint16_t APort, std::string_view ABytes, const TTestTls* ATls)
      : FEndpoint(asio::ip::make_address_v4("127.0.0.1"), APort), FBytes(ABytes) {
    if (ATls) {
      SSL_CTX* native = FTlsContext.native_handle();
      // ATls fixes the TLS versions the client offers, so tests can try versions the server should
      // refuse.
      SSL_CTX_set_min_proto_version(native, ATls->MinVersion);
      SSL_CTX_set_max_proto_version(native, ATls->MaxVersion);
      if (ATls->MinVersion < TLS1_2_VERSION) {
        // Without this OpenSSL 3 refuses to offer TLS 1.0 and 1.1 at all.
        SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
      }
      // No verification, because the test certificates are self-signed.
      FTlsContext.set_verify_mode(asio::ssl::verify_none);
      // The TLS stream works on FSocket by reference, so closing FSocket after a timeout ends the
      // TLS stream too.
      FTls.emplace(FSocket, FTlsContext);
    }
  }

  /// Sends from this local address (a loopback address other than 127.0.0.1, say).
  void BindTo(const std::string& ASource) {
    // Must run before Run: an open socket keeps this local address through async_connect. Port 0
    // lets the system choose the local port.
    FSocket.open(tcp::v4());
    FSocket.bind(tcp::endpoint(asio::ip::make_address_v4(ASource), 0));
  }

  TTestReply Run() {
    // A failed connect or handshake just ends the chain; the reply stays empty and ParseReply
    // reports status 0.
    FSocket.async_connect(FEndpoint, [this](const error_code& AError) {
      if (AError)
        return;
      if (!FTls)
        return StartIo(FSocket);
      FTls->async_handshake(asio::ssl::stream_base::client, [this](const error_code& AHandshake) {
        if (AHandshake)
          return;
        FReply.TlsVersion = SSL_get_version(FTls->native_handle());
        StartIo(*FTls);
      });
    });
    // run_for returns early once no work is left, which is when the read chain ends. If the
    // context is still busy after kPatience, the server kept the connection open and the reply is
    // marked TimedOut.
    FContext.run_for(kPatience);
    if (!FContext.stopped()) {
      FReply.TimedOut = true;
      error_code ignored;
      FSocket.close(ignored);
    }
    ParseReply(FReply);
    return std::move(FReply);
  }

 private:
  template <class TStream>
  void StartIo(TStream& AStream) {
    // Written and read at once: a server may answer (and close) before it has read everything.
    asio::async_write(AStream, asio::buffer(FBytes), [](const error_code&, size_t) {});
    ReadSome(AStream);
  }

  template <class TStream>
  void ReadSome(TStream& AStream) {
    AStream.async_read_some(asio::buffer(FBuffer),
                            [this, &AStream](const error_code& AError, size_t ARead) {
                              // Bytes are kept even when the read also reports an error. Any
                              // error, end of stream included, ends the reading.
                              FReply.Raw.append(FBuffer.data(), ARead);
                              if (!AError)
                                ReadSome(AStream);
                            });
  }

  asio::io_context FContext;
  asio::ssl::context FTlsContext{asio::ssl::context::tls_client};
  tcp::socket FSocket{FContext};
  std::optional<asio::ssl::stream<tcp::socket&>> FTls;
  tcp::endpoint FEndpoint;
  std::string FBytes;
  std::array<char, 16384> FBuffer{};
  TTestReply FReply;
};

}  // namespace

// Returns the first match. An empty result cannot tell a missing header from an empty one;
// HasHeader can.
std::string TTestReply::Header(std::string_view AName) const {
  for (const auto& [name, value] : Headers) {
    if (SameTextAscii(name, AName))
      return value;
  }
  return {};
}

bool TTestReply::HasHeader(std::string_view AName) const {
  for (const auto& header : Headers) {
    if (SameTextAscii(header.first, AName))
      return true;
  }
  return false;
}

TTestReply SendRaw(uint16_t APort, std::string_view ARequestBytes, const TTestTls* ATls) {
  TTestConnection connection(APort, ARequestBytes, ATls);
  return connection.Run();
}

TTestReply Request(uint16_t APort, std::string_view AMethod, std::string_view APath,
                   const std::vector<std::pair<std::string, std::string>>& AHeaders,
                   std::string_view ABody, const TTestTls* ATls) {
  std::string bytes;
  // The caller's headers go between Host and Content-Length. Content-Length is always sent, so an
  // empty body gives "Content-Length: 0".
  bytes.append(AMethod).append(" ").append(APath).append(" HTTP/1.1\r\n");
  bytes.append("Host: 127.0.0.1:").append(std::to_string(APort)).append("\r\n");
  for (const auto& [name, value] : AHeaders)
    bytes.append(name).append(": ").append(value).append("\r\n");
  bytes.append("Content-Length: ").append(std::to_string(ABody.size())).append("\r\n\r\n");
  bytes.append(ABody);
  return SendRaw(APort, bytes, ATls);
}

TTestReply SendRawFrom(const std::string& ASource, uint16_t APort, std::string_view ARequestBytes) {
  TTestConnection connection(APort, ARequestBytes, nullptr);
  connection.BindTo(ASource);
  return connection.Run();
}

uint16_t FreePort() {
  asio::io_context context;
  // Port 0 lets the system pick an IPv4 port, which is then also tried on IPv6 with v6_only so
  // that both families are free. Both acceptors close at the end of each attempt, so the port is
  // only known to be free at that moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    error_code error;
    tcp::acceptor v4(context);
    v4.open(tcp::v4(), error);
    v4.set_option(asio::socket_base::reuse_address(true), error);
    v4.bind(tcp::endpoint(tcp::v4(), 0), error);
    if (error)
      continue;
    const uint16_t port = v4.local_endpoint(error).port();
    if (error)
      continue;
    tcp::acceptor v6(context);
    v6.open(tcp::v6(), error);
    // Without IPv6 the IPv4 port is enough.
    if (error)
      return port;  // no IPv6 here
    v6.set_option(asio::ip::v6_only(true), error);
    v6.set_option(asio::socket_base::reuse_address(true), error);
    v6.bind(tcp::endpoint(tcp::v6(), port), error);
    if (!error)
      return port;
  }
  // Records a failure but lets the test go on with port 0.
  ADD_FAILURE() << "no free port found";
  return 0;
}

std::string BasicAuthorization(std::string_view AUserAndPassword) {
  // Four base64 characters per three bytes, rounded up, plus the NUL that EVP_EncodeBlock writes.
  // "user:pw" has 7 bytes, giving a buffer of 13 and 12 characters of result.
  std::string encoded(4 * ((AUserAndPassword.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                   reinterpret_cast<const unsigned char*>(AUserAndPassword.data()),
                                   static_cast<int>(AUserAndPassword.size()));
  encoded.resize(static_cast<size_t>(size));
  return "Basic " + encoded;
}

bool Connects(const std::string& AAddress, uint16_t APort) {
  asio::io_context context;
  tcp::socket socket(context);
  error_code error;
  // make_address accepts IPv4 or IPv6 text. The connect blocks with no deadline of its own.
  socket.connect(tcp::endpoint(asio::ip::make_address(AAddress), APort), error);
  return !error;
}

// Up to 200 tries 50 ms apart, about ten seconds plus the requests themselves. Any answer head
// counts, even an error status.
bool WaitUntilServing(uint16_t APort) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (Request(APort, "GET", "/VIRAD/api/version").Status != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct TBlockedPort::TSocket {
  // Context is declared first because Acceptor is built on it.
  asio::io_context Context;
  tcp::acceptor Acceptor{Context};
};

TBlockedPort::TBlockedPort() : FSocket(std::make_unique<TSocket>()) {
  tcp::acceptor& acceptor = FSocket->Acceptor;
  // The port from FreePort may be taken before the bind, so up to 20 ports are tried. The port
  // listens with a backlog of 1, and nothing here accepts connections.
  for (int attempt = 0; attempt < 20; ++attempt) {
    error_code error;
    // Drops the socket of a failed attempt before opening a new one.
    acceptor.close(error);
    FPort = FreePort();
    acceptor.open(tcp::v4(), error);
    if (!error)
      acceptor.bind(tcp::endpoint(tcp::v4(), FPort), error);
    if (!error)
      acceptor.listen(1, error);
    if (!error)
      return;
  }
  // After 20 failures FPort holds the last port tried, with nothing listening on it.
  ADD_FAILURE() << "no port to block";
}

TBlockedPort::~TBlockedPort() = default;

}  // namespace fb::test
