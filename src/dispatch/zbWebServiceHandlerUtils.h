#pragma once

#include "dispatch/zbJson.h"
#include "http/AccessPolicy.h"
#include "http/WebModule.h"

#include <atomic>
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

  /// The null class.
  TzbWebServiceHandlerClass() = default;
  TzbWebServiceHandlerClass(TPathFn APath, TMethodTypeFn AMethodType, TCreateFn ACreate)
      : FPath(APath), FMethodType(AMethodType), FCreate(ACreate) {}

  /// The class of handler T, which provides static GetHandlerPath and GetHandlerMethodType.
  template <class T>
  static TzbWebServiceHandlerClass Of() {
    return {&T::GetHandlerPath, &T::GetHandlerMethodType,
            []() -> std::unique_ptr<TzbWebServiceHandler> { return std::make_unique<T>(); }};
  }

  explicit operator bool() const { return FPath && FMethodType && FCreate; }
  bool operator==(const TzbWebServiceHandlerClass&) const = default;

  std::string HandlerPath() const { return FPath(); }
  TMethodType HandlerMethodType() const { return FMethodType(); }
  /// A new instance; the caller owns it.
  std::unique_ptr<TzbWebServiceHandler> Create() const { return FCreate(); }

 private:
  TPathFn FPath = nullptr;
  TMethodTypeFn FMethodType = nullptr;
  TCreateFn FCreate = nullptr;
};

/// Once true, no request needs an Authorization header any more; it never goes back to false.
extern std::atomic<bool> SkipAuthorization;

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

  /// Sets the access policy whose user, when it requires one, every request must name.
  void SetAccessPolicy(std::shared_ptr<const TAccessPolicy> AAccessPolicy) {
    FAccessPolicy = std::move(AAccessPolicy);
  }

  /// Runs one request; true when the request is answered.
  bool Execute(const TWebRequest& ARequest, TWebResponse& AResponse);

  /// Answers the request; the base answers nothing.
  virtual bool HandleRequest(const TWebRequest& ARequest, TWebResponse& AResponse);
  /// Checks Authorization (until SkipAuthorization, or always against the policy's user) and
  /// prepares the body; false with AError.
  virtual bool PrepareRequest(const TWebRequest& ARequest, std::string& AError);
  /// Splits a "Basic" Authorization value into user and password; false when it does not parse.
  virtual bool ParseAuthorization(std::string_view AAuthorization, std::string& AUser,
                                  std::string& APassword);
  /// Answers status 400 with {"errorMessage": AError or "Bad request"}.
  virtual bool HandleError(TWebResponse& AResponse, const std::string& AError);

  const std::string& LoginName() const { return FLoginName; }
  const std::string& LoginPasswd() const { return FLoginPasswd; }
  const TJson& Request() const { return FRequest; }
  const std::vector<std::string>& Queries() const { return FQueries; }

 protected:
  std::string FLoginName;
  std::string FLoginPasswd;
  TJson FRequest;
  std::vector<std::string> FQueries;
  std::shared_ptr<const TAccessPolicy> FAccessPolicy;
};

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
  static void UnregisterHandler(const TzbWebServiceHandlerClass& AHandlerClass);
  /// The class stored under exactly this path; the null class when there is none.
  static TzbWebServiceHandlerClass FindHandlerClass(std::string_view AHandlerPath);
  /// A new instance of the class stored under this path; nullptr when there is none.
  static std::unique_ptr<TzbWebServiceHandler> CreateHandler(std::string_view AHandlerPath);
  /// Visits the stored classes until the callback sets its cancel flag.
  static void EnumHandlers(const TzbWebServiceHandlerEnumProc& AHandlerEnumProc);
};

}  // namespace fb
