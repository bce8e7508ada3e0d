#pragma once

#include "http/WebRequest.h"
#include "http/WebResponse.h"
#include "platform/Asio.h"

// g++ 12 with sanitizers warns falsely about an optional inside Beast's parser; clang (the fuzz
// build) has no such warning and would warn about the unknown name instead.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace fb {

/// A request body kept as a string, read by appending each piece: Beast's own string body
/// zero-fills room for each piece before it copies the piece in, a second pass over every byte of
/// a large print job.
struct TRequestBody {
  using value_type = std::string;
  using writer = boost::beast::http::string_body::writer;

  static std::uint64_t size(const value_type& ABody) { return ABody.size(); }

  class reader {
   public:
    template <bool isRequest, class TFields>
    reader(boost::beast::http::header<isRequest, TFields>&, value_type& ABody) : FBody(ABody) {}

    void init(const boost::optional<std::uint64_t>& ALength, boost::system::error_code& AError) {
      AError = {};
      if (!ALength)
        return;
      if (*ALength > FBody.max_size()) {
        AError = boost::beast::http::error::buffer_overflow;
        return;
      }
      FBody.reserve(static_cast<size_t>(*ALength));
    }

    template <class TBuffers>
    size_t put(const TBuffers& ABuffers, boost::system::error_code& AError) {
      AError = {};
      size_t count = 0;
      for (auto it = boost::asio::buffer_sequence_begin(ABuffers);
           it != boost::asio::buffer_sequence_end(ABuffers); ++it) {
        const boost::asio::const_buffer piece(*it);
        FBody.append(static_cast<const char*>(piece.data()), piece.size());
        count += piece.size();
      }
      return count;
    }

    void finish(boost::system::error_code& AError) { AError = {}; }

   private:
    value_type& FBody;
  };
};

/// The request as the parser read it.
using THttpRequestMessage = boost::beast::http::request<TRequestBody>;
/// The parser of one request.
using THttpRequestParser = boost::beast::http::request_parser<TRequestBody>;

/// Decodes %XX sequences; a "%" that does not start one stays as it is.
std::string PercentDecode(std::string_view AText);

/// The request object handed to the application: method as sent, path percent-decoded without
/// the query, query as sent, headers as sent, the peer's address; the body moves over instead of
/// being copied (a print job's body can be large).
TWebRequest ToWebRequest(THttpRequestMessage&& AMessage, std::string ARemoteAddr = {});

/// A time in the HTTP date form, in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point ATime);

/// The standard reason phrase of a status code; "Unknown" for codes without one.
std::string_view ReasonPhrase(int AStatusCode);

/// The head of an answer, up to and with the blank line: status line, "Connection: close",
/// "Content-Type" when there is a body (kDefaultContentType when the response names none),
/// "Content-Encoding" when set, "Content-Length", "Date", "X-Content-Type-Options" and
/// "Content-Security-Policy" that forbid sniffing, running and framing, the custom headers. The
/// body, when AnswerHasBody, is the response's content as it stands, so that a large one is sent
/// without a copy.
std::string FormatAnswerHead(
    const TWebResponse& AResponse,
    std::chrono::system_clock::time_point ATime = std::chrono::system_clock::now());
/// True when the answer carries the response's content as its body: not for HEAD, nor for a
/// status without one (1xx, 204, 304).
bool AnswerHasBody(const TWebResponse& AResponse, bool AHeadOnly);

/// Escapes & < > " ' for HTML text.
std::string HtmlEscape(std::string_view AText);

/// The 500 page for an error raised while a request was answered; message and path escaped.
std::string InternalErrorPage(std::string_view AMessage, std::string_view APath);

/// Turns AResponse into the 500 answer for an error raised while the request for APath was
/// answered: the page above, with no content type or encoding of its own. Custom headers stay.
void SetInternalErrorAnswer(TWebResponse& AResponse, std::string_view AMessage,
                            std::string_view APath);

}  // namespace fb
