#include "platform/TrustStore.h"

#include "platform/Errors.h"

namespace fb {

void AddTrustedRootCertificate(std::string_view) {
  // The system store, Chromium's and each Firefox profile's are separate, each with its own tool.
  throw EOSError("No trusted root store to write here: add the authority as the README says");
}

}  // namespace fb
