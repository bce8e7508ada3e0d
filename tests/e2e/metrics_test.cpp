// The health answer and the metrics of the real program: GET /VIRAD/api/health behind the access
// gate, GET /metrics for loopback peers and MetricsAllowFrom only, checked by Debian's promtool,
// the metrics file, and Debian's Prometheus scraping the program while print jobs (one with a
// printer library that crashes) run, its counts read back through its query API.

#include "access/PasswordHash.h"
#include "e2e/ServiceApi.h"
#include "json/Json.h"
#include "platform/Unicode.h"
#include "support/TestFiles.h"
#include "support/TestHttp.h"
#include "support/TestPrinter.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The health path stays behind the access gate, and /metrics does not; see BehindTheAccessGate and
// AnsweredWithoutCredentialsAndPassesPromtool.
constexpr const char* kHealthPath = "/VIRAD/api/health";
constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kPrometheus = "/usr/bin/prometheus";

// The Authorization header every health request here sends. BehindTheAccessGate shows that a
// service with User=a and the hash of "b" accepts it, and the other health tests show that a
// default test service answers it with 200.
const THeaders kHealthCredentials = {{"Authorization", "Basic YTpi"}};

// Gives the whole file as bytes, or an empty string when the file cannot be opened.
// PromtoolCheckMetrics and TPrometheus::Log read files that the tool or the child wrote.
std::string ReadWholeFile(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// promtool's verdict on a metrics text: empty when it passes, else what it said.
std::string PromtoolCheckMetrics(const std::string& AText) {
  // The metrics text and promtool's output both live in a temporary folder, which goes when the
  // function returns, after the output has been read.
  const TTempDir dir;
  WriteTextFile(dir / "metrics.prom", AText);
  // promtool reads the text on standard input, and its standard output and error both go to
  // out.txt, so the failure message holds whatever it complained about.
  const std::string command = std::string(kPromtool) + " check metrics < '" +
                              (dir / "metrics.prom") + "' > '" + (dir / "out.txt") + "' 2>&1";
  // std::system gives the raw wait status, so a failing promtool shows up as a nonzero number that
  // is not always its exit code.
  const int status = std::system(command.c_str());
  const std::string said = ReadWholeFile(dir / "out.txt");
  return status == 0 ? std::string() : "promtool failed (" + std::to_string(status) + "): " + said;
}

/// The value of the sample with exactly this name and labels ("name{a=\"b\"}"); -1 when absent.
double MetricSample(const std::string& AText, const std::string& ASeries) {
  // Matching needs the series exactly as the program writes it, label order included, followed by
  // a space. That is why "x_count" does not match "x_count{...}" or "x_count_total". For the line
  // "fiscal_bridge_logins_refused_total 1", the text after the name and space is "1", and stod
  // gives 1.
  std::istringstream lines(AText);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(ASeries + " "))
      return std::stod(line.substr(ASeries.size() + 1));
  }
  return -1;
}

std::string PortPrintJob(const std::string& ALibrary, const std::string& APort,
                         const std::u16string& AContent) {
  return PrintRequest(ALibrary, {MediaItem(APort, AContent)});
}

TTestReply PrintOnPort(uint16_t APort, const std::string& ABody) {
  return Request(APort, "POST", kRequestPath, kJsonPost, ABody);
}

/// A local IPv4 address that is not a loopback one; empty when the computer has none.
std::string NonLoopbackIpv4() {
  // When getifaddrs fails, this returns empty, so the test that uses it skips and does not fail.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return {};
  std::string found;
  // Only AF_INET entries count. The loop ends at the first address that does not start with
  // "127.", so the first such interface in the list wins.
  for (const ifaddrs* item = list; item && found.empty(); item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET)
      continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    if (!std::string_view(text).starts_with("127."))
      found = text;
  }
  freeifaddrs(list);
  return found;
}

