#pragma once

#include "dispatch/zbWebServiceHandlerUtils.h"
#include "http/AccessPolicy.h"
#include "http/WebModule.h"

#include <memory>

namespace fb {

/// The web module that serves every request: CORS, routing to the registered handler classes,
/// and the 400 answer for requests that no handler takes. Its routes come from the registry.
/// With an access policy, requests from origins it does not allow are answered 403 before any
/// handler runs, and every handler checks credentials through it.
class TWSWebModule : public TWebModule {
 public:
  explicit TWSWebModule(std::shared_ptr<const TAccessPolicy> AAccessPolicy = nullptr);

 protected:
  void BeforeDispatch(const TWebRequest& ARequest, TWebResponse& AResponse,
                      bool& AHandled) override;

 private:
  void WebModuleCreate();
  void AddHandlerAction(const TzbWebServiceHandlerClass& AHandler, bool& ACancel);
  static void WebModuleDefaultHandlerAction(const TWebActionItem& ASender,
                                            const TWebRequest& ARequest, TWebResponse& AResponse,
                                            bool& AHandled);
  void WebModuleHandlerAction(const TWebActionItem& ASender, const TWebRequest& ARequest,
                              TWebResponse& AResponse, bool& AHandled) const;

  std::shared_ptr<const TAccessPolicy> FAccessPolicy;
};

}  // namespace fb
