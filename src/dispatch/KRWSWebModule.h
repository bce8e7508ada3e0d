#pragma once

#include "dispatch/zbWebServiceHandlerUtils.h"
#include "http/WebModule.h"

namespace fb {

/// The web module that serves every request: CORS, routing to the registered handler classes,
/// and the 400 answer for requests that no handler takes. Its routes come from the registry.
class TWSWebModule : public TWebModule {
 public:
  TWSWebModule();

 protected:
  void BeforeDispatch(const TWebRequest& ARequest, TWebResponse& AResponse,
                      bool& AHandled) override;

 private:
  void WebModuleCreate();
  void AddHandlerAction(const TzbWebServiceHandlerClass& AHandler, bool& ACancel);
  static void WebModuleDefaultHandlerAction(const TWebActionItem& ASender,
                                            const TWebRequest& ARequest, TWebResponse& AResponse,
                                            bool& AHandled);
  static void WebModuleHandlerAction(const TWebActionItem& ASender, const TWebRequest& ARequest,
                                     TWebResponse& AResponse, bool& AHandled);
};

}  // namespace fb
