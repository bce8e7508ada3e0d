#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb {

/// The content type of an answer that has content but names no type.
inline constexpr std::string_view kDefaultContentType = "text/html; charset=UTF-8";

/// The answer to one request, filled by the request pipeline and its handlers, written by the
/// listener.
class TWebResponse {
 public:
  using THeaders = std::vector<std::pair<std::string, std::string>>;

  int StatusCode() const { return FStatusCode; }
  void SetStatusCode(int ACode) { FStatusCode = ACode; }

  /// The body's bytes.
  const std::string& Content() const { return FContent; }
  void SetContent(std::string AContent) { FContent = std::move(AContent); }
  size_t ContentLength() const { return FContent.size(); }

  /// Empty until set; an answer with content then has kDefaultContentType.
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(std::string AType) { FContentType = std::move(AType); }
  const std::string& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(std::string AEncoding) { FContentEncoding = std::move(AEncoding); }

  /// Sets a header by name (compared without regard to case); an empty value removes it.
  void SetCustomHeader(std::string_view AName, std::string_view AValue);
  const THeaders& CustomHeaders() const { return FCustomHeaders; }

 private:
  int FStatusCode = 200;
  std::string FContent;
  std::string FContentType;
  std::string FContentEncoding;
  THeaders FCustomHeaders;
};

}  // namespace fb
