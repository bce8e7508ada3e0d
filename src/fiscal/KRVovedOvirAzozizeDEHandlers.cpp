#include "fiscal/KRVovedOvirAzozizeDEHandlers.h"

#include "fiscal/KRGetVersionHandler.h"
#include "platform/SystemInfo.h"
#include "platform/Unicode.h"

namespace fb {

std::string GetLocalComputerName() { return ComputerName(); }

bool TKRMachineNameHandler::HandleRequest(const TWebRequest&, TWebResponse& AResponse) {
  SkipAuthorization = true;
  const TJson answer = TJsonValue::NewObject();
  try {
    answer->SetString(u"machineName", Utf8ToUtf16(GetLocalComputerName()));
  } catch (const std::exception& AError) {
    answer->SetString(u"error", Utf8ToUtf16(AError.what()));
  }
  AResponse.SetContent(JsonWrite(*answer));
  return true;
}

void RegisterHandlers() {
  using TRegistry = TzbWebServiceHandlerRegistry;
  TRegistry::RegisterHandler(TzbWebServiceHandlerClass::Of<TKRGetVersionHandler>());
  TRegistry::RegisterHandler(TzbWebServiceHandlerClass::Of<TKRMachineNameHandler>());
}

}  // namespace fb
