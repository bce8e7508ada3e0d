#pragma once

// What a listener serves: the answer to each request, and the listener's start and stop.

#include "http/WebRequest.h"
#include "http/WebResponse.h"

#include <optional>
#include <string>
#include <string_view>

namespace fb {

/// What a listener serves. Its functions run on the listener's worker threads, many at once.
class TWebApplication {
 public:
  virtual ~TWebApplication() = default;

  /// The answer to ARequest; nothing when the connection is to close without an answer. An error
  /// on the way should be the application's own answer: one that escapes is answered with the
  /// 500 page (SetInternalErrorAnswer) and logged.
  virtual std::optional<TWebResponse> Answer(const TWebRequest& ARequest) = 0;
  /// APath as the log shows it, so that a secret that a path carries (a job's key) stays out of
  /// the log.
  virtual std::string LoggedPath(std::string_view APath) const { return std::string(APath); }
  /// Runs as a listener starts.
  virtual void ListenerStarting() {}
  /// Runs as a listener stops: after its connections are cut, before it waits for their workers.
  /// It ends the work that a cut connection would otherwise wait for, such as a printer library's
  /// call.
  virtual void ListenerStopping() {}
};

}  // namespace fb
