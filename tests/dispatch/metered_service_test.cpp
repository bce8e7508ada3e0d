// The metered service: which peers may read /metrics, the endpoint each answer is counted under,
// and /metrics left to the pipeline while the settings keep it off.

#include "dispatch/MeteredService.h"
#include "metrics/Metrics.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fb {
namespace {

TEST(MetricsPeer, LoopbackAndTheListedAddressesOnly) {
  const struct {
    const char* Peer;
    const char* AllowFrom;
    bool Allowed;
  } cases[] = {
      {"127.0.0.1:50312", "", true},
      {"127.8.9.10:1", "", true},
      {"[::1]:50312", "", true},
      {"[::ffff:127.0.0.1]:50312", "", true},
      {"192.0.2.7:50312", "", false},
      {"192.0.2.7:50312", "192.0.2.7", true},
      {"192.0.2.7:50312", "10.0.0.1,192.0.2.7", true},
      {"192.0.2.7:50312", "10.0.0.1; 192.0.2.7", true},
      {"192.0.2.7:50312", "10.0.0.1 192.0.2.70", false},
      {"192.0.2.7:50312", "::ffff:192.0.2.7", true},
      {"[::ffff:192.0.2.7]:50312", "192.0.2.7", true},
      {"[2001:db8::7]:50312", "2001:db8::7", true},
      {"[2001:db8::7]:50312", "2001:0db8:0:0::7", true},
      {"[2001:db8::7]:50312", "2001:db8::8", false},
      // Networks are not taken: an address alone.
      {"192.0.2.7:50312", "192.0.2.0/24", false},
      {"192.0.2.7:50312", "192.0.2.7:9090", false},
      {"not an address", "not", false},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MetricsPeerAllowed(c.Peer, c.AllowFrom), c.Allowed) << c.Peer << " / " << c.AllowFrom;
}

// What the wrapped application answers; counts its calls.
class TFixedAnswer : public TWebApplication {
 public:
  // A fixed 418 lets the test tell answers from the wrapped application apart from the service's
  // own.
  std::optional<TWebResponse> Answer(const TWebRequest&) override {
    ++Calls;
    TWebResponse response;
    response.SetStatusCode(418);
    return response;
  }
  int Calls = 0;
};

// Returns the value of the first line that starts with the series and a space; the space keeps
// longer series names from matching. It returns 0 when the series is absent, so a counter that has
// never been written reads as 0. For the line `x{a="b"} 3` and series `x{a="b"}`, it returns 3.
double Sample(const std::string& AText, const std::string& ASeries) {
  std::istringstream lines(AText);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(ASeries + " "))
      return std::stod(line.substr(ASeries.size() + 1));
  }
  return 0;
}

TEST(MeteredService, CountsUnderTheEndpointAndAnswersMetricsOnlyWhenOn) {
  TFixedAnswer inner;
  TMetricsSettings settings;
  // The settings are read through a lambda that captures by reference, so setting `Enabled` below
  // affects the next request.
  TMeteredService service(inner, [&settings] { return settings; });
  const auto get = [&](const std::string& APath, const std::string& APeer = "127.0.0.1:1") {
    return service.Answer(TWebRequest("GET", APath, "", {}, "", APeer));
  };
  const std::string none = R"(fiscal_bridge_requests_total{endpoint="none",status="418"})";
  // The metrics registry is shared across the process, so the test compares against this starting
  // value instead of expecting an absolute count.
  const double before = Sample(Metrics().Text(), none);

  // Off: the pipeline answers /metrics as any path, and it counts under "none".
  EXPECT_EQ(get("/metrics")->StatusCode(), 418);
  EXPECT_EQ(get("/no/such/path")->StatusCode(), 418);
  EXPECT_EQ(inner.Calls, 2);
  EXPECT_EQ(Sample(Metrics().Text(), none), before + 2);

  // Once enabled, the service answers GET /metrics itself, and the wrapped application's call
  // count stays at 2.
  settings.Enabled = true;
  const std::optional<TWebResponse> text = get("/metrics");
  EXPECT_EQ(text->StatusCode(), 200);
  EXPECT_EQ(inner.Calls, 2);
  EXPECT_NE(text->Content().find("fiscal_bridge_build_info{version=\""), std::string::npos);
  // A non-loopback peer that is not in the allow list gets 403 with a plain-text reason.
  const std::optional<TWebResponse> refused = get("/metrics", "192.0.2.7:4000");
  EXPECT_EQ(refused->StatusCode(), 403);
  EXPECT_EQ(refused->Content(),
            "Metrics are not served to 192.0.2.7: it is no loopback address "
            "and not in MetricsAllowFrom\n");
  const std::string metrics = Metrics().Text();
  // Both the served and the refused /metrics answers are counted under the endpoint "/metrics",
  // each with its own status.
  EXPECT_EQ(Sample(metrics, R"(fiscal_bridge_requests_total{endpoint="/metrics",status="200"})"),
            1);
  EXPECT_EQ(Sample(metrics, R"(fiscal_bridge_requests_total{endpoint="/metrics",status="403"})"),
            1);
  // Only GET: another method goes to the pipeline.
  EXPECT_EQ(
      service.Answer(TWebRequest("POST", "/metrics", "", {}, "", "127.0.0.1:1"))->StatusCode(),
      418);
}

// The buckets are cumulative. 0 ms falls in le=0.001 (1). The two 3 ms samples bring le=0.005 to
// 3. 200 ms brings le=0.25 to 4. 90 s is above 60, so only +Inf reaches 5. The sum is 0 + 0.003 +
// 0.003 + 0.2 + 90 = 90.206 seconds.
TEST(DurationHistogram, CumulativeBucketsSumAndCount) {
  TDurationHistogram histogram;
  using std::chrono::milliseconds;
  for (const auto time :
       {milliseconds(0), milliseconds(3), milliseconds(3), milliseconds(200), milliseconds(90000)})
    histogram.Observe(time);
  std::string text;
  // The series name gets the "fiscal_bridge_" prefix and a "_bucket", "_count" or "_sum" suffix.
  // The given label comes before "le".
  histogram.Write(text, "t_seconds", "a=\"b\"");
  EXPECT_EQ(Sample(text, R"(fiscal_bridge_t_seconds_bucket{a="b",le="0.001"})"), 1);
  EXPECT_EQ(Sample(text, R"(fiscal_bridge_t_seconds_bucket{a="b",le="0.005"})"), 3);
  EXPECT_EQ(Sample(text, R"(fiscal_bridge_t_seconds_bucket{a="b",le="0.25"})"), 4);
  EXPECT_EQ(Sample(text, R"(fiscal_bridge_t_seconds_bucket{a="b",le="60"})"), 4);
  EXPECT_EQ(Sample(text, R"(fiscal_bridge_t_seconds_bucket{a="b",le="+Inf"})"), 5);
  EXPECT_EQ(Sample(text, R"(fiscal_bridge_t_seconds_count{a="b"})"), 5);
  EXPECT_DOUBLE_EQ(Sample(text, R"(fiscal_bridge_t_seconds_sum{a="b"})"), 90.206);
}

}  // namespace
}  // namespace fb
