// The web module: CORS headers and pre-flight answers, routes to the handler classes, fallback.

#include "dispatch/KRWSWebModule.h"

#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace fb {

TWSWebModule::TWSWebModule(std::shared_ptr<TAccessGate> AGate,
                           std::shared_ptr<TJobJournal> AJournal)
    : FGate(std::move(AGate)), FJournal(std::move(AJournal)) {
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
  if (!AHandler)
    return;
  std::string path = AHandler.HandlerPath();
  std::string name = path;
  std::replace(name.begin(), name.end(), '/', '_');
  // The action keeps its class: the handler is created from it, whatever the action's path.
  AddAction(std::move(name), std::move(path), AHandler.HandlerMethodType(),
            [this, AHandler](const TWebActionItem&, const TWebRequest& ARequest,
                             TWebResponse& AResponse, bool& AHandled) {
              WebModuleHandlerAction(AHandler, ARequest, AResponse, AHandled);
            });
}

void TWSWebModule::BeforeDispatch(const TWebRequest& ARequest, TWebResponse& AResponse,
                                  bool& AHandled) {
  FJob.reset();
  FAccess = FGate->Check(ARequest);
  // A page that reached this computer under another computer's name, or from an origin the
  // installation does not allow, gets neither CORS headers nor a handler.
  if (!FAccess->HostAllowed()) {
    const std::string host = ShownHeaderValue(ARequest.GetFieldByName("Host"));
    LogLine({ARequest.RemoteAddr(), " Host not this computer's, answered 403: ", host});
    SetErrorMessageAnswer(AResponse, 403,
                          Utf8ToUtf16(Format("Host %s is not this computer's", host)));
    AHandled = true;
    return;
  }
  if (!FAccess->OriginAllowed()) {
    // Named, so that a technician can copy it into AllowedOrigins.
    const std::string origin = ShownHeaderValue(ARequest.GetFieldByName("Origin"));
    LogLine({ARequest.RemoteAddr(), " Origin not allowed, answered 403: ", origin});
    SetErrorMessageAnswer(AResponse, 403, Utf8ToUtf16(Format("Origin not allowed: %s", origin)));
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

void TWSWebModule::AfterDispatch(const TWebRequest&, TWebResponse& AResponse) {
  if (!FJob)
    return;
  // The answer as it goes out, the fallback's 400 and the 500 page included; a failure to record
  // it is logged by the journal, and the answer is sent all the same.
  try {
    FJob->Answered({AResponse.StatusCode(), AResponse.ContentType(), AResponse.ContentEncoding(),
                    AResponse.Content()});
  } catch (const std::exception&) {
    // No memory for the copy: the job is given up below, and so counts as unknown.
  }
  FJob.reset();
}

void TWSWebModule::WebModuleDefaultHandlerAction(const TWebActionItem&, const TWebRequest& ARequest,
                                                 TWebResponse& AResponse, bool& AHandled) {
  SetErrorMessageAnswer(
      AResponse, 400,
      Utf8ToUtf16(Format("Bad request. Resource '%s' is unavailable", ARequest.PathInfo())));
  AHandled = true;
}

void TWSWebModule::WebModuleHandlerAction(const TzbWebServiceHandlerClass& AHandler,
                                          const TWebRequest& ARequest, TWebResponse& AResponse,
                                          bool& AHandled) {
  const auto handler = AHandler.Create();
  handler->SetAccess(*FAccess, AHandler.SetsSkipAuthorization());
  handler->SetJournal(FJournal.get(),
                      AHandler.TakesIdempotencyKey() ? AHandler.HandlerPath() : std::string(),
                      &FJob);
  try {
    AHandled = handler->Execute(ARequest, AResponse);
  } catch (const ERequestCut&) {
    // No answer goes out, so none is recorded: the job is given up and counts as unknown, with
    // the media it ended listed as ended and those it never reached not listed.
    FJob.reset();
    throw;
  }
}

}  // namespace fb
