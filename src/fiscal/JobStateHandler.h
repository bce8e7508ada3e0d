// The lookup of a keyed job in the journal.

#pragma once

#include "dispatch/RequestHandler.h"

#include <string>

namespace fb {

/// GET "/VIRAD/api/jobs/<key>": what the journal knows of the request sent with that
/// Idempotency-Key: {"key", "state": "running", "done" or "unknown", "status", "answer",
/// "media": [...]}, or 404 for a key it does not know. It needs the access a print request needs.
class TJobStateHandler : public TRequestHandler {
 public:
  /// The path before the key.
  static constexpr std::string_view kPathPrefix = "/VIRAD/api/jobs/";

  static std::string GetHandlerPath() { return std::string(kPathPrefix) + "*"; }
  /// APath as the log shows it: a path of this handler with "<key>" in place of the key.
  static std::string LoggedPath(std::string_view APath);
  static TMethodType GetHandlerMethodType() { return TMethodType::Get; }
  static bool SetsSkipAuthorization() { return true; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

}  // namespace fb
