// The way every request goes, in order: the access gate, the route, the journal, the handler.

#include "dispatch/RequestPipeline.h"

#include "dispatch/RequestHandler.h"
#include "http/HttpMessages.h"
#include "http/StopSignal.h"
#include "metrics/Metrics.h"
#include "platform/Log.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

// The answer when every place for a request is taken: the server's own short page, without CORS
// headers.
constexpr const char* kFullHouse =
    "Maximum number of concurrent connections exceeded.  Please try again later";

// A page that reached this computer under another computer's name, or from an origin the
// installation does not allow, gets a 403 that names it, and neither CORS headers nor a handler.
// The fields of a line about a request that the pipeline refused or failed.
TLogRecord RequestRecord(const TWebRequest& ARequest, TLogLevel ALevel, std::string_view AEvent,
                         int AStatus) {
  TLogRecord record;
  record.Level = ALevel;
  record.Event = AEvent;
  record.Peer = ARequest.RemoteAddr();
  record.Method = ARequest.Method();
  record.Status = AStatus;
  return record;
}

bool RefusedByGate(const TRequestAccess& AAccess, const TWebRequest& ARequest,
                   TWebResponse& AResponse) {
  if (!AAccess.HostAllowed()) {
    const std::string host = ShownHeaderValue(ARequest.GetFieldByName("Host"));
    LogLine(RequestRecord(ARequest, TLogLevel::Warning, "refused", 403),
            {ARequest.RemoteAddr(), " Host not this computer's, answered 403: ", host});
    SetErrorMessageAnswer(AResponse, 403,
                          Utf8ToUtf16(Format("Host %s is not this computer's", host)));
    return true;
  }
  if (!AAccess.OriginAllowed()) {
    // Named, so that a technician can copy it into AllowedOrigins.
    const std::string origin = ShownHeaderValue(ARequest.GetFieldByName("Origin"));
    LogLine(RequestRecord(ARequest, TLogLevel::Warning, "refused", 403),
            {ARequest.RemoteAddr(), " Origin not allowed, answered 403: ", origin});
    SetErrorMessageAnswer(AResponse, 403, Utf8ToUtf16(Format("Origin not allowed: %s", origin)));
    return true;
  }
  return false;
}

// How long a browser may keep a pre-flight's answer: the calls of a page within it need no
// pre-flight (and, over HTTPS, no handshake) of their own.
constexpr std::string_view kPreflightMaxAgeSeconds = "600";

// A CORS pre-flight is answered with the headers the page may send, whatever its path. A browser
// that asks whether a public page may reach this computer (Private Network Access, in its older
// and its newer name) is told that it may: the access gate has let the page's origin through.
bool AnsweredPreflight(const TWebRequest& ARequest, TWebResponse& AResponse) {
  if (TrimControl(ARequest.GetFieldByName("Access-Control-Request-Method")).empty())
    return false;
  AResponse.SetCustomHeader("Access-Control-Allow-Headers",
                            ARequest.GetFieldByName("Access-Control-Request-Headers"));
  AResponse.SetCustomHeader("Access-Control-Max-Age", kPreflightMaxAgeSeconds);
  for (const auto* network : {"Private", "Local"}) {
    const std::string asked = Format("Access-Control-Request-%s-Network", network);
    if (SameTextAscii(TrimControl(ARequest.GetFieldByName(asked)), "true"))
      AResponse.SetCustomHeader(Format("Access-Control-Allow-%s-Network", network), "true");
  }
  return true;
}

// The login a handler requires. A peer refused too often waits before its credentials are looked
// at again; so does a login that found no turn under the service's limit of password checks.
bool LoggedIn(const TRequestAccess& AAccess, TRequestContext& AContext, TWebResponse& AResponse) {
  TCredentials credentials;
  switch (AAccess.Login(credentials)) {
    case TLoginOutcome::Accepted:
      AContext.LoginName = std::move(credentials.User);
      AContext.LoginPassword = std::move(credentials.Password);
      return true;
    case TLoginOutcome::Refused:
      Metrics().LoginRefused();
      SetErrorMessageAnswer(AResponse, 400, u"Bad request. Authorization Required");
      return false;
    case TLoginOutcome::MustWait:
      Metrics().LoginThrottled();
      break;
  }
  const int wait = AAccess.LoginWait();
  const char* format = AAccess.LoginsBusy() ? "Too many logins to check at once. Try again in %d s"
                                            : "Too many failed logins. Try again in %d s";
  SetErrorMessageAnswer(AResponse, 429, Utf8ToUtf16(Format(format, wait)));
  AResponse.SetCustomHeader("Retry-After", std::to_string(wait));
  // A page may read the wait.
  AResponse.SetCustomHeader("Access-Control-Expose-Headers", "Retry-After");
  return false;
}

