// find_all_matches (and one find_any_match miss) over the 100 000-element
// Blink-shaped snapshot, built on the fake bridge through the real loader.
// The selectors are the Blink reference benchmark's, so the figures compare
// with Blink's querySelectorAll on the same tree (bench/matching/blink).
// scripts/bench-matching.sh runs both and prints them side by side.
//
//   build/release/bench/matching/matching_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bench/matching/blink_shaped_tree.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/selector/explain.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::bench {
namespace {

struct Snapshot {
  std::shared_ptr<JabRuntime> runtime;
  std::optional<Tree> tree;
  double heap_bytes_per_node = 0;  // what building the snapshot took from the heap, per node
};

Snapshot& snapshot() {
  static Snapshot* shared = [] {
    auto* made = new Snapshot;
    fake_bridge::reset();
    fake_bridge::set_call_log_enabled(false);
    auto started = JabRuntime::start(CORVANE_FAKE_BRIDGE_PATH);
    if (!started) {
      std::fprintf(stderr, "the fake bridge did not start\n");
      std::abort();
    }
    made->runtime = std::move(*started);
    const fake_bridge::ElementId root = build_blink_shaped_tree();
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    made->tree.emplace(
        Tree::build(JabObject(made->runtime, fake_bridge::kDefaultVmId, fake_bridge::reference_to(root))));
    const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    made->heap_bytes_per_node = static_cast<double>(after - before) / static_cast<double>(made->tree->nodes().size());
    return made;
  }();
  return *shared;
}

// The snapshot and the parsed selector are ready before the loop starts, so neither is timed.
void find_all(benchmark::State& state, const char* text) {
  const Tree& tree = *snapshot().tree;
  auto selector = selector::parse_selector(text);
  if (!selector) {
    state.SkipWithError(selector.error().message.c_str());
    return;
  }
  std::size_t matches = 0;
  for (auto _ : state) {
    // The result lives for one iteration, so allocating and freeing it is part of the measured
    // time.
    auto found = selector::find_all_matches(tree, *selector);
    matches = found.size();
    // Keeps the compiler from discarding a result that is otherwise used only for its size.
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["nodes"] = static_cast<double>(tree.nodes().size());
  // Includes the fake bridge's record of each reference handed out.
  state.counters["heap_bytes_per_node"] = snapshot().heap_bytes_per_node;
  state.SetLabel(text);
}

// Times a search that cannot stop early: with no matching node, there is no first hit to return
// on.
void find_any_miss(benchmark::State& state, const char* text) {
  const Tree& tree = *snapshot().tree;
  auto selector = selector::parse_selector(text);
  for (auto _ : state) benchmark::DoNotOptimize(selector::find_any_match(tree, *selector));
  state.SetLabel(text);
}

// Explain of a selector list of `state.range(0)` alternatives, each a role
// that the tree has with a name it lacks (so each is taken apart and its near
// misses looked for), as a client that pastes a long generated list sends.
void explain_alternatives(benchmark::State& state) {
  const Tree& tree = *snapshot().tree;
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    if (i > 0) text += ", ";
    text += "pushbutton[name='missing " + std::to_string(i) + "']";
  }
  std::size_t alternatives = 0;
  for (auto _ : state) {
    auto explained = selector::explain(tree, text);
    if (!explained) {
      state.SkipWithError(explained.error().message.c_str());
      return;
    }
    alternatives = explained->alternatives.size();
    benchmark::DoNotOptimize(explained->matches);
  }
  state.counters["alternatives"] = static_cast<double>(alternatives);
  state.counters["selector_bytes"] = static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(find_all, all, "*")->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(find_all, role, "pushbutton")->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(find_all, name_contains_x, "*[name*=\"x\"]")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, child_and_descendant, "panel > toolbar pushbutton")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, has_child, "panel:has(> pushbutton)")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, not_prefix, "pushbutton:not([name^=\"a\"])")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, next_sibling, "label + text")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, subsequent_sibling, "label ~ text")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, case_insensitive, "[name=\"ok\" i]")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(find_all, nth_child, "pushbutton:nth-child(2)")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(explain_alternatives)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK_CAPTURE(find_any_miss, miss, "*[name=\"zzz-not-there\"]")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace corvane::bench

BENCHMARK_MAIN();
