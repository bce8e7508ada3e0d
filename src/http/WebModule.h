#pragma once

#include "http/WebRequest.h"
#include "http/WebResponse.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The HTTP method an action answers; Any matches every request.
enum class TMethodType { Any, Get, Put, Post, Head, Delete, Patch };

/// The method type of a request's method name, compared case-sensitively; others are Any.
TMethodType MethodTypeOf(std::string_view AMethod);

class TWebActionItem;

/// An action's routine: the action that matched, the request, the response and the handled flag.
using TWebActionRoutine =
    std::function<void(const TWebActionItem&, const TWebRequest&, TWebResponse&, bool&)>;

/// One route of a web module: a path and a method type bound to a routine.
class TWebActionItem {
 public:
  TWebActionItem(std::string AName, std::string APath, TMethodType AMethodType,
                 TWebActionRoutine ARoutine);

  const std::string& Name() const { return FName; }
  /// Always begins with "/"; backslashes became "/".
  const std::string& PathInfo() const { return FPath; }
  TMethodType MethodType() const { return FMethodType; }
  bool Enabled() const { return FEnabled; }
  bool Default() const { return FDefault; }
  const TWebActionRoutine& Routine() const { return FRoutine; }

 private:
  friend class TWebModule;
  std::string FName;
  std::string FPath;
  TMethodType FMethodType;
  bool FEnabled = true;
  bool FDefault = false;
  TWebActionRoutine FRoutine;
};

/// True when a request path matches an action path: whole strings, ASCII letters without regard
/// to case, "/" alone standing for the empty path. An action path that ends in "/*" matches every
/// request path that begins with it up to the "*" (a family of resources such as "/jobs/<key>").
bool PathMatches(std::string_view ARequestPath, std::string_view AActionPath);

/// A web module: an ordered action list and the dispatch rules that run a request through it.
/// An instance serves one request at a time; the web dispatcher pools instances.
class TWebModule {
 public:
  virtual ~TWebModule() = default;
  TWebModule(const TWebModule&) = delete;
  TWebModule& operator=(const TWebModule&) = delete;

  /// Answers one request: before-dispatch, the matching actions, the default action, and the
  /// 500 error page for an error raised on the way.
  void DispatchRequest(const TWebRequest& ARequest, TWebResponse& AResponse);

  /// For extension: no caller in this program; the actions in order, for a module that lists them
  /// (the tests do).
  const std::vector<TWebActionItem>& Actions() const { return FActions; }

 protected:
  TWebModule() = default;

  /// Appends an action; raises an error when its name (without regard to case) is taken.
  TWebActionItem& AddAction(std::string AName, std::string APath, TMethodType AMethodType,
                            TWebActionRoutine ARoutine);
  /// Makes the action at AIndex the only default one.
  void SetDefaultAction(size_t AIndex);
  void ClearActions() { FActions.clear(); }

  /// Runs before any action; setting AHandled answers the request with no action.
  virtual void BeforeDispatch(const TWebRequest& ARequest, TWebResponse& AResponse, bool& AHandled);
  /// Runs once the answer is complete (the 500 page included), before it is sent.
  virtual void AfterDispatch(const TWebRequest& ARequest, TWebResponse& AResponse);

 private:
  bool RunActions(const TWebRequest& ARequest, TWebResponse& AResponse);
  std::vector<TWebActionItem> FActions;
};

/// The 500 page for an error raised while a request was dispatched; message and path escaped.
std::string InternalErrorPage(std::string_view AMessage, std::string_view APath);

/// Turns AResponse into the 500 answer for an error raised while ARequest was dispatched (the
/// page above), and logs the error.
void SetInternalErrorAnswer(TWebResponse& AResponse, const TWebRequest& ARequest,
                            std::string_view AMessage);

/// Logs an error that made ARequest's answer a 500.
void LogInternalError(const TWebRequest& ARequest, std::string_view AMessage);

/// Logs that ARequest was cut by a stop of the listener before its work was done, and what of it
/// was left undone.
void LogRequestCut(const TWebRequest& ARequest, std::string_view AWhatWasLeft);

/// Escapes & < > " ' for HTML text.
std::string HtmlEscape(std::string_view AText);

}  // namespace fb