// The query's parts, and the body of a request sent as JSON, which must parse.
bool ReadBody(TRequestContext& AContext, TWebResponse& AResponse) {
  const TWebRequest& request = AContext.Request;
  AContext.Queries = SplitQuery(request.Query());
  if (request.ContentType() != "application/json") {
    AContext.Body = JsonParse("{}");
    return true;
  }
  AContext.Body = JsonParse(request.Content());
  if (AContext.Body)
    return true;
  SetErrorMessageAnswer(AResponse, 400, u"Bad request. Content incorrect.");
  return false;
}

// The Idempotency-Key values that a request carries, in order.
std::vector<std::string> IdempotencyKeys(const TWebRequest& ARequest) {
  std::vector<std::string> keys;
  for (const auto& [name, value] : ARequest.Headers()) {
    if (SameTextAscii(name, kIdempotencyKeyHeader))
      keys.push_back(value);
  }
  return keys;
}

// A request that carries an Idempotency-Key is answered from the journal when it was seen before
// (or cannot be recorded), and is otherwise recorded as a new job in AJob; true when it is
// answered.
bool AnsweredFromJournal(TJobJournal& AJournal, const std::string& APath,
                         const TWebRequest& ARequest, TWebResponse& AResponse,
                         std::unique_ptr<TJournalJob>& AJob) {
  const std::vector<std::string> keys = IdempotencyKeys(ARequest);
  if (keys.empty())
    return false;
  if (keys.size() > 1 || !TJobJournal::ValidKey(keys.front())) {
    SetJsonErrorAnswer(
        AResponse, 400,
        u"Bad request. Idempotency-Key must be given once, as 1 to 255 visible ASCII characters");
    return true;
  }
  const std::string& key = keys.front();
  TJobStart start;
  try {
    start = AJournal.Begin(key, APath, ARequest.Content());
  } catch (const std::exception& AError) {
    // Nothing is carried out that the journal could not record first.
    // The key stays out of the log, as a password does.
    TLogRecord record = RequestRecord(ARequest, TLogLevel::Error, "journal", 503);
    record.Path = APath;
    LogFailure(record, "Request with Idempotency-Key <key> refused", AError.what());
    SetJsonErrorAnswer(AResponse, 503,
                       Utf8ToUtf16(Format("The request with Idempotency-Key %s cannot be recorded "
                                          "and is not carried out: %s",
                                          key, AError.what())));
    return true;
  }
  using TKind = TJobStart::TKind;
  switch (start.Kind) {
    case TKind::New:
      AJob = std::move(start.Job);
      return false;
    case TKind::Replay:
      // The first answer again, byte for byte; a page may read the mark.
      AResponse.SetStatusCode(start.Answer.Status);
      AResponse.SetContentType(start.Answer.ContentType);
      AResponse.SetContentEncoding(start.Answer.ContentEncoding);
      AResponse.SetContent(std::move(start.Answer.Content));
      AResponse.SetCustomHeader(kIdempotentReplayedHeader, "true");
      AResponse.SetCustomHeader("Access-Control-Expose-Headers", kIdempotentReplayedHeader);
      return true;
    case TKind::Running:
      SetJsonErrorAnswer(AResponse, 409,
                         Utf8ToUtf16(Format("The request with Idempotency-Key %s is still "
                                            "running; ask again when it has ended",
                                            key)));
      return true;
    case TKind::Unknown:
      SetJsonErrorAnswer(
          AResponse, 409,
          Utf8ToUtf16(Format("The outcome of the request with Idempotency-Key %s is unknown: the "
                             "service stopped while it ran. Check the printer before sending the "
                             "job again under a new key",
                             key)));
      return true;
    case TKind::OtherRequest:
      SetJsonErrorAnswer(AResponse, 422,
                         Utf8ToUtf16(Format("Idempotency-Key %s was used for another request; "
                                            "each request needs a key of its own",
                                            key)));
      return true;
  }
  return false;
}

