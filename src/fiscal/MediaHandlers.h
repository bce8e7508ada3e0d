// The fiscal printer's endpoints: print jobs, response files, cleanup and the computer's name.

#pragma once

#include "dispatch/RequestHandler.h"

#include <string>

namespace fb {

/// POST "/VIRAD/api/fiscPrinterRequest": writes each media item, a file or command lines sent to
/// a printer. Answers 400 ("Resource ... is unavailable") when the last COM medium stopped
/// sending. With an
/// Idempotency-Key, each medium's start and end (a COM medium's lines sent and last flag) go to
/// the journal.
class TPrintRequestHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/fiscPrinterRequest"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Post; }
  static bool SetsSkipAuthorization() { return true; }
  static bool TakesIdempotencyKey() { return true; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

/// POST "/VIRAD/api/fiscPrinterResponse": reads response files back, deleting them when asked.
class TPrintResponseHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/fiscPrinterResponse"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Post; }
  static bool SetsSkipAuthorization() { return true; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

/// POST "/VIRAD/api/fiscPrinterCleanup": deletes the named files; with an Idempotency-Key, each
/// name's start and end go to the journal.
class TPrintCleanupHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/fiscPrinterCleanup"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Post; }
  static bool SetsSkipAuthorization() { return true; }
  static bool TakesIdempotencyKey() { return true; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

/// The computer's name.
std::string GetLocalComputerName();

/// GET "/VIRAD/api/getMachineName": the computer's name.
class TMachineNameHandler : public TRequestHandler {
 public:
  static std::string GetHandlerPath() { return "/VIRAD/api/getMachineName"; }
  static TMethodType GetHandlerMethodType() { return TMethodType::Get; }
  static bool SetsSkipAuthorization() { return true; }
  void Answer(const TRequestContext& AContext, TWebResponse& AResponse) override;
};

/// Registers the version handler, then the print request, print response, cleanup and machine
/// name handlers, and the lookup of keyed jobs, in the order the routes are built from. Called
/// once at start-up, before any request can arrive.
void RegisterHandlers();

}  // namespace fb
