#include "dispatch/KRWSWebModule.h"

#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace fb {

TWSWebModule::TWSWebModule(std::shared_ptr<const TAccessPolicy> AAccessPolicy)
    : FAccessPolicy(std::move(AAccessPolicy)) {
  WebModuleCreate();
}

void TWSWebModule::WebModuleCreate() {
  ClearActions();
  AddAction("DefaultHandler", "/", TMethodType::Any, &WebModuleDefaultHandlerAction);
  SetDefaultAction(0);
  TzbWebServiceHandlerRegistry::EnumHandlers(
      [this](const TzbWebServiceHandlerClass& AHandler, bool& ACancel) {
        AddHandlerAction(AHandler, ACancel);
      });
}

void TWSWebModule::AddHandlerAction(const TzbWebServiceHandlerClass& AHandler, bool&) {
  if (!AHandler) return;
  std::string path = AHandler.HandlerPath();
  std::string name = path;
  std::replace(name.begin(), name.end(), '/', '_');
  AddAction(std::move(name), std::move(path), AHandler.HandlerMethodType(),
            [this](const TWebActionItem& ASender, const TWebRequest& ARequest,
                   TWebResponse& AResponse, bool& AHandled) {
              WebModuleHandlerAction(ASender, ARequest, AResponse, AHandled);
            });
}

void TWSWebModule::BeforeDispatch(const TWebRequest& ARequest, TWebResponse& AResponse,
                                  bool& AHandled) {
  // A page from an origin the installation does not allow gets neither CORS headers nor a handler.
  const std::string origin = ARequest.GetFieldByName("Origin");
  if (FAccessPolicy && !origin.empty() && !FAccessPolicy->OriginAllowed(origin)) {
    AResponse.SetStatusCode(403);
    const TJson answer = TJsonValue::NewObject();
    answer->SetString(u"errorMessage", u"Origin not allowed");
    AResponse.SetContent(JsonWrite(*answer));
    AHandled = true;
    return;
  }
  AResponse.SetCustomHeader("Access-Control-Allow-Origin", "*");
  const std::string requestMethod = ARequest.GetFieldByName("Access-Control-Request-Method");
  if (!TrimControl(requestMethod).empty()) {
    AResponse.SetCustomHeader("Access-Control-Allow-Headers",
                              ARequest.GetFieldByName("Access-Control-Request-Headers"));
    AHandled = true;
  }
}

void TWSWebModule::WebModuleDefaultHandlerAction(const TWebActionItem&, const TWebRequest& ARequest,
                                                 TWebResponse& AResponse, bool& AHandled) {
  AResponse.SetStatusCode(400);
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"errorMessage",
                    Utf8ToUtf16(Format("Bad request. Resource '%s' is unavailable",
                                       ARequest.PathInfo())));
  AResponse.SetContent(JsonWrite(*answer));
  AHandled = true;
}

void TWSWebModule::WebModuleHandlerAction(const TWebActionItem& ASender,
                                          const TWebRequest& ARequest, TWebResponse& AResponse,
                                          bool& AHandled) const {
  // The action's own path, not the request's, so letter case in the request does not matter.
  const auto handler = TzbWebServiceHandlerRegistry::CreateHandler(ASender.PathInfo());
  if (!handler) return;
  handler->SetAccessPolicy(FAccessPolicy);
  AHandled = handler->Execute(ARequest, AResponse);
}

}  // namespace fb