// A hand-written HTTP/1.1 request with Connection: close. The tests rely on the service seeing
// ASource as the peer address.
TTestReply MetricsGetFrom(const std::string& ASource, uint16_t APort, const std::string& APath) {
  return SendRawFrom(ASource, APort,
                     "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// ---------------------------------------------------------------------------------------------
// /metrics

TEST(MetricsEndpoint, OffUnlessTheSettingsSayTrue) {
  for (const std::string setting : {"", "Metrics=false", "Metrics=yes"}) {
    TTestService service({setting});
    ASSERT_TRUE(service.Started());
    const TTestReply reply = Request(service.Port(), "GET", "/metrics");
    // As before: an unknown resource.
    EXPECT_EQ(reply.Status, 400) << setting;
    EXPECT_EQ(JsonReadText(JsonParse(reply.Body), u"errorMessage"),
              u"Bad request. Resource '/metrics' is unavailable")
        << setting;
  }
}

// Prometheus scrapes without credentials; the text holds neither the password's hash nor a job's
// key, and promtool finds nothing wrong with it.
TEST(MetricsEndpoint, AnsweredWithoutCredentialsAndPassesPromtool) {
  // The service gets a user here, so the test also shows that /metrics needs no credentials when
  // every other resource does.
  const std::string hash = MakePasswordHash("b", 1000);
  TTestService service({"Metrics=TRUE", "User=a", "PasswordHash=" + hash});
  ASSERT_TRUE(service.Started());
  // A recognisable key, so that the checks below can prove that neither it nor its "sale-" prefix
  // leaks into the metrics text.
  const std::string key = "sale-secret-4711";
  THeaders keyed = kJsonPost;
  keyed.push_back({"Idempotency-Key", key});
  ASSERT_EQ(Request(service.Port(), "POST", kCleanupPath, keyed, R"({"mediaCleanup":[]})").Status,
            200);
  // A wrong password: counted as refused.
  EXPECT_EQ(Request(service.Port(), "GET", kVersionPath, {{"Authorization", "Basic YTpj"}}).Status,
            400);

  // Sent without an Authorization header: the scrape must succeed as Prometheus would make it.
  const TTestReply reply = Request(service.Port(), "GET", "/metrics");
  ASSERT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // An empty string is promtool's pass verdict, so a failure prints promtool's own complaint.
  EXPECT_EQ(PromtoolCheckMetrics(reply.Body), "");
  EXPECT_EQ(reply.Body.find(hash), std::string::npos);
  EXPECT_EQ(reply.Body.find(key), std::string::npos);
  EXPECT_EQ(reply.Body.find("sale-"), std::string::npos);
  EXPECT_EQ(MetricSample(reply.Body, "fiscal_bridge_logins_refused_total"), 1);
  EXPECT_EQ(
      MetricSample(
          reply.Body,
          R"(fiscal_bridge_requests_total{endpoint="/VIRAD/api/fiscPrinterCleanup",status="200"})"),
      1);
  EXPECT_EQ(
      MetricSample(reply.Body,
                   R"(fiscal_bridge_requests_total{endpoint="/VIRAD/api/version",status="400"})"),
      1);
  // The keyed request's records: accepted and answered, each flushed.
  EXPECT_EQ(MetricSample(reply.Body, "fiscal_bridge_journal_records"), 1);
  EXPECT_GE(MetricSample(reply.Body, "fiscal_bridge_journal_flush_seconds_count"), 2);
  EXPECT_EQ(MetricSample(reply.Body, "fiscal_bridge_journal_writable"), 1);
  // This request's own connection.
  EXPECT_GE(MetricSample(reply.Body, "fiscal_bridge_connections_open"), 1);
  EXPECT_NE(reply.Body.find("fiscal_bridge_build_info{version=\""), std::string::npos);
}

// Other peers get a 403 that names them, until MetricsAllowFrom lists them (the settings are read
// for each request).
TEST(MetricsEndpoint, OtherPeersOnlyFromMetricsAllowFrom) {
  // The 403 path needs a peer that is not loopback. Without such an address, the test cannot make
  // one and skips.
  const std::string address = NonLoopbackIpv4();
  if (address.empty())
    GTEST_SKIP() << "this computer has no IPv4 address besides loopback ones";
  TTestService service({"Metrics=true"});
  ASSERT_TRUE(service.Started());
  const TTestReply refused = MetricsGetFrom(address, service.Port(), "/metrics");
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Body, "Metrics are not served to " + address +
                              ": it is no loopback address and not in MetricsAllowFrom\n");
  // The peer must match a bare entry, an entry in a comma-separated list with spaces, and the
  // IPv4-mapped IPv6 form of the same address.
  for (const std::string& list : {address, "10.0.0.1, " + address, "::ffff:" + address}) {
    service.WriteSettings({"Metrics=true", "MetricsAllowFrom=" + list});
    const TTestReply allowed = MetricsGetFrom(address, service.Port(), "/metrics");
    EXPECT_EQ(allowed.Status, 200) << list;
    EXPECT_NE(allowed.Body.find("fiscal_bridge_build_info"), std::string::npos) << list;
  }
  // A list that no longer names the peer refuses it again at once, while loopback peers stay
  // allowed whatever the list says.
  service.WriteSettings({"Metrics=true", "MetricsAllowFrom=10.0.0.1"});
  EXPECT_EQ(MetricsGetFrom(address, service.Port(), "/metrics").Status, 403);
  EXPECT_EQ(Request(service.Port(), "GET", "/metrics").Status, 200);
}

// The file is there soon after the start, whole, with no temporary file left beside it.
TEST(MetricsFile, WrittenWholeBesideTheProgram) {
  TTestService service({"MetricsFile=till.prom"});
  ASSERT_TRUE(service.Started());
  const std::string path = service.Folder() + "/till.prom";
  // The file may appear a little after the start, so this polls every 50 ms for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(path));
  const std::string text = ReadWholeFile(path);
  EXPECT_EQ(PromtoolCheckMetrics(text), "");
  EXPECT_NE(text.find("fiscal_bridge_build_info"), std::string::npos);
  // Any name starting "till.prom." in the folder would be a leftover partial file, so none may
  // remain.
  for (const auto& entry : fs::directory_iterator(service.Folder()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("till.prom.")) << entry.path();
  // The file does not switch the endpoint on.
  EXPECT_EQ(Request(service.Port(), "GET", "/metrics").Status, 400);
}

// ---------------------------------------------------------------------------------------------
// /VIRAD/api/health

TEST(Health, OneFaultyPortMakesIt503WithTheStep) {
  TTestService service;
  ASSERT_TRUE(service.Started());
  // A fresh service has run no job, so its ports array is empty and its status is 200.
  const TTestReply well = Request(service.Port(), "GET", kHealthPath, kHealthCredentials);
  ASSERT_EQ(well.Status, 200) << well.Body;
  EXPECT_EQ(JsonReadArray(JsonParse(well.Body), u"ports")->Count(), 0u);

  // COM1 gets a two-line job from the recording library. COM2 gets a job from the crashing
  // library, which faults on its second line; that job is the only medium, so its request gets
  // 400.
  const std::string record = TestPrinterLibrary("printer_record");
  const std::string crash = TestPrinterLibrary("printer_crash");
  ASSERT_EQ(PrintOnPort(service.Port(), PortPrintJob(record, "COM1", u"Sone\r\nStwo")).Status, 200);
  ASSERT_EQ(PrintOnPort(service.Port(), PortPrintJob(crash, "COM2", u"Sfine\r\nSFAULT")).Status,
            400);

  // Printed so that the full 503 body shows in the test log, not only the fields checked below.
  const TTestReply sick = Request(service.Port(), "GET", kHealthPath, kHealthCredentials);
  std::cout << "health of a service with one faulty port: " << sick.Status << " " << sick.Body
            << std::endl;
  ASSERT_EQ(sick.Status, 503);
  const TJson doc = JsonParse(sick.Body);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(JsonReadText(doc, u"version").empty());
  // Two listener entries, one for the IPv4 wildcard and one for the IPv6 wildcard.
  EXPECT_EQ(Items(doc, u"listener").size(), 2u);  // all IPv4 and all IPv6 addresses
  EXPECT_TRUE(JsonReadBoolean(JsonReadDocument(doc, u"journal"), u"writable"));
  const std::vector<TJson> ports = Items(doc, u"ports");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(JsonReadText(ports[0], u"port"), u"COM1");
  EXPECT_EQ(JsonReadText(ports[0], u"state"), u"idle");
  EXPECT_EQ(JsonReadText(JsonReadDocument(ports[0], u"lastJob"), u"outcome"), u"printed");
  EXPECT_EQ(JsonReadDocument(ports[0], u"jobs")->Get(u"printed")->AsInteger(), 1);
  EXPECT_EQ(ports[0]->Get(u"linesSent")->AsInteger(), 2);
  const TJson fault = JsonReadDocument(ports[1], u"lastJob");
  EXPECT_EQ(JsonReadText(ports[1], u"port"), u"COM2");
  EXPECT_EQ(JsonReadText(fault, u"outcome"), u"library fault");
  EXPECT_EQ(JsonReadText(fault, u"step"), u"line 2");
  // Signal 11 is SIGSEGV: the crash library's host was ended by the signal, and the health answer
  // reports it as the last job's message.
  EXPECT_EQ(JsonReadText(fault, u"message"), u"ended by signal 11");
  EXPECT_EQ(JsonReadDocument(ports[1], u"jobs")->Get(u"libraryFault")->AsInteger(), 1);
  // The only problem is COM2's fault. COM1's idle printed state adds none, so a single faulty port
  // is enough for 503.
  const std::vector<TJson> problems = Items(doc, u"problems");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0]->AsString(),
            u"COM2: the last job failed by a printer library fault at line 2");

  // A refused line is no fault of the library: the port's next job makes it well again.
  ASSERT_EQ(PrintOnPort(service.Port(), PortPrintJob(record, "COM2", u"Sagain")).Status, 200);
  // The counters keep history: libraryFault stays 1 while printed goes to 1. Only the last job
  // decides whether the port counts as a problem.
  const TTestReply again = Request(service.Port(), "GET", kHealthPath, kHealthCredentials);
  EXPECT_EQ(again.Status, 200) << again.Body;
  const TJson com2 = Items(JsonParse(again.Body), u"ports")[1];
  EXPECT_EQ(JsonReadDocument(com2, u"jobs")->Get(u"libraryFault")->AsInteger(), 1);
  EXPECT_EQ(JsonReadDocument(com2, u"jobs")->Get(u"printed")->AsInteger(), 1);
}

