// Snapshot build speed and memory, and the cost of one batch of name events,
// on the fake bridge loaded through the real loader.
//
//   tree_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {
namespace {

constexpr std::size_t kNodes = 100000;

std::shared_ptr<JabRuntime>& runtime() {
  static std::shared_ptr<JabRuntime> runtime = [] {
    auto started = JabRuntime::start(CORVANE_FAKE_BRIDGE_PATH);
    if (!started) {
      std::fprintf(stderr, "%s\n", display(started.error()).c_str());
      std::exit(1);
    }
    return *started;
  }();
  return runtime;
}

std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A window of exactly `count` elements, filled breadth first with fan-outs
// drawn uniformly from 1 to 50; short names, common roles and states.
struct Model {
  fake_bridge::ElementId root;
  std::vector<fake_bridge::ElementId> elements;
};

const Model& model() {
  static const Model built = [] {
    runtime();
    fake_bridge::reset();
    fake_bridge::set_call_log_enabled(false);
    static const char16_t* const kRoles[] = {u"panel", u"push button", u"label", u"text", u"page tab list"};
    std::mt19937 random(42);
    std::uniform_int_distribution<int> fan_out(1, 50);
    Model m;
    auto add = [&](std::size_t index) {
      fake_bridge::Element element;
      element.role = kRoles[index % 5];
      element.role_en_US = element.role;
      element.name = u16("n" + std::to_string(index));
      element.states = u"enabled,visible,showing";
      element.states_en_US = element.states;
      element.width = 10;
      element.height = 10;
      return fake_bridge::add_element(std::move(element));
    };
    m.root = add(0);
    m.elements.push_back(m.root);
    for (std::size_t parent = 0; m.elements.size() < kNodes; ++parent) {
      const int children = fan_out(random);
      for (int i = 0; i < children && m.elements.size() < kNodes; ++i) {
        fake_bridge::ElementId child = add(m.elements.size());
        fake_bridge::add_child(m.elements[parent], child);
        m.elements.push_back(child);
      }
    }
    return m;
  }();
  return built;
}

JabObject root_handle() {
  return JabObject(runtime(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(model().root));
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Argument: the pool's parallelism (0 = oneTBB's default, all cores).
void BM_BuildSnapshot(benchmark::State& state) {
  model();
  std::optional<tbb::global_control> parallelism;
  if (state.range(0) > 0) {
    parallelism.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  }
  (void)Tree::build(root_handle());  // warm-up: the pool's threads and the heap's first growth
  std::size_t nodes = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    std::optional<Tree> tree = Tree::build(root_handle());
    cpu_seconds += process_cpu_seconds() - cpu_start;
    nodes = tree->nodes().size();
    state.PauseTiming();
    tree.reset();  // releasing 100 000 references is not part of the build
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(nodes) * state.iterations());
  state.counters["nodes"] = static_cast<double>(nodes);
  // On a shared machine the wall clock mostly measures the other tenants;
  // this is the throughput per second of CPU spent by all threads together.
  state.counters["nodes_per_cpu_second"] =
      static_cast<double>(nodes) * static_cast<double>(state.iterations()) / cpu_seconds;
}
BENCHMARK(BM_BuildSnapshot)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);

// Memory per node: RSS and heap growth during one build, minus what the
// fake bridge itself spends on the same number of live references.
void BM_SnapshotMemory(benchmark::State& state) {
  model();
  for (auto _ : state) {
    malloc_trim(0);
    const long rss_before = rss_kib();
    const std::size_t heap_before = mallinfo2().uordblks;
    std::optional<Tree> tree = Tree::build(root_handle());
    const std::size_t heap_after = mallinfo2().uordblks;
    const long rss_after = rss_kib();
    const double nodes = static_cast<double>(tree->nodes().size());
    tree.reset();

    malloc_trim(0);
    const std::size_t references_before = mallinfo2().uordblks;
    std::vector<std::int64_t> references;
    references.reserve(kNodes);
    const std::size_t vector_bytes = mallinfo2().uordblks - references_before;
    for (std::size_t i = 0; i < kNodes; ++i) references.push_back(fake_bridge::reference_to(model().root));
    const std::size_t reference_bytes = mallinfo2().uordblks - references_before - vector_bytes;
    for (std::int64_t reference : references) {
      JabObject release(runtime(), fake_bridge::kDefaultVmId, reference);
    }

    state.counters["rss_bytes_per_node"] = static_cast<double>(rss_after - rss_before) * 1024.0 / nodes;
    state.counters["heap_bytes_per_node"] = static_cast<double>(heap_after - heap_before) / nodes;
    state.counters["fake_reference_bytes_per_node"] = static_cast<double>(reference_bytes) / nodes;
    state.counters["tree_bytes_per_node"] =
        (static_cast<double>(heap_after - heap_before) - static_cast<double>(reference_bytes)) / nodes;
  }
}
BENCHMARK(BM_SnapshotMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One batch of 150 name events (the largest batch applied event by event) on
// the 100 000-node snapshot; each event is located with isSameObject on the
// pool, so the cost depends on where the source sits in by_object.
// Argument: the number of distinct elements the 150 events concern.
void BM_ApplyNameBatch(benchmark::State& state) {
  model();
  Tree tree = Tree::build(root_handle());
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, kNodes - 1);
  const int distinct = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<fake_bridge::ElementId> sources;
    for (int i = 0; i < distinct; ++i) sources.push_back(model().elements[pick(random)]);
    std::vector<JabEvent> batch;
    for (int i = 0; i < 150; ++i) {
      fake_bridge::ElementId source = sources[static_cast<std::size_t>(i % distinct)];
      batch.emplace_back(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                         fake_bridge::reference_to(source), NameChange{"", "renamed " + std::to_string(i)});
    }
    state.ResumeTiming();
    apply_batch(tree, std::move(batch));
  }
  state.counters["events_per_batch"] = 150;
}
BENCHMARK(BM_ApplyNameBatch)
    ->Arg(150)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
