// Throughput of the text conversions that run over whole request bodies and files.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/CodePage.h"
#include "platform/Unicode.h"

namespace {

// 4 << 20 is 4,194,304 bytes; each builder below appends whole lines until it reaches this, so a
// text ends up to one line longer than this.
constexpr size_t kTextBytes = 4 << 20;

// Pure ASCII, so the UTF-8 and UTF-16 conversions can take their one-byte path on every character.
std::string AsciiText() {
  std::string text;
  while (text.size() < kTextBytes)
    text += "{\"name\":\"receipt line\",\"value\":12345},\r\n";
  return text;
}

// Escaped non-ASCII byte sequences between ASCII words, so every line takes the conversions'
// multi-byte paths.
std::string MixedText() {
  std::string text;
  while (text.size() < kTextBytes)
    text += "caf\xC3\xA9 \xE2\x82\xAC 5,00 \xD0\x96 line\r\n";
  return text;
}

void Utf8ToUtf16Bench(benchmark::State& AState, const std::string& AText) {
  for (auto _ : AState)
    benchmark::DoNotOptimize(fb::Utf8ToUtf16(AText));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * AText.size()));
}

void Utf16ToUtf8Bench(benchmark::State& AState, const std::string& AText) {
  // Converted once before the loop, so only Utf16ToUtf8 is timed.
  const std::u16string text = fb::Utf8ToUtf16(AText);
  for (auto _ : AState)
    benchmark::DoNotOptimize(fb::Utf16ToUtf8(text));
  // Throughput counts the UTF-16 input at two bytes per code unit: 1,000 units count as 2,000
  // bytes.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size() * 2));
}

void EncodeBench(benchmark::State& AState, const std::string& AText) {
  const std::u16string text = fb::Utf8ToUtf16(AText);
  const fb::TCodePage& page = fb::TCodePage::Get(1252);
  for (auto _ : AState)
    benchmark::DoNotOptimize(page.Encode(text));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size() * 2));
}

void DecodeBench(benchmark::State& AState, const std::string& AText) {
  const fb::TCodePage& page = fb::TCodePage::Get(1252);
  // The loop decodes what Encode made of the text, and throughput counts those encoded bytes, not
  // AText.size().
  const std::string bytes = page.Encode(fb::Utf8ToUtf16(AText));
  for (auto _ : AState)
    benchmark::DoNotOptimize(page.Decode(bytes));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * bytes.size()));
}

// BENCHMARK_CAPTURE keeps its own copy of the text for each registration, built when the benchmark
// is registered.
BENCHMARK_CAPTURE(Utf8ToUtf16Bench, Ascii, AsciiText());
BENCHMARK_CAPTURE(Utf8ToUtf16Bench, Mixed, MixedText());
BENCHMARK_CAPTURE(Utf16ToUtf8Bench, Ascii, AsciiText());
BENCHMARK_CAPTURE(Utf16ToUtf8Bench, Mixed, MixedText());
BENCHMARK_CAPTURE(EncodeBench, Ansi1252, MixedText());
BENCHMARK_CAPTURE(DecodeBench, Ansi1252, MixedText());

}  // namespace

BENCHMARK_MAIN();