// The refusing library's lines end as "refused at line N". That is not a fault, so health stays
// 200. The print request's own status is not checked.
TEST(Health, RefusedLineIsNamedAndWell) {
  TTestService service;
  ASSERT_TRUE(service.Started());
  const std::string refuse = TestPrinterLibrary("printer_refuse");
  PrintOnPort(service.Port(), PortPrintJob(refuse, "COM3", u"Sone\r\nStwo\r\nSthree"));
  const TTestReply reply = Request(service.Port(), "GET", kHealthPath, kHealthCredentials);
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  const std::vector<TJson> ports = Items(JsonParse(reply.Body), u"ports");
  ASSERT_EQ(ports.size(), 1u);
  const std::u16string outcome = JsonReadText(JsonReadDocument(ports[0], u"lastJob"), u"outcome");
  EXPECT_TRUE(outcome.starts_with(u"refused at line ")) << Utf16ToUtf8(outcome);
}

// Behind the gate as the print request: a service with a user wants the credentials.
TEST(Health, BehindTheAccessGate) {
  // With a user set, a request with no header and a request with the wrong password both get the
  // generic 400, and only the matching credentials get through.
  TTestService service({"User=a", "PasswordHash=" + MakePasswordHash("b", 1000)});
  ASSERT_TRUE(service.Started());
  EXPECT_EQ(Request(service.Port(), "GET", kHealthPath).Status, 400);
  EXPECT_EQ(Request(service.Port(), "GET", kHealthPath, {{"Authorization", "Basic YTpj"}}).Status,
            400);
  EXPECT_EQ(Request(service.Port(), "GET", kHealthPath, kHealthCredentials).Status, 200);
}

