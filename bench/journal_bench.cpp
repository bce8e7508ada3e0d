// What the job journal costs a keyed COM medium per command line: the record of a line handed to
// the printer, written and flushed to disk before the line goes (LineHanded), against the accept
// flag kept in memory only (LineAnswered), all that a line cost before lines were recorded. The
// journal lies in a fresh folder below FB_BENCH_JOURNAL_FOLDER, else below the current folder: run
// it on the disk that JournalFolder names, since the flush is most of the cost.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "journal/JobJournal.h"

namespace {

// A journal folder of its own, removed afterwards.
class TBenchFolder {
 public:
  TBenchFolder() {
    const char* base = std::getenv("FB_BENCH_JOURNAL_FOLDER");
    FPath = std::filesystem::path(base && *base ? base : ".") /
            ("journal-bench-" + std::to_string(std::random_device()()));
  }
  ~TBenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  std::string Path() const { return FPath.string(); }

 private:
  std::filesystem::path FPath;
};

void RunLines(benchmark::State& AState, bool ARecorded) {
  const TBenchFolder folder;
  fb::TJobJournal journal(folder.Path(), 30);
  const fb::TJobStart start = journal.Begin("bench", "/VIRAD/api/fiscPrinterRequest", "body");
  const size_t medium = start.Job->MediumStarted(u"COM1", true);
  for (auto _ : AState) {
    if (ARecorded)
      start.Job->LineHanded(medium);
    start.Job->LineAnswered(medium, true);
  }
  AState.SetItemsProcessed(static_cast<int64_t>(AState.iterations()));
}

void BM_LineRecordedAndFlushed(benchmark::State& AState) {
  RunLines(AState, true);
}
void BM_LineFlagInMemoryOnly(benchmark::State& AState) {
  RunLines(AState, false);
}

BENCHMARK(BM_LineRecordedAndFlushed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LineFlagInMemoryOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
