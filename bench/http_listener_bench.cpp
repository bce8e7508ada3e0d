// Requests per second through the listener on loopback, one request per connection, with workers
// that wait for the next connection and with workers that end after each one.
#include "http/HttpListener.h"
#include "http/WebApplication.h"
#include "platform/Asio.h"

#include <benchmark/benchmark.h>

namespace {

using namespace fb;

// Answers every request with "pong".
class TPingApplication : public TWebApplication {
 public:
  std::optional<TWebResponse> Answer(const TWebRequest&) override {
    TWebResponse response;
    response.SetContent("pong");
    return response;
  }
};

uint16_t ChosenPort() {
  asio::io_context context;
  asio::ip::tcp::acceptor probe(context, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  return probe.local_endpoint().port();
}

// One request on a new connection; reads until the server closes.
bool Ping(asio::io_context& AContext, const asio::ip::tcp::endpoint& AEndpoint) {
  static constexpr std::string_view kRequest = "GET /ping HTTP/1.1\r\nHost: b\r\n\r\n";
  asio::ip::tcp::socket socket(AContext);
  boost::system::error_code error;
  socket.connect(AEndpoint, error);
  if (error)
    return false;
  asio::write(socket, asio::buffer(kRequest.data(), kRequest.size()), error);
  std::string answer;
  char buffer[1024];
  for (;;) {
    const size_t read = socket.read_some(asio::buffer(buffer), error);
    answer.append(buffer, read);
    if (error)
      break;
  }
  return answer.rfind("HTTP/1.1 200", 0) == 0;
}

void BM_RequestsPerConnection(benchmark::State& AState) {
  const auto idleTime = std::chrono::milliseconds(AState.range(0));
  TPingApplication application;
  THttpListener listener(application);
  auto scheduler = std::make_unique<TSchedulerOfThread>();
  scheduler->SetIdleTime(idleTime);
  listener.SetScheduler(std::move(scheduler));
  const uint16_t port = ChosenPort();
  listener.SetDefaultPort(port);
  listener.Activate();
  asio::io_context context;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  int64_t failed = 0;
  for (auto _ : AState) {
    if (!Ping(context, endpoint))
      ++failed;
  }
  listener.Deactivate();
  AState.SetItemsProcessed(AState.iterations());
  AState.counters["failed"] = static_cast<double>(failed);
  AState.SetLabel(idleTime.count() == 0 ? "a new thread per connection" : "idle workers reused");
}
BENCHMARK(BM_RequestsPerConnection)->Arg(0)->Arg(5000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
