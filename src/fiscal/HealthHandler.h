// The handler that tells how the service fares: version, listener, journal and ports.

#pragma once

#include "dispatch/RequestHandler.h"

namespace fb {

/// GET "/VIRAD/api/health", behind the access gate as the print request is: the version, the
/// seconds running, the listener's addresses, the job journal's state and, per port used since
/// the start, its queue, its last job and the jobs by outcome. Status 200 when all is well; 503
/// with the same document when the journal cannot be written or a port's last job failed by a
/// printer library fault, each named in "problems". It leaves the latch alone.
class THealthHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/health"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Get; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

}  // namespace fb
