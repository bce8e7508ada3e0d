#pragma once

// The handler base every endpoint derives from, and the registry of handler classes.

#include "dispatch/zbJobJournal.h"
#include "dispatch/zbJson.h"
#include "http/AccessGate.h"
#include "http/WebModule.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

class TzbWebServiceHandler;

/// A handler class: yields its path and method type without an instance and creates instances.
class TzbWebServiceHandlerClass {
 public:
  using TPathFn = std::string (*)();
  using TMethodTypeFn = TMethodType (*)();
  using TCreateFn = std::unique_ptr<TzbWebServiceHandler> (*)();
  using TSetsSkipAuthorizationFn = bool (*)();
  using TTakesIdempotencyKeyFn = bool (*)();

  /// The null class.
  TzbWebServiceHandlerClass() = default;
  TzbWebServiceHandlerClass(TPathFn APath, TMethodTypeFn AMethodType, TCreateFn ACreate,
                            TSetsSkipAuthorizationFn ASetsSkipAuthorization,
                            TTakesIdempotencyKeyFn ATakesIdempotencyKey = nullptr)
      : FPath(APath),
        FMethodType(AMethodType),
        FCreate(ACreate),
        FSetsSkipAuthorization(ASetsSkipAuthorization),
        FTakesIdempotencyKey(ATakesIdempotencyKey) {}

  /// The class of handler T, which provides static GetHandlerPath, GetHandlerMethodType,
  /// SetsSkipAuthorization and TakesIdempotencyKey.
  template <class T>
  static TzbWebServiceHandlerClass Of() {
    return {&T::GetHandlerPath, &T::GetHandlerMethodType,
            []() -> std::unique_ptr<TzbWebServiceHandler> { return std::make_unique<T>(); },
            &T::SetsSkipAuthorization, &T::TakesIdempotencyKey};
  }

  explicit operator bool() const { return FPath && FMethodType && FCreate; }
  bool operator==(const TzbWebServiceHandlerClass&) const = default;

  std::string HandlerPath() const { return FPath(); }
  TMethodType HandlerMethodType() const { return FMethodType(); }
  /// True when a request that passes the handler's checks lifts the latch (SkipAuthorization).
  bool SetsSkipAuthorization() const { return FSetsSkipAuthorization(); }
  /// True when a request may carry an Idempotency-Key, which the journal then answers for.
  bool TakesIdempotencyKey() const { return FTakesIdempotencyKey && FTakesIdempotencyKey(); }
  /// A new instance; the caller owns it.
  std::unique_ptr<TzbWebServiceHandler> Create() const { return FCreate(); }

 private:
  TPathFn FPath = nullptr;
  TMethodTypeFn FMethodType = nullptr;
  TCreateFn FCreate = nullptr;
  TSetsSkipAuthorizationFn FSetsSkipAuthorization = nullptr;
  TTakesIdempotencyKeyFn FTakesIdempotencyKey = nullptr;
};

/// Base of every endpoint: the Authorization check, the body preparation, the 400 error answer and
/// the marking of a successful answer as JSON. One instance answers one request.
class TzbWebServiceHandler {
 public:
  TzbWebServiceHandler() = default;
  virtual ~TzbWebServiceHandler() = default;
  TzbWebServiceHandler(const TzbWebServiceHandler&) = delete;
  TzbWebServiceHandler& operator=(const TzbWebServiceHandler&) = delete;

  /// Method type of the class; descendants hide it to answer one method only.
  static TMethodType GetHandlerMethodType() { return TMethodType::Any; }
  /// Whether a request that passes this class's checks lifts the latch (SkipAuthorization) for
  /// good; descendants that do hide it.
  static bool SetsSkipAuthorization() { return false; }
  /// Whether a request may carry an Idempotency-Key; descendants that carry out jobs hide it.
  static bool TakesIdempotencyKey() { return false; }

  /// Sets the access gate's decisions about the request to run, which outlive the instance, and
  /// whether this handler's class lifts the latch. Without them the handler asks for credentials
  /// that parse, as an installation does before its latch is lifted.
  void SetAccess(const TRequestAccess& AAccess, bool ASetsSkipAuthorization) {
    FAccess = &AAccess;
    FSetsSkipAuthorization = ASetsSkipAuthorization;
  }

