// The service as the listener sees it: requests counted, and the metrics answered.

#include "dispatch/MeteredService.h"

#include "access/LoginThrottle.h"
#include "dispatch/HandlerRegistry.h"
#include "metrics/Metrics.h"
#include "platform/Asio.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <chrono>

namespace fb {

namespace {

// The address of a peer written as "host:port" or "[v6]:port"; nothing when it is none.
std::optional<asio::ip::address> PeerAddressOf(std::string_view APeer) {
  // The last colon is taken as the port separator, so "[::1]:8080" leaves "[::1]" and then "::1"
  // once the brackets go; a peer with no colon at all is read whole as the host.
  const size_t colon = APeer.rfind(':');
  std::string_view host = colon == std::string_view::npos ? APeer : APeer.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  asio::ip::address address = asio::ip::make_address(std::string(host), error);
  if (error)
    return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

}  // namespace

bool MetricsPeerAllowed(std::string_view APeer, std::string_view AAllowFrom) {
  const std::optional<asio::ip::address> peer = PeerAddressOf(APeer);
  if (!peer)
    return false;
  // Loopback peers are let in whatever AAllowFrom holds, even when it is empty.
  if (IsLoopbackAddress(peer->to_string()))
    return true;
  size_t start = 0;
  while (start <= AAllowFrom.size()) {
    size_t end = AAllowFrom.find_first_of(",; \t", start);
    if (end == std::string_view::npos)
      end = AAllowFrom.size();
    const std::string_view item = AAllowFrom.substr(start, end - start);
    // An item is an address alone; with no port, its last colon belongs to an IPv6 address.
    if (!item.empty()) {
      boost::system::error_code error;
      // An item that does not parse as an address is passed over silently, and the rest of the
      // list is still read.
      asio::ip::address allowed = asio::ip::make_address(std::string(item), error);
      if (!error && allowed.is_v6() && allowed.to_v6().is_v4_mapped())
        allowed = asio::ip::make_address_v4(asio::ip::v4_mapped, allowed.to_v6());
      if (!error && allowed == *peer)
        return true;
    }
    start = end + 1;
  }
  return false;
}

TMeteredService::TMeteredService(TWebApplication& AInner,
                                 std::function<TMetricsSettings()> ASettings)
    : FInner(AInner), FSettings(std::move(ASettings)) {}

std::optional<TWebResponse> TMeteredService::Answer(const TWebRequest& ARequest) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<TWebResponse> answer;
  std::string endpoint;
  TMetricsSettings settings;
  // FSettings is called only for a GET to kMetricsPath. While Enabled is false, the request goes
  // on to the inner pipeline like any other path.
  if (ARequest.PathInfo() == kMetricsPath && ARequest.Method() == "GET" &&
      (settings = FSettings()).Enabled) {
    endpoint = kMetricsPath;
    answer = AnswerMetrics(ARequest, settings);
  } else {
    // The handler's path, not the request's: one series per endpoint whatever paths arrive.
    const THandlerClass route = THandlerRegistry::Route(ARequest.Method(), ARequest.PathInfo());
    // The route is looked up here only to name the series. The inner pipeline routes the request
    // again for itself.
    endpoint = route ? route.HandlerPath() : "none";
    answer = FInner.Answer(ARequest);
  }
  // A request closed without an answer (nullopt) is not counted.
  if (answer)
    Metrics().RequestAnswered(endpoint, answer->StatusCode(),
                              std::chrono::steady_clock::now() - start);
  return answer;
}

TWebResponse TMeteredService::AnswerMetrics(const TWebRequest& ARequest,
                                            const TMetricsSettings& ASettings) const {
  TWebResponse response;
  response.SetContentType("text/plain; charset=utf-8");
  if (!MetricsPeerAllowed(ARequest.RemoteAddr(), ASettings.AllowFrom)) {
    // Named, so that a technician can copy the address into MetricsAllowFrom.
    const std::optional<asio::ip::address> address = PeerAddressOf(ARequest.RemoteAddr());
    // When the peer does not parse as an address, the raw RemoteAddr is shown as it came.
    const std::string peer = address ? address->to_string() : ARequest.RemoteAddr();
    LogLine({peer, " metrics not served to this peer, answered 403"});
    response.SetStatusCode(403);
    response.SetContent(
        Format("Metrics are not served to %s: it is no loopback address and not "
               "in MetricsAllowFrom\n",
               peer));
    return response;
  }
  // The type changes only once the peer is allowed; version=0.0.4 names the Prometheus text
  // exposition format.
  response.SetContentType("text/plain; version=0.0.4; charset=utf-8");
  response.SetContent(Metrics().Text());
  return response;
}

std::string TMeteredService::LoggedPath(std::string_view APath) const {
  // LoggedPath and the listener notifications pass straight through to the wrapped application.
  return FInner.LoggedPath(APath);
}

void TMeteredService::ListenerStarting() {
  FInner.ListenerStarting();
}

void TMeteredService::ListenerStopping() {
  FInner.ListenerStopping();
}

}  // namespace fb
