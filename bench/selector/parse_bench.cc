// Parse speed: two typical selectors and a selector text of about 1 KiB; deep
// nesting for information.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "wrapper/selector/canonical.h"
#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

// Shared timed loop of the parsing benchmarks. A text that does not parse aborts the process, so
// the speed of an error path can't pass for a result. The bytes processed are iterations times
// text length, which makes texts of different sizes comparable.
void parse_or_abort(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto selector = parse_selector(text);
    if (!selector) std::abort();
    benchmark::DoNotOptimize(selector);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_ParseButtonWithAttributes(benchmark::State& state) {
  parse_or_abort(state, "push_button[name='OK' i]:nth-child(2)");
}
BENCHMARK(BM_ParseButtonWithAttributes);

void BM_ParseChainWithNot(benchmark::State& state) {
  parse_or_abort(state, "panel > tool_bar toggle_button:not([name^='x'])");
}
BENCHMARK(BM_ParseChainWithNot);

// The piece is 94 bytes long and ends in a comma, so its copies form a selector list that the last
// part closes. Ten copies make 940 bytes, an eleventh would pass 1024, and the 51 bytes of the
// ending bring the text to 991.
std::string kibibyte_selector() {
  const std::string piece =
      "panel > tool_bar[x>=10][name*='Save' i] + push_button:not([states~='disabled']):nth-child(3), ";
  std::string text;
  while (text.size() + piece.size() < 1024) text += piece;
  text += "frame[name^='Main'] label:has(> text[text$='.txt'])";
  return text;
}

void BM_ParseOneKibibyte(benchmark::State& state) { parse_or_abort(state, kibibyte_selector()); }
BENCHMARK(BM_ParseOneKibibyte);

void BM_ParseWithRegex(benchmark::State& state) { parse_or_abort(state, "label[name='^Item \\\\d+$' r]"); }
BENCHMARK(BM_ParseWithRegex);

// The argument is the nesting depth: 2 gives a:has(a:has(b)). The text is built before the timed
// loop starts.
void BM_ParseNestedHas(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += "a:has(";
  text += "b";
  for (int i = 0; i < state.range(0); ++i) text += ")";
  parse_or_abort(state, text);
}
BENCHMARK(BM_ParseNestedHas)->Arg(100)->Arg(10000);

// The selector is parsed once outside the loop, so the time is that of to_text alone.
void BM_CanonicalText(benchmark::State& state) {
  auto selector = parse_selector("panel > tool_bar toggle_button:not([name^='x'])");
  for (auto _ : state) benchmark::DoNotOptimize(to_text(*selector));
}
BENCHMARK(BM_CanonicalText);

}  // namespace
}  // namespace corvane::selector

BENCHMARK_MAIN();
