#pragma once

#include "http/StopSignal.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb {

/// One HTTP request as the listener read it: what the application and its handlers see of it.
class TWebRequest {
 public:
  using THeaders = std::vector<std::pair<std::string, std::string>>;

  TWebRequest() = default;
  TWebRequest(std::string AMethod, std::string APath, std::string AQuery, THeaders AHeaders,
              std::string AContent, std::string ARemoteAddr = {})
      : FMethod(std::move(AMethod)),
        FPath(std::move(APath)),
        FQuery(std::move(AQuery)),
        FHeaders(std::move(AHeaders)),
        FContent(std::move(AContent)),
        FRemoteAddr(std::move(ARemoteAddr)) {}

  /// The method name exactly as sent ("GET", "POST", "OPTIONS", ...).
  const std::string& Method() const { return FMethod; }
  /// The URL path, percent-decoded, without the query string.
  const std::string& PathInfo() const { return FPath; }
  /// The query string after "?", as sent.
  const std::string& Query() const { return FQuery; }
  /// The body's bytes as received.
  const std::string& Content() const { return FContent; }
  const THeaders& Headers() const { return FHeaders; }
  /// The peer's address and port ("127.0.0.1:50312", "[::1]:50312"); empty when unknown.
  const std::string& RemoteAddr() const { return FRemoteAddr; }

  /// The value of a header, its name compared without regard to case; empty when missing.
  std::string GetFieldByName(std::string_view AName) const;
  /// The Content-Type header with its "charset" parameter removed; other parameters stay.
  std::string ContentType() const;

  /// Raised when the listener cuts the request's connection; never for a request made in-process.
  const TStopSignal& StopSignal() const { return FStopSignal; }
  /// Ties the request to its connection's cut.
  void SetStopSignal(TStopSignal ASignal) { FStopSignal = ASignal; }

 private:
  std::string FMethod;
  std::string FPath;
  std::string FQuery;
  THeaders FHeaders;
  std::string FContent;
  std::string FRemoteAddr;
  TStopSignal FStopSignal;
};

}  // namespace fb
