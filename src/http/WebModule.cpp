/*
 * Routes one request inside a web module. DispatchRequest gives BeforeDispatch the first say, then
 * RunActions tries each enabled action whose method and path match, in the order added, before
 * falling back to the default action. An escaping error becomes a 503 for a cut request or the 500
 * error page, and AfterDispatch runs in both cases. The remaining functions build and log that 500
 * page.
 */
#include "http/WebModule.h"

#include "http/WebDispatcher.h"
#include "platform/Errors.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <algorithm>

namespace fb {

TMethodType MethodTypeOf(std::string_view AMethod) {
  // Names compare case-sensitively: "get" or "OPTIONS" yields Any, which only actions of type Any
  // match.
  static constexpr std::pair<std::string_view, TMethodType> kMethods[] = {
      {"GET", TMethodType::Get},   {"PUT", TMethodType::Put},       {"POST", TMethodType::Post},
      {"HEAD", TMethodType::Head}, {"DELETE", TMethodType::Delete}, {"PATCH", TMethodType::Patch}};
  for (const auto& [name, type] : kMethods) {
    if (AMethod == name)
      return type;
  }
  return TMethodType::Any;
}

namespace {

// Backslashes become slashes and a leading slash is added: "api\jobs" becomes "/api/jobs", and ""
// becomes "/".
std::string NormalizeActionPath(std::string APath) {
  std::replace(APath.begin(), APath.end(), '\\', '/');
  if (APath.empty() || APath.front() != '/')
    APath.insert(APath.begin(), '/');
  return APath;
}

// This makes "/" and "" compare equal, both standing for the root.
std::string_view AsMatchPath(std::string_view APath) {
  return APath == "/" ? std::string_view() : APath;
}

}  // namespace

TWebActionItem::TWebActionItem(std::string AName, std::string APath, TMethodType AMethodType,
                               TWebActionRoutine ARoutine)
    : FName(std::move(AName)),
      FPath(NormalizeActionPath(std::move(APath))),
      FMethodType(AMethodType),
      FRoutine(std::move(ARoutine)) {}

bool PathMatches(std::string_view ARequestPath, std::string_view AActionPath) {
  if (AActionPath.ends_with("/*")) {
    AActionPath.remove_suffix(1);
    return StartsWithTextAscii(ARequestPath, AActionPath);
  }
  return SameTextAscii(AsMatchPath(ARequestPath), AsMatchPath(AActionPath));
}

TWebActionItem& TWebModule::AddAction(std::string AName, std::string APath, TMethodType AMethodType,
                                      TWebActionRoutine ARoutine) {
  for (const auto& action : FActions) {
    // Names clash regardless of ASCII case, so "Jobs" and "jobs" cannot both be added.
    if (SameTextAscii(action.Name(), AName))
      throw EError("Duplicate action name");
  }
  return FActions.emplace_back(std::move(AName), std::move(APath), AMethodType,
                               std::move(ARoutine));
}

void TWebModule::SetDefaultAction(size_t AIndex) {
  // An index past the end clears every default flag, leaving no fallback.
  for (size_t i = 0; i < FActions.size(); ++i)
    FActions[i].FDefault = (i == AIndex);
}

void TWebModule::BeforeDispatch(const TWebRequest&, TWebResponse&, bool&) {}

void TWebModule::AfterDispatch(const TWebRequest&, TWebResponse&) {}

bool TWebModule::RunActions(const TWebRequest& ARequest, TWebResponse& AResponse) {
  const TMethodType methodType = MethodTypeOf(ARequest.Method());
  for (const auto& action : FActions) {
    if (!action.Enabled())
      continue;
    if (action.MethodType() != TMethodType::Any && action.MethodType() != methodType)
      continue;
    if (!PathMatches(ARequest.PathInfo(), action.PathInfo()))
      continue;
    // A routine that leaves this true has answered; setting it false passes the request on to the
    // next matching action.
    bool handled = true;
    action.Routine()(action, ARequest, AResponse, handled);
    if (handled)
      return true;
  }
  // Only the first action flagged as default is considered, and only when it is enabled.
  const auto fallback = std::find_if(FActions.begin(), FActions.end(),
                                     [](const auto& AAction) { return AAction.Default(); });
  if (fallback != FActions.end() && fallback->Enabled()) {
    bool handled = true;
    fallback->Routine()(*fallback, ARequest, AResponse, handled);
    return handled;
  }
  return false;
}

void TWebModule::DispatchRequest(const TWebRequest& ARequest, TWebResponse& AResponse) {
  try {
    bool handled = false;
    BeforeDispatch(ARequest, AResponse, handled);
    // RunActions' result is ignored: an unmatched request leaves the response as it was.
    if (!handled)
      RunActions(ARequest, AResponse);
  } catch (const ERequestCut& ACut) {
    // Never sent, as the connection is cut; the status keeps the request's own log line from
    // reading as a success.
    AResponse = TWebResponse();
    AResponse.SetStatusCode(503);
    LogRequestCut(ARequest, ACut.what());
  } catch (const std::exception& AError) {
    SetInternalErrorAnswer(AResponse, ARequest, AError.what());
  }
  // This also runs after either error answer; an error raised by AfterDispatch itself escapes to
  // the dispatcher.
  AfterDispatch(ARequest, AResponse);
}

void SetInternalErrorAnswer(TWebResponse& AResponse, const TWebRequest& ARequest,
                            std::string_view AMessage) {
  AResponse.SetStatusCode(500);
  AResponse.SetContent(InternalErrorPage(AMessage, ARequest.PathInfo()));
  // Clearing these keeps the page from being sent under a type or encoding that the failed handler
  // had set.
  AResponse.SetContentType({});
  AResponse.SetContentEncoding({});
  LogInternalError(ARequest, AMessage);
}

void LogInternalError(const TWebRequest& ARequest, std::string_view AMessage) {
  if (LogEnabled()) {
    // The path goes through the dispatcher's rule, so that a secret in it stays out of the log.
    LogLine(ARequest.RemoteAddr() + " 500 on " + ARequest.Method() + " " +
            WebDispatcher().LoggedPath(ARequest.PathInfo()) + ": " + std::string(AMessage));
  }
}

void LogRequestCut(const TWebRequest& ARequest, std::string_view AWhatWasLeft) {
  if (LogEnabled()) {
    LogLine({ARequest.RemoteAddr(), " ", ARequest.Method(), " ", ARequest.PathInfo(),
             " cut as the listener stopped: ", AWhatWasLeft});
  }
}

// Five characters are escaped, for example "a<b" becomes "a&lt;b". The input's size is only a
// lower bound for the reserve.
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
  // Both the message and the path are escaped, so neither can add markup to the page.
  return "<html><body><h1>Internal Application Error</h1>\r\n<p>" + HtmlEscape(AMessage) +
         "\r\n<p><hr width=\"100%\"><i>" + HtmlEscape(APath) + "</i></body></html>";
}

}  // namespace fb
