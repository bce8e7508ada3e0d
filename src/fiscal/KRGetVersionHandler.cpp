// The handler that tells the version of the service's interface.

#include "fiscal/KRGetVersionHandler.h"

namespace fb {

bool TKRGetVersionHandler::HandleRequest(const TWebRequest&, TWebResponse& AResponse) {
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"version", u"1.0");
  AResponse.SetContent(JsonWrite(*answer));
  return true;
}

}  // namespace fb
