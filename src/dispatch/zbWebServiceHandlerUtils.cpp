// The handler base every endpoint derives from, and the registry of handler classes.

#include "dispatch/zbWebServiceHandlerUtils.h"

#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <map>

namespace fb {

namespace {

// Every byte from 0 to 32 counts as a blank, so space, tab, CR, LF and the other control bytes all
// separate query items. The unsigned cast keeps bytes of 128 and up from counting as blanks, which
// a negative plain char would otherwise do.
bool IsQueryBlank(char AChar) {
  return static_cast<unsigned char>(AChar) <= ' ';
}

// The Idempotency-Key values that a request carries, in order.
std::vector<std::string> IdempotencyKeys(const TWebRequest& ARequest) {
  std::vector<std::string> keys;
  // Names compare case-insensitively in ASCII, so "idempotency-key" matches too. Every matching
  // header is kept, which lets AnswerFromJournal refuse a key sent twice.
  for (const auto& [name, value] : ARequest.Headers()) {
    if (SameTextAscii(name, kIdempotencyKeyHeader))
      keys.push_back(value);
  }
  return keys;
}

/// The registry's dictionary. Filled while the program starts, before any request thread exists.
std::map<std::string, TzbWebServiceHandlerClass, std::less<>>& Handlers() {
  // Built on first use, so a registration made while other files' statics are set up finds it
  // ready. std::less<> lets find take a string_view without building a std::string.
  static std::map<std::string, TzbWebServiceHandlerClass, std::less<>> handlers;
  return handlers;
}

}  // namespace

// Execute runs the steps in a fixed order: PrepareRequest (credentials, query, body), the gate's
// notice, the journal, then HandleRequest. The journal is reached only after the credentials pass,
// so a request that fails them can neither claim a key nor get a replayed answer.
bool TzbWebServiceHandler::Execute(const TWebRequest& ARequest, TWebResponse& AResponse) {
  std::string error;
  if (!PrepareRequest(ARequest, error)) {
    // A peer refused too often waits before its credentials are looked at again; so does a
    // login that found no turn under the service's limit of password checks.
    if (const int wait = FAccess ? FAccess->LoginWait() : 0; wait > 0) {
      const char* format = FAccess->LoginsBusy()
                               ? "Too many logins to check at once. Try again in %d s"
                               : "Too many failed logins. Try again in %d s";
      SetErrorMessageAnswer(AResponse, 429, Utf8ToUtf16(Format(format, wait)));
      AResponse.SetCustomHeader("Retry-After", std::to_string(wait));
      return true;
    }
    return HandleError(AResponse, error);
  }
  // The gate hears of the request only once it has passed the checks, together with whether this
  // class lifts the latch.
  if (FAccess)
    FAccess->HandlerAdmitted(FSetsSkipAuthorization);
  if (AnswerFromJournal(ARequest, AResponse))
    return true;
  const bool result = HandleRequest(ARequest, AResponse);
  // A body written without a content type is marked as UTF-8 JSON. An empty body, a body with its
  // own type, or a false result is left as it is.
  if (result && AResponse.ContentLength() > 0 && AResponse.ContentType().empty()) {
    AResponse.SetContentEncoding("utf-8");
    AResponse.SetContentType("application/json");
  }
  return result;
}

bool TzbWebServiceHandler::AnswerFromJournal(const TWebRequest& ARequest, TWebResponse& AResponse) {
  // Without a journal, or for an endpoint that carries out nothing, the header means nothing.
  if (!FJournal || FKeyedPath.empty() || !FJob)
    return false;
  const std::vector<std::string> keys = IdempotencyKeys(ARequest);
  if (keys.empty())
    return false;
  // Two headers, even equal ones, are refused with 400 before the journal is touched, as is a key
  // that ValidKey rejects.
  if (keys.size() > 1 || !TJobJournal::ValidKey(keys.front())) {
    SetJsonErrorAnswer(
        AResponse, 400,
        u"Bad request. Idempotency-Key must be given once, as 1 to 255 visible ASCII characters");
    return true;
  }
  const std::string& key = keys.front();
  TJobStart start;
  try {
    // From the key, the path and the body, Begin decides whether this is a new request, a replay,
    // one still running, one of unknown outcome, or another request under the same key.
    start = FJournal->Begin(key, FKeyedPath, ARequest.Content());
  } catch (const std::exception& AError) {
    // Nothing is carried out that the journal could not record first.
    // The key stays out of the log, as a password does.
    LogFailure("Request with Idempotency-Key <key> refused", AError.what());
    SetJsonErrorAnswer(AResponse, 503,
                       Utf8ToUtf16(Format("The request with Idempotency-Key %s cannot be recorded "
                                          "and is not carried out: %s",
                                          key, AError.what())));
    return true;
  }
  using TKind = TJobStart::TKind;
  switch (start.Kind) {
    // The new job goes into the slot the caller passed to SetJournal, so the caller can record the
    // answer after the handler runs. Returning false lets Execute go on to HandleRequest.
    case TKind::New:
      *FJob = std::move(start.Job);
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
    // A request under this key has begun and not yet ended. The 409 keeps the same job from being
    // carried out twice.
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
    // The same key came with another path or body, so the 422 refuses it rather than replaying an
    // answer that belongs to a different request.
    case TKind::OtherRequest:
      SetJsonErrorAnswer(AResponse, 422,
                         Utf8ToUtf16(Format("Idempotency-Key %s was used for another request; "
                                            "each request needs a key of its own",
                                            key)));
      return true;
  }
  // Reached only for a Kind outside the listed cases, which then counts as not answered.
  return false;
}

// Returns false, so Execute reports the request as not answered unless a descendant overrides
// this.
bool TzbWebServiceHandler::HandleRequest(const TWebRequest&, TWebResponse&) {
  return false;
}

bool TzbWebServiceHandler::PrepareRequest(const TWebRequest& ARequest, std::string& AError) {
  std::string user;
  std::string password;
  // Without a gate, the credentials only have to parse. With a gate, they are required only when
  // it says so, and must then also be accepted. When they are not required, user and password stay
  // empty even if an Authorization header was sent.
  if (!FAccess || FAccess->CredentialsRequired()) {
    if (!ParseAuthorization(ARequest.GetFieldByName("Authorization"), user, password) ||
        (FAccess && !FAccess->CredentialsAccepted(user, password))) {
      AError = "Bad request. Authorization Required";
      return false;
    }
  }
  FLoginName = std::move(user);
  FLoginPasswd = std::move(password);

  FQueries = SplitQuery(ARequest.Query());

  // The content type is compared as a whole string. Only an exact "application/json" has its body
  // parsed, and a body that does not parse gives a 400.
  if (ARequest.ContentType() == "application/json") {
    FRequest = JsonParse(ARequest.Content());
    if (!FRequest) {
      AError = "Bad request. Content incorrect.";
      return false;
    }
    return true;
  }
  // Any other content type, or none, leaves FRequest as an empty object, so a handler always finds
  // a value there.
  FRequest = JsonParse("{}");
  return true;
}

bool TzbWebServiceHandler::ParseAuthorization(std::string_view AAuthorization, std::string& AUser,
                                              std::string& APassword) {
  return ParseBasicAuthorization(AAuthorization, AUser, APassword);
}

bool TzbWebServiceHandler::HandleError(TWebResponse& AResponse, const std::string& AError) {
  // An empty error becomes a plain "Bad request". The result is true because the error answer
  // counts as an answer.
  SetErrorMessageAnswer(AResponse, 400, Utf8ToUtf16(AError.empty() ? "Bad request" : AError));
  return true;
}

void SetErrorMessageAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage) {
  AResponse.SetStatusCode(AStatusCode);
  // No content type is set here; SetJsonErrorAnswer adds the type and the encoding afterwards.
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"errorMessage", std::u16string(AMessage));
  AResponse.SetContent(JsonWrite(*answer));
}

void SetJsonErrorAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage) {
  SetErrorMessageAnswer(AResponse, AStatusCode, AMessage);
  AResponse.SetContentEncoding("utf-8");
  AResponse.SetContentType("application/json");
}

// Traced: `a&"b c"&` gives "a", "b c" and a last empty item; "x y" gives "x" and "y"; "a&&b" gives
// "a", "" and "b"; an empty or all-blank query gives no items.
std::vector<std::string> SplitQuery(std::string_view AQuery) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = AQuery.size();
  auto skipBlanks = [&] {
    while (i < n && IsQueryBlank(AQuery[i]))
      ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    // Inside quotes, blanks and '&' are kept. A doubled quote adds one quote, and an unclosed
    // quote takes the rest of the string.
    if (AQuery[i] == '"') {
      ++i;
      while (i < n) {
        if (AQuery[i] == '"') {
          if (i + 1 < n && AQuery[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AQuery[i++];
      }
    } else {
      const size_t start = i;
      // An unquoted item ends at a blank or '&'. If '&' comes at once, the item is empty, which is
      // how "&&" yields an empty item.
      while (i < n && !IsQueryBlank(AQuery[i]) && AQuery[i] != '&')
        ++i;
      item.assign(AQuery.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skipBlanks();
    // Each pass consumes at most one '&'. A trailing '&' adds its empty item here, because the
    // loop will not run again to produce it.
    if (i < n && AQuery[i] == '&') {
      if (i + 1 == n)
        items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

void TzbWebServiceHandlerRegistry::RegisterHandler(const TzbWebServiceHandlerClass& AHandlerClass) {
  if (!AHandlerClass)
    return;
  // insert_or_assign means the class registered last under a path wins.
  Handlers().insert_or_assign(AHandlerClass.HandlerPath(), AHandlerClass);
}

void TzbWebServiceHandlerRegistry::UnregisterHandler(
    const TzbWebServiceHandlerClass& AHandlerClass) {
  if (!AHandlerClass)
    return;
  Handlers().erase(AHandlerClass.HandlerPath());
}

TzbWebServiceHandlerClass TzbWebServiceHandlerRegistry::FindHandlerClass(
    std::string_view AHandlerPath) {
  // An empty path never finds a class, not even one registered under "".
  if (AHandlerPath.empty())
    return {};
  const auto& handlers = Handlers();
  const auto it = handlers.find(AHandlerPath);
  // The lookup is exact and case-sensitive, so "/x/" does not find "/x".
  return it == handlers.end() ? TzbWebServiceHandlerClass() : it->second;
}

std::unique_ptr<TzbWebServiceHandler> TzbWebServiceHandlerRegistry::CreateHandler(
    std::string_view AHandlerPath) {
  const TzbWebServiceHandlerClass handlerClass = FindHandlerClass(AHandlerPath);
  return handlerClass ? handlerClass.Create() : nullptr;
}

void TzbWebServiceHandlerRegistry::EnumHandlers(
    const TzbWebServiceHandlerEnumProc& AHandlerEnumProc) {
  if (!AHandlerEnumProc)
    return;
  bool cancel = false;
  // Classes are visited in ascending byte order of their paths. The cancel flag starts false and
  // is shared by all calls, so once a callback sets it, the visit stops.
  for (const auto& [path, handlerClass] : Handlers()) {
    if (!handlerClass)
      continue;
    AHandlerEnumProc(handlerClass, cancel);
    if (cancel)
      break;
  }
}

}  // namespace fb