// A journal that cannot be written makes it 503, and says so.
TEST(Health, JournalNotWritable) {
  // A regular file stands where the journal's parent folder should be, so the journal folder can
  // never be created.
  const TTempDir dir;
  WriteTextFile(dir / "not-a-folder", "x");
  TTestService service({"JournalFolder=" + (dir / "not-a-folder") + "/journal", "Metrics=true"});
  ASSERT_TRUE(service.Started());
  THeaders keyed = kJsonPost;
  keyed.push_back({"Idempotency-Key", "k1"});
  // A keyed request needs a journal record first, so with no writable journal it is answered 503,
  // not processed.
  EXPECT_EQ(Request(service.Port(), "POST", kCleanupPath, keyed, R"({"mediaCleanup":[]})").Status,
            503);
  const TTestReply reply = Request(service.Port(), "GET", kHealthPath, kHealthCredentials);
  EXPECT_EQ(reply.Status, 503) << reply.Body;
  const TJson doc = JsonParse(reply.Body);
  EXPECT_FALSE(JsonReadBoolean(JsonReadDocument(doc, u"journal"), u"writable"));
  ASSERT_EQ(Items(doc, u"problems").size(), 1u);
  EXPECT_EQ(Items(doc, u"problems")[0]->AsString(), u"the job journal cannot be written");
  // The metrics gauge agrees with the health answer: 0 when the journal cannot be written.
  EXPECT_EQ(MetricSample(Request(service.Port(), "GET", "/metrics").Body,
                         "fiscal_bridge_journal_writable"),
            0);
}

