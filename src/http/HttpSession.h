#pragma once

// One request and its answer on an accepted stream, plain or TLS: the connection and the TLS layer
// both run it, so that everything after the TLS question is written once.

#include "http/Connection.h"
#include "http/HttpMessages.h"
#include "http/SyncStream.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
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
               TConnectionState& AState)
      : FStream(AStream),
        FSocket(ASocket),
        FSettings(ASettings),
        FState(AState),
        FLogging(LogEnabled()),
        FPeer(ASocket.Socket().PeerAddress()) {
    FParser.header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(ASettings.Limits.MaxHeadBytes, UINT32_MAX)));
    FParser.body_limit(ASettings.Limits.MaxBodyBytes);
  }

  /// The handshake (TLS), the request, the answer and the close; a failure at any step closes
  /// the connection without more.
  void Run() {
    if constexpr (kTls) {
      // The whole handshake has the stall time.
      ExpireForReading();
      error_code error;
      FStream.handshake(TStream::server, error);
      if (error) {
        if (error == asio::error::timed_out)
          LogTimeOut();
        else
          Log("TLS handshake failed: " + error.message());
        return;
      }
    }
    const int status = ReadRequest();
    if (status < 0)
      return;  // broke off, stalled or no HTTP: closed without an answer
    if (status > 0) {
      Log(status == 431 ? "request head too large, answered 431"
                        : "request body too large, answered 413");
      FResponse.SetStatusCode(status);
      SetAnswer(false);
    } else if (!Handle()) {
      return;
    }
    const bool written = Write();
    LogRequest();
    if (written)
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
      ExpireForReading();
      error_code error;
      FBytesIn += http::read_some(FStream, FBuffer, FParser, error);
      if (FBytesIn > 0)
        FState.InFlight.store(true);
      if (error == http::error::header_limit)
        return 431;
      if (error == http::error::body_limit)
        return 413;
      if (error) {
        LogReadFailure(error);
        return -1;
      }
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
    if (FState.Cut.load())
      return false;
    const bool headOnly = FParser.get().method() == http::verb::head;
    // The body moves on into the request and is freed with it, before the answer is written.
    TWebRequest request = ToWebRequest(FParser.release(), FPeer);
    // A handler that sees the cut ends its request between two steps (media, slices of a file).
    request.SetStopSignal(TStopSignal(FState.Cut));
    if (FLogging) {
      FMethod = request.Method();
      FPath = FSettings.Application->LoggedPath(request.PathInfo());
    }
    auto answer = Answer(request);
    if (!answer) {
      Log("Authorization scheme other than Basic, closed without an answer");
      return false;
    }
    FResponse = std::move(*answer);
    SetAnswer(headOnly);
    return true;
  }

  // The application's answer; an error that escapes it is answered with the 500 page.
  std::optional<TWebResponse> Answer(const TWebRequest& ARequest) {
    try {
      return FSettings.Application->Answer(ARequest);
    } catch (const std::exception& AError) {
      TWebResponse response;
      SetInternalErrorAnswer(response, AError.what(), ARequest.PathInfo());
      if (FLogging) {
        const std::string path = FSettings.Application->LoggedPath(ARequest.PathInfo());
        TLogRecord record;
        record.Level = TLogLevel::Error;
        record.Event = "internal_error";
        record.Peer = FPeer;
        record.Method = ARequest.Method();
        record.Path = path;
        record.Status = 500;
        LogLine(record, {FPeer, " 500 on ", ARequest.Method(), " ", path, ": ", AError.what()});
      }
      return response;
    }
  }

  // The answer goes out as its head and the response's content as it stands: a large body is
  // not copied behind the head.
  void SetAnswer(bool AHeadOnly) {
    FAnswerHead = FormatAnswerHead(FResponse);
    FAnswerBody = AnswerHasBody(FResponse, AHeadOnly) ? asio::buffer(FResponse.Content())
                                                      : asio::const_buffer();
  }

  bool Write() {
    if (FState.Cut.load())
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
    FBytesOut += asio::write(FStream, ABuffers, error);
    return !error;
  }

  void Log(std::string_view AText) const {
    if (FLogging) {
      TLogRecord record;
      record.Level = TLogLevel::Warning;
      record.Event = "connection";
      record.Peer = FPeer;
      LogLine(record, {FPeer, " ", AText});
    }
  }

  // Each read waits for the stall time, but never past the time the whole request has.
  void ExpireForReading() {
    const auto left = FStart + FSettings.Limits.RequestTimeout - std::chrono::steady_clock::now();
    FSocket.ExpiresAfter(std::min<std::chrono::steady_clock::duration>(
        FSettings.Limits.StallTimeout,
        std::max(left, std::chrono::steady_clock::duration::zero())));
  }

  void LogTimeOut() const {
    if (std::chrono::steady_clock::now() - FStart >= FSettings.Limits.RequestTimeout) {
      Log("request not whole within " + std::to_string(FSettings.Limits.RequestTimeout.count()) +
          " ms, closed");
    } else {
      Log("stalled: nothing received for " + std::to_string(FSettings.Limits.StallTimeout.count()) +
          " ms, closed");
    }
  }

  // A peer that goes away before sending anything is no failure; one that stalls, takes too long
  // or sends no HTTP is.
  void LogReadFailure(const error_code& AError) const {
    if (AError == asio::error::timed_out) {
      LogTimeOut();
    } else if (FBytesIn > 0 ||
               AError.category() == http::make_error_code(http::error::bad_target).category()) {
      Log("request broken off: " + AError.message());
    }
  }

  // One line per answered request: peer, TLS or not, method, path, status, time taken, bytes.
  // Its figures are written without a formatted print, which cost more than the rest of the line.
  void LogRequest() const {
    if (!FLogging)
      return;
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - FStart;
    char figures[96];
    char* const end = figures + sizeof figures;
    char* out = figures;
    const auto put = [&](std::string_view APart) {
      out = std::copy_n(APart.data(), std::min<size_t>(APart.size(), size_t(end - out)), out);
    };
    const auto number = [&](auto AValue, auto... AFormat) {
      out = std::to_chars(out, end, AValue, AFormat...).ptr;
    };
    put(" ");
    number(FResponse.StatusCode());
    put(" ");
    number(took.count(), std::chars_format::fixed, 3);
    put("ms in=");
    number(FBytesIn);
    put(" out=");
    number(FBytesOut);
    const auto orDash = [](const std::string& AText) {
      return AText.empty() ? std::string_view("-") : std::string_view(AText);
    };
    TLogRecord record;
    record.Event = "request";
    record.Peer = FPeer;
    record.Method = FMethod;
    record.Path = FPath;
    record.Status = FResponse.StatusCode();
    record.Milliseconds = took.count();
    record.Bytes = int64_t(FBytesOut);
    record.BytesIn = int64_t(FBytesIn);
    LogLine(record, {FPeer, kTls ? " https " : " http ", orDash(FMethod), " ", orDash(FPath),
                     std::string_view(figures, size_t(out - figures))});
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
  TConnectionState& FState;
  const bool FLogging;
  const std::string FPeer;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  size_t FBytesIn = 0;
  size_t FBytesOut = 0;
  std::string FMethod;
  std::string FPath;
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
                TConnectionState& AState) {
  THttpSession<TStream>(AStream, ASocket, ASettings, AState).Run();
}

}  // namespace session

}  // namespace fb
