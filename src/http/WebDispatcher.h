#pragma once

#include "http/WebModule.h"
#include "platform/Errors.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The dispatcher could not take a request (all module instances busy, or no module class).
FB_DECLARE_ERROR(EWebBrokerException, EError);

/// The process-wide web dispatcher: runs each request through a pooled web module instance.
/// Idle instances are reused; at most MaxConnections are busy at once; all live until the
/// process ends.
class TWebDispatcher {
 public:
  using TModuleFactory = std::function<std::unique_ptr<TWebModule>()>;
  static constexpr size_t kDefaultMaxConnections = 32;

  TWebDispatcher() = default;
  TWebDispatcher(const TWebDispatcher&) = delete;
  TWebDispatcher& operator=(const TWebDispatcher&) = delete;

  /// Sets the class from which module instances are created.
  void SetWebModuleClass(TModuleFactory AFactory);

  /// Runs one request; raises EWebBrokerException when every allowed instance is busy.
  void HandleRequest(const TWebRequest& ARequest, TWebResponse& AResponse);

  /// Instances created so far (busy and idle).
  /// For extension: no caller in this program; the tests watch the pool through it.
  size_t InstanceCount() const;

  /// Sets what runs as a listener starts (AOnStart) and as it stops (AOnStop: after its
  /// connections are cut, before it waits for their workers). The stop hook ends the work that
  /// a cut connection would otherwise wait for, such as a printer library's call.
  void SetListenerHooks(std::function<void()> AOnStart, std::function<void()> AOnStop);
  /// Runs the start hook, if any.
  void ListenerStarting();
  /// Runs the stop hook, if any.
  void ListenerStopping();

  /// Sets how a request path is shown in the log, so that a secret that a path carries (a job's
  /// key) stays out of it; set before any listener starts.
  void SetLoggedPath(std::function<std::string(std::string_view APath)> ARule);
  /// APath as the log shows it: as the rule makes it, or as it is without a rule.
  std::string LoggedPath(std::string_view APath) const;

 private:
  std::unique_ptr<TWebModule> Acquire();
  void Release(std::unique_ptr<TWebModule> AModule);

  mutable std::mutex FLock;
  TModuleFactory FFactory;
  const size_t FMaxConnections = kDefaultMaxConnections;
  size_t FBusy = 0;
  size_t FCreated = 0;
  std::vector<std::unique_ptr<TWebModule>> FIdle;
  std::function<void()> FOnListenerStart;
  std::function<void()> FOnListenerStop;
  std::function<std::string(std::string_view)> FLoggedPath;
};

/// The process's one web dispatcher.
TWebDispatcher& WebDispatcher();

/// The answer to one request: the access gate's scheme rule, then ADispatcher; an error that
/// escapes the dispatcher becomes a 500 answer, and is logged. Nothing when the connection is to
/// close without an answer.
std::optional<TWebResponse> AnswerRequest(TWebDispatcher& ADispatcher, const TWebRequest& ARequest);

}  // namespace fb
