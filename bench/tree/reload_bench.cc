// The cost of reloading one container of 1 000 children after a change of
// one of them, through the tree updater's path for a child-change event, on
// the fake bridge loaded through the real loader. Besides the time it counts
// what a client holding element ids sees: the share of the children there
// before and after the change (the changed one included) that kept their id.
//
//   reload_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/switchable_bridge.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/subtree_reload.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {
namespace {

constexpr int kChildren = 1000;

// Which optional requests of the fake the runtime sees.
const std::shared_ptr<testing::BridgeSwitches>& switches() {
  static const auto switches = std::make_shared<testing::BridgeSwitches>();
  return switches;
}

std::shared_ptr<JabRuntime>& runtime() {
  static std::shared_ptr<JabRuntime> runtime = [] {
    auto started = JabRuntime::start(testing::SwitchableBridge::over_library(CORVANE_FAKE_BRIDGE_PATH, switches()));
    if (!started) {
      std::fprintf(stderr, "%s\n", display(started.error()).c_str());
      std::exit(1);
    }
    return *started;
  }();
  return runtime;
}

std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

fake_bridge::ElementId add(const char16_t* role, std::u16string name) {
  fake_bridge::Element element;
  element.role = element.role_en_US = role;
  element.name = std::move(name);
  element.states = element.states_en_US = u"enabled,visible,showing";
  element.width = 10;
  element.height = 10;
  return fake_bridge::add_element(std::move(element));
}

JabEvent child_change(fake_bridge::ElementId source) {
  return JabEvent(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                  fake_bridge::reference_to(source), ChildChange{});
}

// First argument 0: one child is renamed before each reload; 1: one child is
// inserted in the middle before one reload and removed before the next.
// Second argument: 1 pairs the children by batches of isSameObject questions
// (as with the Linux bridge), 0 by one call per question (as with a bridge
// without batches).
void BM_ReloadContainerWithOneChange(benchmark::State& state) {
  runtime();
  switches()->same_object_batches = state.range(1) != 0;
  fake_bridge::reset();
  fake_bridge::set_call_log_enabled(false);
  const fake_bridge::ElementId root = add(u"frame", u"root");
  const fake_bridge::ElementId list = add(u"list", u"list");
  fake_bridge::add_child(root, list);
  std::vector<fake_bridge::ElementId> items;
  for (int i = 0; i < kChildren; ++i) {
    items.push_back(add(u"label", u16("item " + std::to_string(i))));
    fake_bridge::add_child(list, items.back());
  }
  const fake_bridge::ElementId extra = add(u"label", u"extra");
  Tree tree = Tree::build(JabObject(runtime(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(root)));
  const NodeId list_id = tree.get(0)->children().front();
  bool inserted = false;
  std::int64_t kept = 0;
  std::int64_t unchanged = 0;
  int step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_set<NodeId> before(tree.get(list_id)->children().begin(), tree.get(list_id)->children().end());
    const std::size_t changed = static_cast<std::size_t>(step * 37 % kChildren);
    if (state.range(0) == 0) {
      fake_bridge::set_name(items[changed], u16("renamed " + std::to_string(step)));
    } else if (!inserted) {
      fake_bridge::add_child(list, extra, kChildren / 2);
    } else {
      fake_bridge::remove_child(list, extra);
    }
    inserted = !inserted;
    ++step;
    std::vector<JabEvent> batch;
    batch.push_back(child_change(list));
    state.ResumeTiming();
    apply_batch(tree, std::move(batch));
    state.PauseTiming();
    for (NodeId id : tree.get(list_id)->children()) kept += before.contains(id) ? 1 : 0;
    unchanged += kChildren;  // the children there before and after
    state.ResumeTiming();
  }
  state.counters["children"] = kChildren;
  state.counters["ids_kept_share"] = static_cast<double>(kept) / static_cast<double>(unchanged);
  switches()->same_object_batches = true;
}
BENCHMARK(BM_ReloadContainerWithOneChange)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
