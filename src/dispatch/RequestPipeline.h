#pragma once

// The way every request goes, in order: the access gate, the route, the journal, the handler.

#include "access/AccessGate.h"
#include "http/WebApplication.h"
#include "journal/JobJournal.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fb {

/// What a pipeline is made of. The gate is required; the rest may be left empty.
struct TPipelineParts {
  /// Decides who may use the service.
  std::shared_ptr<TAccessGate> Gate{};
  /// The journal of keyed requests; none: an Idempotency-Key means nothing.
  std::shared_ptr<TJobJournal> Journal{};
  /// How a request path is shown in the log; none: as it is.
  std::function<std::string(std::string_view APath)> LoggedPath{};
  /// Run as a listener starts, and as it stops (after its connections are cut, before it waits
  /// for their workers).
  std::function<void()> OnListenerStart{};
  std::function<void()> OnListenerStop{};
};

/// Answers every request of the service, one function top to bottom (Answer): the scheme rule,
/// the limit of requests at once, the gate's verdict on host and origin, CORS and pre-flights,
/// the route among the registered handler classes, the login, the body, the journal's replay or
/// record, the handler, and the journal's copy of the answer. What it knows of a request lives
/// on its stack; one pipeline serves every listener thread at once.
class TRequestPipeline : public TWebApplication {
 public:
  /// At most this many requests are answered at once; one more gets a 500 at once.
  static constexpr size_t kMaxRequests = 32;

  explicit TRequestPipeline(TPipelineParts AParts);

  std::optional<TWebResponse> Answer(const TWebRequest& ARequest) override;
  std::string LoggedPath(std::string_view APath) const override;
  void ListenerStarting() override;
  void ListenerStopping() override;

 private:
  void LogInternalError(const TWebRequest& ARequest, std::string_view AMessage) const;

  const TPipelineParts FParts;
  std::atomic<size_t> FBusy{0};
};

}  // namespace fb