  /// Sets the journal of keyed requests and, for a handler class that takes an Idempotency-Key
  /// (AKeyedPath: its path; empty otherwise), where the job of a keyed request goes: the caller
  /// keeps it, and records the answer once the request is answered.
  void SetJournal(TJobJournal* AJournal, std::string AKeyedPath,
                  std::unique_ptr<TJournalJob>* AJob) {
    FJournal = AJournal;
    FKeyedPath = std::move(AKeyedPath);
    FJob = AJob;
  }
  /// The journal; nullptr when none was set.
  TJobJournal* Journal() const { return FJournal; }
  /// The journal's record of the request under way when it came with an Idempotency-Key;
  /// nullptr otherwise.
  TJournalJob* Job() const { return FJob ? FJob->get() : nullptr; }

  /// Runs one request; true when the request is answered.
  bool Execute(const TWebRequest& ARequest, TWebResponse& AResponse);

  /// Answers the request; the base answers nothing.
  virtual bool HandleRequest(const TWebRequest& ARequest, TWebResponse& AResponse);
  /// Checks Authorization as the access gate requires and prepares the body; false with AError.
  /// For extension: no override in this program; Execute calls it.
  virtual bool PrepareRequest(const TWebRequest& ARequest, std::string& AError);
  /// Splits a "Basic" Authorization value into user and password; false when it does not parse.
  /// For extension: no override in this program; PrepareRequest calls it.
  virtual bool ParseAuthorization(std::string_view AAuthorization, std::string& AUser,
                                  std::string& APassword);
  /// Answers status 400 with {"errorMessage": AError or "Bad request"}.
  /// For extension: no override in this program; Execute calls it.
  virtual bool HandleError(TWebResponse& AResponse, const std::string& AError);

  /// For extension: no caller in this program; the request's credentials, for a handler.
  const std::string& LoginName() const { return FLoginName; }
  /// For extension: no caller in this program; see LoginName.
  const std::string& LoginPasswd() const { return FLoginPasswd; }
  const TJson& Request() const { return FRequest; }
  /// For extension: no caller in this program; the query's parts, for a handler that takes them.
  const std::vector<std::string>& Queries() const { return FQueries; }

 protected:
  std::string FLoginName;
  std::string FLoginPasswd;
  TJson FRequest;
  std::vector<std::string> FQueries;

 private:
  // Answers a request that carries an Idempotency-Key from the journal when it was seen before
  // (or cannot be recorded), or records it as a new job; true when it is answered.
  bool AnswerFromJournal(const TWebRequest& ARequest, TWebResponse& AResponse);

  const TRequestAccess* FAccess = nullptr;
  bool FSetsSkipAuthorization = false;
  TJobJournal* FJournal = nullptr;
  std::string FKeyedPath;
  std::unique_ptr<TJournalJob>* FJob = nullptr;
};

/// The request header that makes a request idempotent.
inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";
/// The answer header that marks an answer given again from the journal.
inline constexpr std::string_view kIdempotentReplayedHeader = "Idempotent-Replayed";

/// Sets AResponse to status AStatusCode with the document {"errorMessage": AMessage}.
void SetErrorMessageAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage);
/// The same, marked as JSON (content type and encoding).
void SetJsonErrorAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage);

/// Splits a query string at "&": blanks also separate and are dropped, a double-quoted item may
/// hold anything (a doubled quote stands for one), a trailing "&" adds one empty item.
std::vector<std::string> SplitQuery(std::string_view AQuery);

/// Called for each registered class; setting ACancel ends the visit.
using TzbWebServiceHandlerEnumProc =
    std::function<void(const TzbWebServiceHandlerClass& AHandler, bool& ACancel)>;

/// The process-wide table from URL path (exact, case-sensitive) to handler class. Written while
/// the program starts, read without locks afterwards.
class TzbWebServiceHandlerRegistry {
 public:
  TzbWebServiceHandlerRegistry() = delete;

  /// Stores the class under its path, replacing any class stored there; a null class is ignored.
  static void RegisterHandler(const TzbWebServiceHandlerClass& AHandlerClass);
  /// Removes the entry under the class's path.
  /// For extension: no caller in this program, where handlers stay registered; the tests remove
  /// theirs.
  static void UnregisterHandler(const TzbWebServiceHandlerClass& AHandlerClass);
  /// The class stored under exactly this path; the null class when there is none.
  static TzbWebServiceHandlerClass FindHandlerClass(std::string_view AHandlerPath);
  /// A new instance of the class stored under this path; nullptr when there is none.
  static std::unique_ptr<TzbWebServiceHandler> CreateHandler(std::string_view AHandlerPath);
  /// Visits the stored classes until the callback sets its cancel flag.
  static void EnumHandlers(const TzbWebServiceHandlerEnumProc& AHandlerEnumProc);
};

}  // namespace fb
