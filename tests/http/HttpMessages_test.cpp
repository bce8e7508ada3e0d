/*
 * Checks the pure helpers behind HTTP messages by feeding fixed inputs and comparing exact
 * strings. The helpers covered are percent decoding, the date header, reason phrases, the bytes of
 * an answer head, whether an answer carries a body, and the conversion of a parsed request into a
 * TWebRequest. No socket or thread is involved.
 */
#include "http/HttpMessages.h"

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(HttpMessages, PercentDecodeTable) {
  // Malformed escapes stay as written: a lone or trailing "%", "%4" cut short, and non-hex "%zz".
  // Hex digits match in either case, "+" is not turned into a space, "%2F" becomes a real slash,
  // and decoded bytes pass through without any character-set check.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a%20b", "/a b"},   {"/%41%42%7a", "/ABz"}, {"/100%", "/100%"},
      {"/%zz%4", "/%zz%4"}, {"/a+b", "/a+b"},       {"%2F%2f", "//"},
      {"%", "%"},           {"%C3%A9", "\xC3\xA9"}, {"", ""}};
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(PercentDecode(text), decoded) << text;
  }
}

TEST(HttpMessages, HttpDateIsRfc7231Form) {
  using namespace std::chrono;
  // Each count of seconds since the epoch is paired with its expected text. The cases cover the
  // epoch itself, a leap day and the last second of a year, with weekday, zero-padded day and
  // "GMT".
  const std::pair<int64_t, std::string_view> cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"}};
  for (const auto& [secondsSinceEpoch, text] : cases) {
    EXPECT_EQ(HttpDate(system_clock::time_point(seconds(secondsSinceEpoch))), text);
  }
}

TEST(HttpMessages, ReasonPhrases) {
  EXPECT_EQ(ReasonPhrase(200), "OK");
  EXPECT_EQ(ReasonPhrase(400), "Bad Request");
  EXPECT_EQ(ReasonPhrase(413), "Payload Too Large");
  EXPECT_EQ(ReasonPhrase(431), "Request Header Fields Too Large");
  EXPECT_EQ(ReasonPhrase(500), "Internal Server Error");
  EXPECT_EQ(ReasonPhrase(299), "Unknown");
}

TEST(HttpMessages, AnswerWithoutDateHasExactBytes) {
  TWebResponse response;
  response.SetStatusCode(201);
  response.SetContent("hi");
  // The CR and LF are dropped from the custom value, so "a\r\nInjected: 1" comes out as the single
  // header line "X-Bad: aInjected: 1".
  response.SetCustomHeader("X-Bad", "a\r\nInjected: 1");
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  // The expected bytes fix the order: Connection, Content-Type, Content-Length, Date, the two
  // fixed security headers, the custom headers, then the blank line and the body. The default type
  // is "text/html; charset=UTF-8".
  EXPECT_EQ(FormatAnswerHead(response, time) + response.Content(),
            "HTTP/1.1 201 Created\r\nConnection: close\r\nContent-Type: text/html; "
            "charset=UTF-8\r\nContent-Length: 2\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
            "X-Bad: aInjected: 1\r\n\r\nhi");
}

TEST(HttpMessages, AnswerHeadAndBodyMakeTheAnswer) {
  struct TCase {
    int Status;
    bool HeadOnly;
    bool HasBody;
  };
  // A body is sent unless HeadOnly is set or the status is 204, 304 or in the 1xx range. 99 and
  // 1000 fall outside 1xx and so keep the body, and the head ends with a blank line in every case.
  const TCase cases[] = {{200, false, true},  {200, true, false},  {400, false, true},
                         {204, false, false}, {304, false, false}, {100, false, false},
                         {99, false, true},   {1000, false, true}, {500, true, false}};
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  for (const auto& c : cases) {
    TWebResponse response;
    response.SetStatusCode(c.Status);
    response.SetContent("{\"a\":1}");
    const std::string head = FormatAnswerHead(response, time);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << c.Status;
    EXPECT_EQ(AnswerHasBody(response, c.HeadOnly), c.HasBody) << c.Status;
  }
}

TEST(HttpMessages, RequestTakesTheBodyOver) {
  namespace http = boost::beast::http;
  THttpRequestMessage message(http::verb::post, "/a%20b?x=1&y", 11);
  message.set("Content-Type", "application/json");
  message.body() = std::string(100000, 'b');
  // The target is split at "?": only the path part is percent-decoded ("/a%20b" becomes "/a b"),
  // and the query "x=1&y" stays raw. Header lookup ignores case, and the 100000-byte body arrives
  // unchanged.
  const TWebRequest request = ToWebRequest(std::move(message), "127.0.0.1:5000");
  EXPECT_EQ(request.Method(), "POST");
  EXPECT_EQ(request.PathInfo(), "/a b");
  EXPECT_EQ(request.Query(), "x=1&y");
  EXPECT_EQ(request.GetFieldByName("content-type"), "application/json");
  EXPECT_EQ(request.Content(), std::string(100000, 'b'));
  EXPECT_EQ(request.RemoteAddr(), "127.0.0.1:5000");
}

}  // namespace
}  // namespace fb