// ---------------------------------------------------------------------------------------------
// Debian's Prometheus against the real program

/// Debian's Prometheus, a child process on a free port with its storage in a temporary folder,
/// scraping one target every second; ended when the object goes.
class TPrometheus {
 public:
  // FDir is declared before FPort, so the temporary folder exists before the config is written. It
  // is also destroyed last, after the destructor has ended the child, so Prometheus never loses
  // its storage while running.
  explicit TPrometheus(uint16_t ATargetPort) : FPort(FreePort()) {
    // A scrape and evaluation interval of 1 s, so counts show up in queries within a few seconds.
    // The job name is the label the test queries with up{job="fiscal-bridge"}.
    WriteTextFile(FDir / "prometheus.yml",
                  "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                  "scrape_configs:\n  - job_name: fiscal-bridge\n    static_configs:\n"
                  "      - targets: ['127.0.0.1:" +
                      std::to_string(ATargetPort) + "']\n");
    const std::vector<std::string> arguments = {
        kPrometheus,
        "--config.file=" + (FDir / "prometheus.yml"),
        "--storage.tsdb.path=" + (FDir / "data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(FPort),
    };
    // If fork fails, FPid stays negative, and the destructor then neither signals nor waits.
    FPid = fork();
    if (FPid == 0) {
      // In the child, standard output and error go to prometheus.log, which Log() reads for
      // failure messages.
      const int log = open((FDir / "prometheus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> argv;
      for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit ends the child with 127 without running the parent's
      // exit handlers or test framework.
      _exit(127);
    }
  }
  // SIGTERM lets Prometheus shut down, and waitpid reaps it so no zombie remains, before the
  // temporary folder is removed.
  ~TPrometheus() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int status = 0;
      waitpid(FPid, &status, 0);
    }
  }
  // Not copyable: two copies would both signal and wait for the same child.
  TPrometheus(const TPrometheus&) = delete;
  TPrometheus& operator=(const TPrometheus&) = delete;

  /// The value of the query's one result now; nothing when it has none (yet).
  std::optional<double> Query(const std::string& APromQL) const {
    std::string encoded;
    // Percent-encodes every byte except letters, digits, '_', '.' and '-'. For example, '{'
    // becomes "%7B" and '"' becomes "%22".
    for (const unsigned char c : APromQL) {
      if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
        encoded += static_cast<char>(c);
      } else {
        char hex[4];
        // The buffer holds '%', two hex digits and the terminating NUL.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
    }
    // Prometheus keeps a connection open otherwise, and the reply is read until it closes.
    const TTestReply reply =
        Request(FPort, "GET", "/api/v1/query?query=" + encoded, {{"Connection", "close"}});
    const TJson doc = JsonParse(reply.Body);
    if (reply.Status != 200 || !doc)
      return std::nullopt;
    // A missing series, or a query that matches several series, gives nullopt. That lets WaitFor
    // keep polling until exactly one series exists.
    const std::vector<TJson> results = Items(JsonReadDocument(doc, u"data"), u"result");
    if (results.size() != 1)
      return std::nullopt;
    // The value arrives as a string in the second element of the pair, so it is converted from
    // UTF-16 and parsed with stod.
    const std::vector<TJson> value = Items(results[0], u"value");
    if (value.size() != 2)
      return std::nullopt;
    return std::stod(Utf16ToUtf8(value[1]->AsString()));
  }

  /// Waits up to AWait for the query to give AExpected; the last value seen.
  std::optional<double> WaitFor(const std::string& APromQL, double AExpected,
                                std::chrono::seconds AWait = 30s) const {
    // Polls every 250 ms until the value equals AExpected or the time is up. Comparing with ==
    // works because the expected values are whole counts.
    const auto deadline = std::chrono::steady_clock::now() + AWait;
    std::optional<double> value;
    while (std::chrono::steady_clock::now() < deadline) {
      value = Query(APromQL);
      if (value && *value == AExpected)
        break;
      std::this_thread::sleep_for(250ms);
    }
    return value;
  }
  std::string Log() const { return ReadWholeFile(FDir / "prometheus.log"); }

 private:
  // Holds prometheus.yml, the data folder and prometheus.log for the life of the object.
  TTempDir FDir;
  uint16_t FPort;
  pid_t FPid = -1;
};

TEST(Prometheus, ScrapesThePrintJobsAndTheFault) {
  // The test needs the prometheus binary to be executable at its fixed path, and skips otherwise.
  if (access(kPrometheus, X_OK) != 0)
    GTEST_SKIP() << "Debian's prometheus is not installed (scripts/setup.sh tests)";
  TTestService service({"Metrics=true"});
  ASSERT_TRUE(service.Started());
  // Started only after the service, because the config names the service's port.
  const TPrometheus prometheus(service.Port());
  // up equal to 1 means Prometheus has scraped the target successfully at least once, so later
  // counts are not lost before the first scrape.
  ASSERT_EQ(prometheus.WaitFor("up{job=\"fiscal-bridge\"}", 1), 1) << prometheus.Log();

  const std::string record = TestPrinterLibrary("printer_record");
  const std::string crash = TestPrinterLibrary("printer_crash");
  // Jobs side by side on two ports while Prometheus scrapes; the crash among them.
  std::vector<std::thread> tills;
  // Three tills send four jobs each. Tills 0 and 1 share COM1 (8 jobs, 8 × 3 = 24 lines), and till
  // 2 uses COM2 (4 jobs).
  for (int till = 0; till < 3; ++till) {
    tills.emplace_back([&, till] {
      for (int job = 0; job < 4; ++job) {
        const std::string port = till == 2 ? "COM2" : "COM1";
        EXPECT_EQ(PrintOnPort(service.Port(), PortPrintJob(record, port, u"Sa\r\nSb\r\nSc")).Status,
                  200);
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  for (auto& till : tills)
    till.join();
  // Sent only after all tills have finished, so COM2's fault comes after its four printed jobs.
  // The request is answered 400.
  EXPECT_EQ(PrintOnPort(service.Port(), PortPrintJob(crash, "COM2", u"Sok\r\nSFAULT")).Status, 400);

  // The counts may lag the jobs by up to a scrape interval, so each one is awaited, not read once.
  EXPECT_EQ(
      prometheus.WaitFor(R"(fiscal_bridge_print_jobs_total{port="COM1",outcome="printed"})", 8), 8);
  EXPECT_EQ(
      prometheus.WaitFor(R"(fiscal_bridge_print_jobs_total{port="COM2",outcome="printed"})", 4), 4);
  EXPECT_EQ(prometheus.WaitFor(
                R"(fiscal_bridge_print_jobs_total{port="COM2",outcome="library_fault"})", 1),
            1);
  // sum() folds any further labels of the line counter into one series, as Query needs exactly one
  // result.
  EXPECT_EQ(prometheus.WaitFor(R"(sum(fiscal_bridge_print_lines_total{port="COM1"}))", 24), 24);
  EXPECT_EQ(prometheus.WaitFor(
                R"(fiscal_bridge_printer_library_faults_total{kind="ended",step="line"})", 1),
            1);
  // Twelve requests were answered 200. The crashing job was answered 400, so it is not among them.
  EXPECT_EQ(
      prometheus.WaitFor(
          R"(fiscal_bridge_requests_total{endpoint="/VIRAD/api/fiscPrinterRequest",status="200"})",
          12),
      12);
  // 12 printed jobs plus the crashing one gives 13: every job, the faulty one included, records
  // its wait for its port once.
  EXPECT_EQ(prometheus.WaitFor(R"(sum(fiscal_bridge_port_wait_seconds_count))", 13), 13);
  EXPECT_EQ(prometheus.WaitFor(R"(count(fiscal_bridge_build_info))", 1), 1);
}

}  // namespace
}  // namespace fb::test
