#pragma once

// The web module that serves every request: CORS, routes to the handler classes, the fallback.

#include "dispatch/zbWebServiceHandlerUtils.h"
#include "http/AccessGate.h"
#include "http/WebModule.h"

#include <memory>
#include <optional>

namespace fb {

/// The web module that serves every request: CORS, routing to the registered handler classes,
/// and the 400 answer for requests that no handler takes. Its routes come from the registry.
/// The access gate decides about each request once: a page from an origin it does not allow is
/// answered 403 before any handler runs, and each handler checks credentials as it says. With a
/// journal, a request to a handler that takes an Idempotency-Key is answered from the journal when
/// it was seen before, and otherwise has its answer journaled before it is sent.
class TWSWebModule : public TWebModule {
 public:
  explicit TWSWebModule(std::shared_ptr<TAccessGate> AGate,
                        std::shared_ptr<TJobJournal> AJournal = nullptr);

 protected:
  void BeforeDispatch(const TWebRequest& ARequest, TWebResponse& AResponse,
                      bool& AHandled) override;
  void AfterDispatch(const TWebRequest& ARequest, TWebResponse& AResponse) override;

 private:
  void WebModuleCreate();
  void AddHandlerAction(const TzbWebServiceHandlerClass& AHandler, bool& ACancel);
  static void WebModuleDefaultHandlerAction(const TWebActionItem& ASender,
                                            const TWebRequest& ARequest, TWebResponse& AResponse,
                                            bool& AHandled);
  void WebModuleHandlerAction(const TzbWebServiceHandlerClass& AHandler,
                              const TWebRequest& ARequest, TWebResponse& AResponse, bool& AHandled);

  std::shared_ptr<TAccessGate> FGate;
  std::shared_ptr<TJobJournal> FJournal;
  // The gate's decisions about the request being dispatched.
  std::optional<TRequestAccess> FAccess;
  // The journal's record of the request being dispatched, when it came with a new key.
  std::unique_ptr<TJournalJob> FJob;
};

}  // namespace fb
