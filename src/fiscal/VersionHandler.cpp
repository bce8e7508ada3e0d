// The handler that tells the version of the service's interface.

#include "fiscal/VersionHandler.h"

namespace fb {

void TVersionHandler::Answer(const TRequestContext&, TWebResponse& AResponse) {
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"version", u"1.0");
  SetJsonAnswer(AResponse, JsonWrite(*answer));
}

}  // namespace fb
