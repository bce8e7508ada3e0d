#pragma once

// The service as the listener sees it: every request counted by endpoint, status and time, and
// the Prometheus text at "/metrics" for the peers that may read it.

#include "http/WebApplication.h"

#include <functional>
#include <string>
#include <string_view>

namespace fb {

/// Who may read "/metrics": off unless Enabled; loopback peers and the addresses of AllowFrom.
struct TMetricsSettings {
  bool Enabled = false;
  /// IPv4 or IPv6 addresses, separated by ",", ";" or blanks.
  std::string AllowFrom;
};

/// True when APeer (an address with its port, as a request's RemoteAddr) is a loopback address or
/// one of the addresses in AAllowFrom (an IPv4 address mapped into IPv6 counts as itself).
bool MetricsPeerAllowed(std::string_view APeer, std::string_view AAllowFrom);

/// Wraps the request pipeline: counts each answer (TServiceMetrics::RequestAnswered) under the
/// path of the handler class it routes to ("none" when none), and answers "GET /metrics" itself
/// while the settings enable it, outside the access gate: Prometheus scrapes without credentials,
/// and the text holds no setting, path or key. Otherwise "/metrics" goes to the pipeline as any
/// other path.
class TMeteredService : public TWebApplication {
 public:
  static constexpr std::string_view kMetricsPath = "/metrics";

  /// ASettings is asked for each request to kMetricsPath only.
  TMeteredService(TWebApplication& AInner, std::function<TMetricsSettings()> ASettings);

  std::optional<TWebResponse> Answer(const TWebRequest& ARequest) override;
  std::string LoggedPath(std::string_view APath) const override;
  void ListenerStarting() override;
  void ListenerStopping() override;

 private:
  TWebResponse AnswerMetrics(const TWebRequest& ARequest, const TMetricsSettings& ASettings) const;

  TWebApplication& FInner;
  const std::function<TMetricsSettings()> FSettings;
};

}  // namespace fb
