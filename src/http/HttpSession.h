#pragma once

// One request and its answer on an accepted stream, plain or TLS: the connection and the TLS layer
// both run it, so that everything after the TLS question is written once.

#include "http/Connection.h"
#include "http/HttpMessages.h"
#include "http/SyncStream.h"
#include "platform/Text.h"

#include <boost/beast/core/flat_buffer.hpp>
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

/// One request and its answer on a plain or TLS stream over ASocket, served with blocking calls
/// on the connection's worker thread; every wait is bounded by the stall time-out.
template <class TStream>
class THttpSession {
 public:
  THttpSession(TStream& AStream, TSyncStream& ASocket, const TConnectionSettings& ASettings,
               const std::atomic<bool>& ACut)
      : FStream(AStream), FSocket(ASocket), FSettings(ASettings), FCut(ACut) {
    FParser.header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(ASettings.Limits.MaxHeadBytes, UINT32_MAX)));
    FParser.body_limit(ASettings.Limits.MaxBodyBytes);
  }

  /// The handshake (TLS), the request, the answer and the close; a failure at any step closes
  /// the connection without more.
  void Run() {
    if constexpr (kTls) {
      // The whole handshake has the stall time.
      FSocket.ExpiresAfter(FSettings.Limits.StallTimeout);
      error_code error;
      FStream.handshake(TStream::server, error);
      if (error)
        return;
    }
    const int status = ReadRequest();
    if (status < 0)
      return;  // broke off, stalled or no HTTP: closed without an answer
    if (status > 0) {
      FResponse = ListenerAnswer(status, {});
      SetAnswer(kListenerDefaultContentType, false);
    } else if (!Handle()) {
      return;
    }
    if (Write())
      Close();
  }

 private:
  static constexpr bool kTls = !std::is_same_v<TStream, TSyncStream>;

  // 0 once the request is read, the status to answer with when a limit is passed, -1 when the
  // connection is to close without an answer. Each read gets the whole stall time: a slow sender
  // is fine, a silent one is not.
  int ReadRequest() {
    bool continueSent = false;
    for (;;) {
      FSocket.ExpiresAfter(FSettings.Limits.StallTimeout);
      error_code error;
      http::read_some(FStream, FBuffer, FParser, error);
      if (error == http::error::header_limit)
        return 431;
      if (error == http::error::body_limit)
        return 413;
      if (error)
        return -1;
      if (FParser.is_done())
        return 0;
      if (FParser.is_header_done() && !continueSent && ExpectsContinue()) {
        continueSent = true;
        if (!Send(asio::buffer(kContinue.data(), kContinue.size())))
          return -1;
      }
      if (FParser.is_header_done() && FBuffer.capacity() < kBodyReadSize)
        FBuffer.reserve(kBodyReadSize);
    }
  }

  bool ExpectsContinue() const {
    const auto value = FParser.get()[http::field::expect];
    return SameTextAscii(std::string_view(value.data(), value.size()), "100-continue");
  }

  // False when the connection is to close without an answer.
  bool Handle() {
    if (FCut.load())
      return false;
    const bool headOnly = FParser.get().method() == http::verb::head;
    // The body moves on into the request and is freed with it, before the answer is written.
    const TWebRequest request = ToWebRequest(FParser.release());
    if (!AuthorizationSchemeAccepted(request))
      return false;
    try {
      FSettings.Dispatcher->HandleRequest(request, FResponse);
    } catch (const std::exception& AError) {
      FResponse = ListenerAnswer(500, AError.what());
    } catch (...) {
      FResponse = ListenerAnswer(500, "Internal error");
    }
    SetAnswer(kModuleDefaultContentType, headOnly);
    return true;
  }

  static TWebResponse ListenerAnswer(int AStatusCode, std::string_view AText) {
    TWebResponse response;
    response.SetStatusCode(AStatusCode);
    response.SetContent(std::string(AText));
    if (!AText.empty())
      response.SetContentType(std::string(kListenerDefaultContentType));
    return response;
  }

  // The answer goes out as its head and the response's content as it stands: a large body is
  // not copied behind the head.
  void SetAnswer(std::string_view ADefaultContentType, bool AHeadOnly) {
    FAnswerHead = FormatAnswerHead(FResponse, ADefaultContentType);
    FAnswerBody = AnswerHasBody(FResponse, AHeadOnly) ? asio::buffer(FResponse.Content())
                                                      : asio::const_buffer();
  }

  bool Write() {
    if (FCut.load())
      return false;
    // Not a std::array: once its first element is sent Asio passes it on as an empty buffer, on
    // which the TLS stream writes nothing, and a write of nothing ends the answer early.
    const std::vector<asio::const_buffer> answer{asio::buffer(FAnswerHead), FAnswerBody};
    return Send(answer);
  }

  template <class TBuffers>
  bool Send(const TBuffers& ABuffers) {
    FSocket.ExpiresAfter(FSettings.Limits.StallTimeout);
    error_code error;
    asio::write(FStream, ABuffers, error);
    return !error;
  }

  void Close() {
    if constexpr (kTls) {
      FSocket.ExpiresAfter(kCloseGrace);
      error_code ignored;
      FStream.shutdown(ignored);
    } else if (HasUnreadInput()) {
      FSocket.ExpiresAfter(kCloseGrace);
      FSocket.Socket().ShutdownSend();
      Drain();
    }
    // Otherwise the socket closes when the connection ends: with nothing unread, the close
    // sends a plain end of stream behind the answer.
  }

  // Bytes the peer sent beyond the request (already read or still waiting in the socket) would
  // turn the close into a reset that could destroy the answer on its way.
  bool HasUnreadInput() {
    error_code error;
    const size_t waiting = FSocket.Socket().Available(error);
    return FBuffer.size() > 0 || waiting > 0 || error;
  }

  // Reads until the peer closes or the close grace ends.
  void Drain() {
    error_code error;
    while (!error)
      FSocket.read_some(asio::buffer(FScratch), error);
  }

  TStream& FStream;
  TSyncStream& FSocket;
  const TConnectionSettings& FSettings;
  const std::atomic<bool>& FCut;
  beast::flat_buffer FBuffer;
  THttpRequestParser FParser;
  TWebResponse FResponse;
  std::string FAnswerHead;
  asio::const_buffer FAnswerBody;
  std::array<char, 4096> FScratch{};
};

/// Serves one request and its answer on AStream, which runs over ASocket.
template <class TStream>
void RunSession(TStream& AStream, TSyncStream& ASocket, const TConnectionSettings& ASettings,
                const std::atomic<bool>& ACut) {
  THttpSession<TStream>(AStream, ASocket, ASettings, ACut).Run();
}

}  // namespace session

}  // namespace fb
