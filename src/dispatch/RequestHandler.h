#pragma once

// The handler base every endpoint derives from, what the pipeline hands it about its request, and
// the answers handlers share.

#include "dispatch/HandlerRegistry.h"
#include "http/WebRequest.h"
#include "http/WebResponse.h"
#include "journal/JobJournal.h"
#include "json/Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// What the pipeline knows about one request once it has passed the access checks, for its
/// handler. Lives on the pipeline's stack for the request's time.
struct TRequestContext {
  const TWebRequest& Request;
  /// The journal; nullptr when the service has none.
  TJobJournal* Journal = nullptr;
  /// The journal's record of this request when it came with a new Idempotency-Key; nullptr
  /// otherwise.
  TJournalJob* Job = nullptr;
  /// The body read as JSON when it came as "application/json"; an empty object otherwise.
  TJson Body{};
  /// For extension: no caller in this program; the request's credentials, for a handler.
  std::string LoginName{};
  /// For extension: no caller in this program; see LoginName.
  std::string LoginPassword{};
  /// For extension: no caller in this program; the query's parts, for a handler that takes them.
  std::vector<std::string> Queries{};

  /// The request's document: Body when it came as JSON, which is not read twice (a print job can
  /// be large); a body sent under another content type is read as JSON here.
  TJson Document() const;
};

/// Base of every endpoint; one instance answers one request. A handler class is registered by
/// its path (THandlerRegistry::RegisterHandler(THandlerClass::Of<T>())) and says, by static
/// functions that hide these, its path (GetHandlerPath, required), its method and its access
/// rules.
class TRequestHandler {
 public:
  TRequestHandler() = default;
  virtual ~TRequestHandler() = default;
  TRequestHandler(const TRequestHandler&) = delete;
  TRequestHandler& operator=(const TRequestHandler&) = delete;

  /// Method type of the class; descendants hide it to answer one method only.
  static TMethodType GetHandlerMethodType() { return TMethodType::Any; }
  /// Whether a request that passes this class's checks lifts the latch (SkipAuthorization) for
  /// good; descendants that do hide it.
  static bool SetsSkipAuthorization() { return false; }
  /// Whether a request may carry an Idempotency-Key; descendants that carry out jobs hide it.
  static bool TakesIdempotencyKey() { return false; }

  /// Writes the whole answer to AContext's request into AResponse: status, content and type
  /// (SetJsonAnswer, SetJsonErrorAnswer, SetErrorMessageAnswer). An error it raises is answered
  /// with the 500 page; ERequestCut ends the request without an answer.
  virtual void Answer(const TRequestContext& AContext, TWebResponse& AResponse) = 0;
};

/// The request header that makes a request idempotent.
inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";
/// The answer header that marks an answer given again from the journal.
inline constexpr std::string_view kIdempotentReplayedHeader = "Idempotent-Replayed";

/// Sets AResponse's content to the JSON text AText, marked as JSON (content type and encoding).
void SetJsonAnswer(TWebResponse& AResponse, std::string AText);
/// Sets AResponse to status AStatusCode with the document {"errorMessage": AMessage}, without a
/// content type of its own.
void SetErrorMessageAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage);
/// The same, marked as JSON (content type and encoding).
void SetJsonErrorAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage);

/// Splits a query string at "&": blanks also separate and are dropped, a double-quoted item may
/// hold anything (a doubled quote stands for one), a trailing "&" adds one empty item.
std::vector<std::string> SplitQuery(std::string_view AQuery);

}  // namespace fb
