// The handler that tells the version of the service's interface.

#include "fiscal/KRGetVersionHandler.h"

namespace fb {

bool TKRGetVersionHandler::HandleRequest(const TWebRequest&, TWebResponse& AResponse) {
  // Leaves SkipAuthorization alone: a version request alone never lifts the check.
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"version", u"1.0");
  AResponse.SetContent(JsonWrite(*answer));
  return true;
}

}  // namespace fb
