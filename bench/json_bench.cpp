// Reading and writing a large JSON document of media items (~10 MB: long texts with non-ASCII
// characters and line breaks), compared in the same run with nlohmann::json on the same text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/Json.h"

namespace {

// Receipt-like lines in several scripts, joined by line breaks into each item's content.
const char* const kLines[] = {
    "FISCAL RECEIPT  No. 000123  2026-12-12 23:05",
    "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65    2 x 4,50 \xe2\x82\xac    9,00 "
    "\xe2\x82\xac",
    "\xd0\x9a\xd0\xbe\xd1\x84\xd0\xb5 \xd1\x81 \xd0\xbc\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xba\xd0\xbe\xd0"
    "\xbc    1 x 120,00    120,00",
    "\xce\x9a\xce\xb1\xcf\x86\xce\xad\xcf\x82 \xce\xb5\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce"
    "\xba\xcf\x8c\xcf\x82    3,20",
    "\xc5\xbb\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85    VAT 23% \"A\"   C:\\POS\\x",
    "TOTAL                                      132,20 \xe2\x82\xac",
};

// Items are added until the running estimate reaches 10,000,000 bytes. The estimate counts each
// content plus 100 bytes for the other fields, but dump escapes each \r\n and quote, so the dumped
// text comes out longer than the estimate.
std::string MakeDocumentText() {
  nlohmann::json items = nlohmann::json::array();
  std::string content;
  size_t size = 0;
  for (int i = 0; size < 10'000'000; ++i) {
    content.clear();
    // 40 to 99 lines per item: i = 0 gives 40, i = 59 gives 99, and i = 60 starts again at 40.
    const int lines = 40 + i % 60;
    for (int line = 0; line < lines; ++line) {
      // The starting line shifts with i, so neighbouring items hold different text in a different
      // order.
      content += kLines[(i + line) % std::size(kLines)];
      content += "\r\n";
    }
    nlohmann::json item = {
        {"mediaName", "/var/spool/fiscal/out/receipt_" + std::to_string(i) + ".txt"},
        {"mediaContent", content},
        {"eraseAtEnd", i % 2 == 0},
        {"copies", i % 3 + 1},
    };
    // The 100 bytes are a rough allowance for the name, the flags and the JSON punctuation of one
    // item.
    size += content.size() + 100;
    items.push_back(std::move(item));
  }
  const nlohmann::json doc = {{"dll", "libfiscal.so"}, {"mediaRequests", std::move(items)}};
  return doc.dump();
}

// Built once, on the first call, and shared by every benchmark; main calls this before any
// benchmark runs, so building the document is never part of a timing.
const std::string& DocumentText() {
  static const std::string text = MakeDocumentText();
  return text;
}

// Counts the input document's size for readers and writers alike, so write rates compare against
// the same size; out_MB below reports what a writer really produced.
void SetDocumentBytes(benchmark::State& AState) {
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * DocumentText().size()));
}

void BM_OurRead(benchmark::State& AState) {
  const std::string& text = DocumentText();
  for (auto _ : AState) {
    fb::TJson doc = fb::JsonParse(text);
    benchmark::DoNotOptimize(doc);
  }
  SetDocumentBytes(AState);
}

void BM_NlohmannParse(benchmark::State& AState) {
  const std::string& text = DocumentText();
  for (auto _ : AState) {
    nlohmann::json doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  SetDocumentBytes(AState);
}

void BM_OurWrite(benchmark::State& AState) {
  // Parsed once outside the loop; the loop dereferences the result without checking it, so the
  // parse must succeed.
  const fb::TJson doc = fb::JsonParse(DocumentText());
  size_t written = 0;
  for (auto _ : AState) {
    // Only the last iteration's size is kept, as every iteration writes the same text.
    std::string text = fb::JsonWrite(*doc);
    written = text.size();
    benchmark::DoNotOptimize(text);
  }
  SetDocumentBytes(AState);
  AState.counters["out_MB"] = static_cast<double>(written) / 1e6;
}

void BM_OurWriteUnescaped(benchmark::State& AState) {
  const fb::TJson doc = fb::JsonParse(DocumentText());
  for (auto _ : AState) {
    // The result is UTF-16, so its length in code units is not reported beside the byte-sized
    // out_MB of the other writers.
    std::u16string text = fb::JsonWriteUnescaped(*doc);
    benchmark::DoNotOptimize(text);
  }
  SetDocumentBytes(AState);
}

void BM_NlohmannDump(benchmark::State& AState) {
  const nlohmann::json doc = nlohmann::json::parse(DocumentText());
  size_t written = 0;
  for (auto _ : AState) {
    std::string text = doc.dump();
    written = text.size();
    benchmark::DoNotOptimize(text);
  }
  SetDocumentBytes(AState);
  AState.counters["out_MB"] = static_cast<double>(written) / 1e6;
}

// nlohmann's writer with escaping to ASCII, as ours always does.
void BM_NlohmannDumpAscii(benchmark::State& AState) {
  const nlohmann::json doc = nlohmann::json::parse(DocumentText());
  size_t written = 0;
  for (auto _ : AState) {
    std::string text = doc.dump(-1, ' ', true);
    written = text.size();
    benchmark::DoNotOptimize(text);
  }
  SetDocumentBytes(AState);
  AState.counters["out_MB"] = static_cast<double>(written) / 1e6;
}

BENCHMARK(BM_OurRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurWriteUnescaped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpAscii)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput so that main can print the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only plain iteration runs are kept, not aggregates such as means over repetitions; a later run
  // of the same name overwrites the earlier one. The runs are then passed on unchanged for the
  // usual console output.
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const auto& run : ARuns) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        FRates[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(ARuns);
  }
  // Prints nothing when either benchmark did not run (for instance filtered out on the command
  // line) or the other rate is zero; a ratio above 1 means ours moved more bytes per second.
  void PrintRatio(const char* ALabel, const std::string& AOurs, const std::string& ATheirs) const {
    const auto ours = FRates.find(AOurs);
    const auto theirs = FRates.find(ATheirs);
    if (ours != FRates.end() && theirs != FRates.end() && theirs->second > 0) {
      std::printf("%-40s %6.0f MB/s vs %6.0f MB/s  ratio %.2f\n", ALabel, ours->second / 1e6,
                  theirs->second / 1e6, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> FRates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Also builds the document here, before any benchmark starts timing.
  std::printf("document: %.1f MB of standard JSON\n", DocumentText().size() / 1e6);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nthroughput over the document's size (ours / nlohmann):\n");
  reporter.PrintRatio("read (JsonParse / parse)", "BM_OurRead", "BM_NlohmannParse");
  reporter.PrintRatio("write (JsonWrite / dump)", "BM_OurWrite", "BM_NlohmannDump");
  reporter.PrintRatio("write (JsonWrite / dump ensure_ascii)", "BM_OurWrite",
                      "BM_NlohmannDumpAscii");
  benchmark::Shutdown();
  return 0;
}
