// The handler that tells the version of the service's interface.

#pragma once

#include "dispatch/RequestHandler.h"

namespace fb {

/// GET "/VIRAD/api/version": the version of the service's interface. It leaves the latch alone:
/// a version request alone never lifts the credential check.
class TVersionHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/version"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Get; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

}  // namespace fb
