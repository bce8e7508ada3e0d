#include "platform/ServiceManager.h"

namespace fb {

bool ServiceManagerAvailable() {
  return false;
}

bool InstallService(const TServiceDefinition&) {
  throw EOSError(
      "No service manager to register with here; systemd runs the service from its "
      "unit file");
}

void UninstallService(const std::string&, int) {
  throw EOSError(
      "No service manager to register with here; systemd runs the service from its "
      "unit file");
}

bool UnderServiceManager() noexcept {
  return false;
}

std::optional<int> RunUnderServiceManager(const std::string&, const TServiceBody&) {
  // systemd starts "--service" as a plain process and stops it with SIGTERM.
  return std::nullopt;
}

}  // namespace fb