// The answer as it goes out, a 500 page included; a failure to record it is logged by the
// journal, and the answer is sent all the same.
void RecordAnswer(std::unique_ptr<TJournalJob> AJob, const TWebResponse& AResponse) {
  try {
    AJob->Answered({AResponse.StatusCode(), AResponse.ContentType(), AResponse.ContentEncoding(),
                    AResponse.Content()});
  } catch (const std::exception&) {
    // No memory for the copy: the job is given up as AJob goes, and so counts as unknown.
  }
}

}  // namespace

TRequestPipeline::TRequestPipeline(TPipelineParts AParts) : FParts(std::move(AParts)) {}

std::optional<TWebResponse> TRequestPipeline::Answer(const TWebRequest& ARequest) {
  if (!TAccessGate::SchemeAccepted(ARequest))
    return std::nullopt;  // closed without an answer
  const TScopeExit leave([this] { --FBusy; });
  if (++FBusy > kMaxRequests) {
    TWebResponse full;
    full.SetStatusCode(500);
    full.SetContent(kFullHouse);
    full.SetContentType("text/html; charset=ISO-8859-1");
    LogInternalError(ARequest, kFullHouse);
    return full;
  }
  TWebResponse response;
  std::unique_ptr<TJournalJob> job;
  try {
    const TRequestAccess access = FParts.Gate->Check(ARequest);
    if (RefusedByGate(access, ARequest, response))
      return response;
    response.SetCustomHeader("Access-Control-Allow-Origin", "*");
    if (AnsweredPreflight(ARequest, response))
      return response;
    const THandlerClass route = THandlerRegistry::Route(ARequest.Method(), ARequest.PathInfo());
    if (!route) {
      SetErrorMessageAnswer(
          response, 400,
          Utf8ToUtf16(Format("Bad request. Resource '%s' is unavailable", ARequest.PathInfo())));
      return response;
    }
    TRequestContext context{.Request = ARequest, .Journal = FParts.Journal.get()};
    if (!LoggedIn(access, context, response) || !ReadBody(context, response))
      return response;
    access.HandlerAdmitted(route.SetsSkipAuthorization());
    if (FParts.Journal && route.TakesIdempotencyKey() &&
        AnsweredFromJournal(*FParts.Journal, route.HandlerPath(), ARequest, response, job))
      return response;
    context.Job = job.get();
    route.Create()->Answer(context, response);
  } catch (const ERequestCut& ACut) {
    // Never sent, as the connection is cut, and so not recorded: a keyed job is given up and
    // counts as unknown. The status keeps the request's log line from reading as a success.
    const std::string path = LoggedPath(ARequest.PathInfo());
    TLogRecord record = RequestRecord(ARequest, TLogLevel::Warning, "request_cut", 503);
    record.Path = path;
    LogLine(record, {ARequest.RemoteAddr(), " ", ARequest.Method(), " ", ARequest.PathInfo(),
                     " cut as the listener stopped: ", ACut.what()});
    TWebResponse cut;
    cut.SetStatusCode(503);
    return cut;
  } catch (const std::exception& AError) {
    SetInternalErrorAnswer(response, AError.what(), ARequest.PathInfo());
    LogInternalError(ARequest, AError.what());
  }
  if (job)
    RecordAnswer(std::move(job), response);
  return response;
}

std::string TRequestPipeline::LoggedPath(std::string_view APath) const {
  return FParts.LoggedPath ? FParts.LoggedPath(APath) : std::string(APath);
}

void TRequestPipeline::ListenerStarting() {
  if (FParts.OnListenerStart)
    FParts.OnListenerStart();
}

void TRequestPipeline::ListenerStopping() {
  if (FParts.OnListenerStop)
    FParts.OnListenerStop();
}

void TRequestPipeline::LogInternalError(const TWebRequest& ARequest,
                                        std::string_view AMessage) const {
  if (LogEnabled()) {
    const std::string path = LoggedPath(ARequest.PathInfo());
    TLogRecord record = RequestRecord(ARequest, TLogLevel::Error, "internal_error", 500);
    record.Path = path;
    LogLine(record,
            {ARequest.RemoteAddr(), " 500 on ", ARequest.Method(), " ", path, ": ", AMessage});
  }
}

}  // namespace fb
