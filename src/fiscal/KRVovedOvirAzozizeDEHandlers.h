#pragma once

#include "dispatch/zbWebServiceHandlerUtils.h"

#include <string>

namespace fb {

/// The computer's name.
std::string GetLocalComputerName();

/// GET "/VIRAD/api/getMachineName": the computer's name.
class TKRMachineNameHandler : public TzbWebServiceHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/getMachineName"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Get; }
  bool HandleRequest(const TWebRequest& ARequest, TWebResponse& AResponse) override;
};

/// Registers the version handler, then the fiscal handlers and the machine name handler, in the
/// order the routes are built from. Called once at start-up, before any request can arrive.
void RegisterHandlers();

}  // namespace fb
