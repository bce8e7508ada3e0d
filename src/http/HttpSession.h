#pragma once

// One request and its answer on an accepted stream, plain or TLS: the connection and the TLS layer
// both run it, so that everything after the TLS question is written once.

#include "http/Connection.h"
#include "http/HttpMessages.h"
#include "platform/Text.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <type_traits>
#include <vector>

namespace fb {

namespace session {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// How long closing may take: the TLS close alert, or reading what the peer still sends so that
// the answer is not lost to a reset.
inline constexpr std::chrono::milliseconds kCloseGrace{1000};

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A body is read in pieces of up to this size. The read buffer starts small, and without this
// each read took only what fitted in it: a large print job went in pieces of a few hundred bytes.
constexpr size_t kBodyReadSize = 64 * 1024;

/// One request and its answer on a plain or TLS stream; everything after the TLS question is
/// written once for both. Runs on the connection's own event loop.
template <class TStream>
class THttpSession {
 public:
  THttpSession(TStream& AStream, const TConnectionSettings& ASettings,
               const std::atomic<bool>& ACut)
      : FStream(AStream), FSettings(ASettings), FCut(ACut) {
    FParser.header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(ASettings.Limits.MaxHeadBytes, UINT32_MAX)));
    FParser.body_limit(ASettings.Limits.MaxBodyBytes);
  }

  /// Starts with the handshake (TLS) or the request.
  void Start() {
    if constexpr (kTls) {
      Lowest().expires_after(FSettings.Limits.StallTimeout);
      FStream.async_handshake(TStream::server, [this](const error_code& AError) {
        if (!AError)
          ReadSome();  // a failed handshake closes silently
      });
    } else {
      ReadSome();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<TStream, beast::tcp_stream>;

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(FStream); }

  // Each read gets the whole stall time: a slow sender is fine, a silent one is not.
  void ReadSome() {
    Lowest().expires_after(FSettings.Limits.StallTimeout);
    http::async_read_some(FStream, FBuffer, FParser,
                          [this](const error_code& AError, size_t) { OnRead(AError); });
  }

  void OnRead(const error_code& AError) {
    if (AError == http::error::header_limit)
      return AnswerByListener(431);
    if (AError == http::error::body_limit)
      return AnswerByListener(413);
    if (AError)
      return;  // broke off, stalled or no HTTP: closed without an answer
    if (FParser.is_done())
      return Handle();
    if (FParser.is_header_done() && !FContinueSent && ExpectsContinue())
      return SendContinue();
    if (FParser.is_header_done() && FBuffer.capacity() < kBodyReadSize)
      FBuffer.reserve(kBodyReadSize);
    ReadSome();
  }

  bool ExpectsContinue() const {
    const auto value = FParser.get()[http::field::expect];
    return SameTextAscii(std::string_view(value.data(), value.size()), "100-continue");
  }

  void SendContinue() {
    FContinueSent = true;
    Lowest().expires_after(FSettings.Limits.StallTimeout);
    asio::async_write(FStream, asio::buffer(kContinue.data(), kContinue.size()),
                      [this](const error_code& AError, size_t) {
                        if (!AError)
                          ReadSome();
                      });
  }

  void Handle() {
    if (FCut.load())
      return;
    const bool headOnly = FParser.get().method() == http::verb::head;
    // The body moves on into the request and is freed with it, before the answer is written.
    const TWebRequest request = ToWebRequest(FParser.release());
    if (!AuthorizationSchemeAccepted(request))
      return;
    try {
      FSettings.Dispatcher->HandleRequest(request, FResponse);
    } catch (const std::exception& AError) {
      FResponse = ListenerAnswer(500, AError.what());
    } catch (...) {
      FResponse = ListenerAnswer(500, "Internal error");
    }
    SetAnswer(kModuleDefaultContentType, headOnly);
    Write();
  }

  static TWebResponse ListenerAnswer(int AStatusCode, std::string_view AText) {
    TWebResponse response;
    response.SetStatusCode(AStatusCode);
    response.SetContent(std::string(AText));
    if (!AText.empty())
      response.SetContentType(std::string(kListenerDefaultContentType));
    return response;
  }

  void AnswerByListener(int AStatusCode) {
    FResponse = ListenerAnswer(AStatusCode, {});
    SetAnswer(kListenerDefaultContentType, false);
    Write();
  }

  // The answer goes out as its head and the response's content as it stands: a large body is
  // not copied behind the head.
  void SetAnswer(std::string_view ADefaultContentType, bool AHeadOnly) {
    FAnswerHead = FormatAnswerHead(FResponse, ADefaultContentType);
    FAnswerBody = AnswerHasBody(FResponse, AHeadOnly) ? asio::buffer(FResponse.Content())
                                                      : asio::const_buffer();
  }

  void Write() {
    if (FCut.load())
      return;
    Lowest().expires_after(FSettings.Limits.StallTimeout);
    // Not a std::array: once its first element is sent Asio passes it on as an empty buffer, on
    // which the TLS stream writes nothing, and a write of nothing ends the answer early.
    const std::vector<asio::const_buffer> answer{asio::buffer(FAnswerHead), FAnswerBody};
    asio::async_write(FStream, answer, [this](const error_code& AError, size_t) {
      if (!AError)
        Close();
    });
  }

  void Close() {
    if constexpr (kTls) {
      Lowest().expires_after(kCloseGrace);
      FStream.async_shutdown([](const error_code&) {});
    } else if (HasUnreadInput()) {
      Lowest().expires_after(kCloseGrace);
      error_code ignored;
      Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      Drain();
    }
    // Otherwise the socket closes when the connection ends: with nothing unread, the close
    // sends a plain end of stream behind the answer.
  }

  // Bytes the peer sent beyond the request (already read or still waiting in the socket) would
  // turn the close into a reset that could destroy the answer on its way.
  bool HasUnreadInput() {
    error_code error;
    const size_t waiting = Lowest().socket().available(error);
    return FBuffer.size() > 0 || waiting > 0 || error;
  }

  // Reads until the peer closes, so that unread request bytes do not turn the close into a
  // reset.
  void Drain() {
    Lowest().async_read_some(asio::buffer(FScratch), [this](const error_code& AError, size_t) {
      if (!AError)
        Drain();
    });
  }

  TStream& FStream;
  const TConnectionSettings& FSettings;
  const std::atomic<bool>& FCut;
  beast::flat_buffer FBuffer;
  http::request_parser<http::string_body> FParser;
  TWebResponse FResponse;
  std::string FAnswerHead;
  asio::const_buffer FAnswerBody;
  bool FContinueSent = false;
  std::array<char, 4096> FScratch{};
};

/// Serves one request and its answer on AStream until the connection's event loop runs dry.
template <class TStream>
void RunSession(TStream& AStream, const TConnectionSettings& ASettings,
                const std::atomic<bool>& ACut, asio::io_context& AContext) {
  THttpSession<TStream> session(AStream, ASettings, ACut);
  session.Start();
  AContext.run();
}

}  // namespace session

}  // namespace fb
