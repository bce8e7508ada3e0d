#include "http/HttpMessages.h"

#include "platform/Text.h"

#include <algorithm>
#include <array>

namespace fb {

namespace http = boost::beast::http;

namespace {

// The path of an origin-form or absolute-form request target, without the query.
std::string_view TargetPath(std::string_view ATarget) {
  ATarget = ATarget.substr(0, ATarget.find('?'));
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithTextAscii(ATarget, scheme)) {
      const size_t slash = ATarget.find('/', scheme.size());
      return slash == std::string_view::npos ? std::string_view("/") : ATarget.substr(slash);
    }
  }
  return ATarget;
}

bool IsLineBreakOrNul(char AChar) {
  return AChar == '\r' || AChar == '\n' || AChar == '\0';
}

// Header texts come from modules and handlers; a CR or LF in them would end the header early.
// The clean runs between such characters go in whole: this runs for every header of every answer.
void AppendHeaderText(std::string& AOut, std::string_view AText) {
  while (!AText.empty()) {
    const auto stop = std::find_if(AText.begin(), AText.end(), IsLineBreakOrNul);
    AOut.append(AText.begin(), stop);
    if (stop == AText.end())
      break;
    AText.remove_prefix(static_cast<size_t>(stop - AText.begin()) + 1);
  }
}

void AddHeader(std::string& AOut, std::string_view AName, std::string_view AValue) {
  AppendHeaderText(AOut, AName);
  AOut += ": ";
  AppendHeaderText(AOut, AValue);
  AOut += "\r\n";
}

// 1xx and 204 answers carry neither a body nor its length.
bool HasNoBodyFields(int AStatusCode) {
  return AStatusCode < 200 || AStatusCode == 204;
}

// The status code written: one that does not fit the status line becomes 500.
int AnswerStatus(const TWebResponse& AResponse) {
  const int status = AResponse.StatusCode();
  return (status < 100 || status > 999) ? 500 : status;
}

}  // namespace

std::string PercentDecode(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size()) {
      const int high = HexDigitValue(AText[i + 1]);
      const int low = HexDigitValue(AText[i + 2]);
      if (high >= 0 && low >= 0) {
        result += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    result += AText[i];
  }
  return result;
}

TWebRequest ToWebRequest(THttpRequestMessage&& AMessage, std::string ARemoteAddr) {
  const std::string_view target(AMessage.target().data(), AMessage.target().size());
  const size_t question = target.find('?');
  std::string query =
      question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  TWebRequest::THeaders headers;
  for (const auto& field : AMessage) {
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return TWebRequest(std::string(AMessage.method_string()), PercentDecode(TargetPath(target)),
                     std::move(query), std::move(headers), std::move(AMessage.body()),
                     std::move(ARemoteAddr));
}

std::string HttpDate(std::chrono::system_clock::time_point ATime) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = floor<std::chrono::seconds>(ATime);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);
  // Written digit by digit: every answer carries one, and a formatted print cost a tenth of the
  // instructions of a small request.
  const int year = static_cast<int>(date.year());
  std::string text;
  text.reserve(32);
  text += kDays[weekday(day).c_encoding()];
  text += ", ";
  AppendZeroPadded(text, static_cast<unsigned>(date.day()), 2);
  text += ' ';
  text += kMonths[static_cast<unsigned>(date.month()) - 1];
  text += ' ';
  AppendSignedZeroPadded(text, year, 4);
  text += ' ';
  AppendZeroPadded(text, static_cast<unsigned>(time.hours().count()), 2);
  text += ':';
  AppendZeroPadded(text, static_cast<unsigned>(time.minutes().count()), 2);
  text += ':';
  AppendZeroPadded(text, static_cast<unsigned>(time.seconds().count()), 2);
  text += " GMT";
  return text;
}

std::string_view ReasonPhrase(int AStatusCode) {
  const http::status status = http::int_to_status(static_cast<unsigned>(AStatusCode));
  if (status == http::status::unknown)
    return "Unknown";
  const auto reason = http::obsolete_reason(status);
  return std::string_view(reason.data(), reason.size());
}

bool AnswerHasBody(const TWebResponse& AResponse, bool AHeadOnly) {
  const int status = AnswerStatus(AResponse);
  return !HasNoBodyFields(status) && !AHeadOnly && status != 304;
}

std::string FormatAnswerHead(const TWebResponse& AResponse,
                             std::chrono::system_clock::time_point ATime) {
  const int status = AnswerStatus(AResponse);
  const std::string& body = AResponse.Content();
  const bool noBodyFields = HasNoBodyFields(status);

  std::string out;
  out.reserve(256);
  // The fields that are the same for every answer go in as they stand; only texts from modules
  // and handlers are cleaned.
  out += "HTTP/1.1 ";
  AppendZeroPadded(out, static_cast<unsigned>(status), 1);
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\nConnection: close\r\n";
  if (!noBodyFields && !body.empty()) {
    AddHeader(out, "Content-Type",
              AResponse.ContentType().empty() ? kDefaultContentType : AResponse.ContentType());
  }
  if (!AResponse.ContentEncoding().empty()) {
    AddHeader(out, "Content-Encoding", AResponse.ContentEncoding());
  }
  if (!noBodyFields) {
    out += "Content-Length: ";
    AppendZeroPadded(out, body.size(), 1);
    out += "\r\n";
  }
  out += "Date: ";
  out += HttpDate(ATime);
  // No answer is a page: a browser may neither guess another type for it nor run or frame it.
  out +=
      "\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n";
  for (const auto& [name, value] : AResponse.CustomHeaders()) {
    if (!name.empty())
      AddHeader(out, name, value);
  }
  out += "\r\n";
  return out;
}

std::string HtmlEscape(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&#39;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

std::string InternalErrorPage(std::string_view AMessage, std::string_view APath) {
  return "<html><body><h1>Internal Application Error</h1>\r\n<p>" + HtmlEscape(AMessage) +
         "\r\n<p><hr width=\"100%\"><i>" + HtmlEscape(APath) + "</i></body></html>";
}

void SetInternalErrorAnswer(TWebResponse& AResponse, std::string_view AMessage,
                            std::string_view APath) {
  AResponse.SetStatusCode(500);
  AResponse.SetContent(InternalErrorPage(AMessage, APath));
  AResponse.SetContentType({});
  AResponse.SetContentEncoding({});
}

}  // namespace fb
