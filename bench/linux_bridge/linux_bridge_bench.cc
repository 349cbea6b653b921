// Speed of libcorvane-bridge.so against a live SwingSet2 under the X server
// named by DISPLAY, loaded through the real loader:
//   - one bridge call (getAccessibleContextInfo) from one thread and from
//     several threads at once (calls/s: overlapping callers share event-thread
//     hops in the agent);
//   - a whole-window walk of SwingSet2's main frame, child reference plus
//     context information for every node, each level fanned out over two
//     threads as the snapshot build does: nodes/s and microseconds per call;
//   - ten consecutive walks of a window with a 20 000-cell table (the test
//     application's), whose last must stay within 1.2 times the first:
//     --benchmark_filter=RepeatedWalksOfABigTable
//   - the snapshot build (Tree::build, as SelectWindow and RefreshTree run it)
//     of SwingSet2's main frame, per call (/0) and by subtree requests (/1):
//     milliseconds per whole walk (target with subtree requests: <= 5 ms);
//   - ten consecutive snapshot builds by subtree requests of the window with
//     the 20 000-cell table, after warm-up builds reported apart (until the
//     application's JVM reuses heap memory it has used, see the benchmark):
//     seconds per build (target <= 1 s), the CPU seconds of both sides, and
//     the slowest over the fastest (target <= 1.2):
//     --benchmark_filter=SnapshotBuildsOfABigTable
//   - a reload of that table's cells as after a table-model change, and the
//     pairing of old and fresh cells alone (what keeping their ids costs), by
//     single isSameObject calls (/0) and by batches (/1):
//     --benchmark_filter=ReloadOfTheBigTable
//   - generated windows of N real components (N/10 panels of 9 labels in one
//     container) and tables of N cells, N = 1 000, 10 000, 100 000
//     (WideFrames): the snapshot build as SelectWindow runs it, RefreshTree's
//     rebuild (the old snapshot dropped, a new one built), and the same walk
//     inside the application's JVM with no socket in between (the floor):
//     --benchmark_filter=WideWindows (targets: microseconds per node within 2
//     times from 1 000 to 100 000 nodes, printed at the end; the refresh
//     within 1.1 times the build; the table's build within 1.1 times the floor);
//   - SwingSet2's main frame opened in the generated windows' JVM: the
//     snapshot build against the same walk inside that JVM (target: within
//     1.5 times the floor): --benchmark_filter=SwingSet2OverTheFloor
//   - the floor measured under the same load: a bare Unix-socket round trip
//     C++ <-> JVM, and one with an EventQueue.invokeAndWait hop (FloorServer).
// The machine's load average is printed before and after the run.
// Run: DISPLAY=:N build/release/bench/linux_bridge/linux_bridge_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_bridge/bridge_session.h"
#include "tests/swing_app/swing_app_fixture.h"
#include "tests/switchable_bridge.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/subtree_reload.h"
#include "wrapper/snapshot/subtree_walk.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane::testing {
namespace {

struct Target {
  // Which optional requests of the Linux bridge the runtime sees (each benchmark that compares sets them).
  std::shared_ptr<BridgeSwitches> switches = std::make_shared<BridgeSwitches>();
  std::shared_ptr<JabRuntime> runtime;
  std::uint64_t hwnd = 0;
  std::unique_ptr<SwingApp> floor_server;
  std::string floor_socket;
  std::unique_ptr<SwingApp> app;
  jabapi::VmId vm_id = 0;
  jabapi::JOBJECT64 root = 0;
};

constexpr const char* kJeditJar = "/usr/share/jedit/jedit.jar";

// Polls the window list until a window of the JVM whose title holds `part` shows (jEdit's view
// names its buffer and version).
std::optional<std::uint64_t> wait_for_window_titled_with(const std::string& part, std::chrono::milliseconds timeout,
                                                         std::int32_t vm_id) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& window : java_windows()) {
      if (window.title.find(part) != std::string::npos && static_cast<std::int32_t>(window.hwnd >> 32) == vm_id) {
        return window.hwnd;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

Target& target() {
  static Target instance;
  return instance;
}

void BM_ContextInfo(benchmark::State& state) {
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  for (auto _ : state) {
    if (!jabapi::GetAccessibleContextInfo(target().vm_id, target().root, info.get())) {
      state.SkipWithError("getAccessibleContextInfo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContextInfo)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// A read on the event thread that does almost no work: the cost of the hop.
void BM_ActionsOfRoot(benchmark::State& state) {
  auto actions = std::make_unique<jabapi::AccessibleActions>();
  for (auto _ : state) {
    if (!jabapi::GetAccessibleActions(target().vm_id, target().root, actions.get())) {
      state.SkipWithError("getAccessibleActions failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ActionsOfRoot)->Threads(1)->Threads(2)->UseRealTime();

void BM_IsSameObject(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(jabapi::IsSameObject(target().vm_id, target().root, target().root));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsSameObject)->Threads(1)->UseRealTime();

// Round trips of 16 bytes to the floor server on a connection of this thread.
void floor_round_trips(benchmark::State& state, char mode) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", target().floor_socket.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("cannot connect to the floor server");
    close(fd);
    return;
  }
  char message[16] = {mode};
  for (auto _ : state) {
    if (write(fd, message, 16) != 16) break;
    for (std::size_t got = 0; got < 16;) {
      ssize_t n = read(fd, message + got, 16 - got);
      if (n <= 0) {
        state.SkipWithError("floor server gone");
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_FloorBareRoundTrip(benchmark::State& state) { floor_round_trips(state, 0); }
BENCHMARK(BM_FloorBareRoundTrip)->Threads(1)->UseRealTime();

void BM_FloorEventThreadHop(benchmark::State& state) { floor_round_trips(state, 1); }
BENCHMARK(BM_FloorEventThreadHop)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// A whole-window walk, one level at a time: the (parent, index) pairs of a
// level are split over the threads; each pair costs a child call and an info
// call. Returns every reference obtained (the root's excluded) and counts the
// calls.
std::vector<jabapi::JOBJECT64> walk_window(jabapi::VmId vm, jabapi::JOBJECT64 root, int threads, std::int64_t* calls) {
  std::vector<jabapi::JOBJECT64> all;
  std::vector<std::pair<jabapi::JOBJECT64, std::int32_t>> level;
  auto root_info = std::make_unique<jabapi::AccessibleContextInfo>();
  jabapi::GetAccessibleContextInfo(vm, root, root_info.get());
  for (std::int32_t i = 0; i < root_info->childrenCount; ++i) level.emplace_back(root, i);
  *calls = 1;
  while (!level.empty()) {
    std::vector<std::vector<std::pair<jabapi::JOBJECT64, std::int32_t>>> next(static_cast<std::size_t>(threads));
    std::vector<std::vector<jabapi::JOBJECT64>> got(static_cast<std::size_t>(threads));
    std::atomic<std::size_t> cursor{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        auto info = std::make_unique<jabapi::AccessibleContextInfo>();
        for (std::size_t at; (at = cursor.fetch_add(1)) < level.size();) {
          jabapi::JOBJECT64 child = jabapi::GetAccessibleChildFromContext(vm, level[at].first, level[at].second);
          if (child == 0) continue;
          got[t].push_back(child);
          if (!jabapi::GetAccessibleContextInfo(vm, child, info.get())) continue;
          for (std::int32_t i = 0; i < info->childrenCount; ++i) next[t].emplace_back(child, i);
        }
      });
    }
    for (auto& worker : workers) worker.join();
    *calls += 2 * static_cast<std::int64_t>(level.size());
    level.clear();
    for (int t = 0; t < threads; ++t) {
      level.insert(level.end(), next[t].begin(), next[t].end());
      all.insert(all.end(), got[t].begin(), got[t].end());
    }
  }
  return all;
}

void BM_WholeWindowWalk(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const jabapi::VmId vm = target().vm_id;
  std::int64_t nodes_total = 0, calls_total = 0;
  for (auto _ : state) {
    std::int64_t calls = 0;
    std::vector<jabapi::JOBJECT64> all = walk_window(vm, target().root, threads, &calls);
    state.PauseTiming();
    for (jabapi::JOBJECT64 object : all) jabapi::ReleaseJavaObject(vm, object);
    nodes_total += static_cast<std::int64_t>(all.size()) + 1;
    calls_total += calls;
    state.ResumeTiming();
  }
  state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes_total) / state.iterations());
  state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes_total), benchmark::Counter::kIsRate);
  state.counters["us_per_call"] = benchmark::Counter(static_cast<double>(calls_total) / 1e6,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeWindowWalk)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The test application with its 2000 x 10 table frame, started on first use.
struct BigTable {
  std::unique_ptr<SwingApp> app;
  std::uint64_t hwnd = 0;
  jabapi::VmId vm = 0;
  jabapi::JOBJECT64 root = 0;
};

BigTable* big_table(std::string* error) {
  static BigTable table;
  if (!table.app) {
    std::vector<std::string> options;
    if (const char* given = std::getenv("CORVANE_BENCH_JAVA_OPTIONS")) {
      std::istringstream words(given);
      for (std::string word; words >> word;) options.push_back(word);
    }
    table.app = SwingApp::start_test_app(error, options);
    if (!table.app || !table.app->command("open-table 2000 10 Big Table Frame")) return nullptr;
    auto hwnd = wait_for_window("Big Table Frame", kStartTimeout, table.app->vm_id());
    if (!hwnd || !jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*hwnd), &table.vm, &table.root)) {
      *error = "the big table's frame did not show";
      table.app.reset();
      return nullptr;
    }
    table.hwnd = *hwnd;
  }
  return &table;
}

// Ten consecutive whole walks of a window holding a 2000 x 10 table (the test
// application's open-table frame), two threads as the snapshot build uses.
// Like the server, each walk's references are kept until the next walk is
// done. Walks must not slow down as they repeat: the counters give the first
// and last walk's seconds and their ratio (target: last_over_first <= 1.2).
// Started on first use, so other filters do not pay for it.
void BM_RepeatedWalksOfABigTable(benchmark::State& state) {
  std::string error;
  BigTable* table = big_table(&error);
  if (table == nullptr) {
    state.SkipWithError(("cannot start the test application: " + error).c_str());
    return;
  }
  const jabapi::VmId vm = table->vm;
  const jabapi::JOBJECT64 root = table->root;
  constexpr int kWalks = 10;
  std::vector<double> seconds;
  std::int64_t nodes = 0, listeners = 0, live = 0;
  for (auto _ : state) {
    seconds.clear();
    std::vector<jabapi::JOBJECT64> previous;
    for (int walk = 0; walk < kWalks; ++walk) {
      std::int64_t calls = 0;
      auto start = std::chrono::steady_clock::now();
      std::vector<jabapi::JOBJECT64> all = walk_window(vm, root, 2, &calls);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      for (jabapi::JOBJECT64 object : previous) jabapi::ReleaseJavaObject(vm, object);
      previous = std::move(all);
      nodes = static_cast<std::int64_t>(previous.size()) + 1;
    }
    listeners = listener_count(vm);
    live = live_reference_count(vm);
    for (jabapi::JOBJECT64 object : previous) jabapi::ReleaseJavaObject(vm, object);
  }
  for (int walk = 0; walk < kWalks; ++walk) {
    state.counters["walk" + std::to_string(walk + 1) + "_s"] = seconds[static_cast<std::size_t>(walk)];
  }
  state.counters["last_over_first"] = seconds.back() / seconds.front();
  state.counters["max_over_first"] = *std::max_element(seconds.begin(), seconds.end()) / seconds.front();
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["listeners_held"] = static_cast<double>(listeners);
  state.counters["live_held"] = static_cast<double>(live);
}
BENCHMARK(BM_RepeatedWalksOfABigTable)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A snapshot of a window as SelectWindow takes it: the root's context from
// the window handle, then Tree::build.
std::expected<Tree, JabError> snapshot_of(std::uint64_t hwnd) {
  jabapi::VmId vm = 0;
  jabapi::JOBJECT64 root = 0;
  if (!jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd), &vm, &root)) {
    return std::unexpected(JabCallFailed{"getAccessibleContextFromHWND", std::nullopt});
  }
  Tree tree = Tree::build(JabObject(target().runtime, vm, root));
  if (tree.walk_failure()) return std::unexpected(tree.walk_failure()->error);
  return tree;
}

// Whole snapshot builds of SwingSet2's main frame: /0 per call, /1 by subtree requests.
void BM_SnapshotBuild(benchmark::State& state) {
  target().switches->subtree_requests = state.range(0) != 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    std::optional<Tree> tree;
    if (auto built = snapshot_of(target().hwnd)) {
      tree.emplace(std::move(*built));
    } else {
      state.SkipWithError(display(built.error()).c_str());
      break;
    }
    state.PauseTiming();
    nodes = tree->nodes().size();
    tree.reset();  // released outside the timing
    state.ResumeTiming();
  }
  target().switches->subtree_requests = true;
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_SnapshotBuild)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// CPU seconds (user and system) this process has used, every thread.
double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What process `pid` has used so far, from /proc: CPU seconds (user and
// system; -1 when unknown) and minor page faults (memory mapped in on first use).
struct ProcessUse {
  double cpu_seconds = -1;
  unsigned long long minor_faults = 0;
};
ProcessUse use_of(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return {};
  char line[4096] = {};
  const std::size_t got = std::fread(line, 1, sizeof(line) - 1, file);
  std::fclose(file);
  line[got] = '\0';
  // The fields after the command (which may hold blanks) start after its last ')'.
  const char* after = std::strrchr(line, ')');
  unsigned long long minflt = 0, utime = 0, stime = 0;
  if (after == nullptr ||
      std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %llu %*u %*u %*u %llu %llu", &minflt, &utime, &stime) != 3) {
    return {};
  }
  return {static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)), minflt};
}

// Ten consecutive snapshot builds of the 20 000-cell table's window by subtree
// requests; like the server, each snapshot is dropped once the next is built
// (its references released while the next build runs, as in the server).
// Per build: wall seconds, and the CPU seconds of this process and of the
// application's JVM (less sensitive to other load on the machine than the
// wall time). The slowest over the fastest, by wall and by CPU time.
//
// A freshly started application is not yet in the state an application
// that has run a while is in: its JVM compiles the code a walk runs (Swing's
// cell renderers and the agent's) during the first walks, which run up to
// several times slower; and while its young generation grows to its size
// (G1 resizes it at each of the first collections), every walk allocates in
// heap memory the JVM has never used, which the kernel maps in page by page:
// some 4 400 minor page faults in the JVM a walk, which make it up to 1.5
// times slower (with the heap touched in advance, -XX:+AlwaysPreTouch, walks
// do not vary so). Once the JVM reuses memory it has used, a walk faults a
// few pages at most. So the warm-up builds go on, at least five and at most
// 60, until three in a row each make fewer than 100 page faults in the JVM
// (the young generation may grow again after one such build). They are
// reported apart (warmup1_s is the first walk of a freshly started
// application, warmups their count); the ten counted builds are the steady
// state that repeated SelectWindow and RefreshTree calls see. Every build's
// page faults in the JVM are printed beside its times.
//
// CORVANE_BENCH_JAVA_OPTIONS (blank-separated) are passed to that JVM, for
// instance -Xlog:gc:stderr or -Dcorvane.bridge.timing=true (the agent's own
// timing of each subtree request); CORVANE_BENCH_APP_ERRORS=1 prints what it
// wrote to standard error at the end.
void BM_SnapshotBuildsOfABigTable(benchmark::State& state) {
  std::string error;
  BigTable* table = big_table(&error);
  if (table == nullptr) {
    state.SkipWithError(("cannot start the test application: " + error).c_str());
    return;
  }
  constexpr int kLeastWarmups = 5;
  constexpr int kMostWarmups = 60;
  constexpr unsigned long long kSettledFaults = 100;
  constexpr std::ptrdiff_t kSettledBuilds = 3;
  constexpr int kWalks = 10;
  int warmups = 0;
  std::vector<double> seconds, client_cpu, jvm_cpu;
  std::vector<unsigned long long> faults;
  std::size_t nodes = 0;
  std::int64_t live_after = 0, live_before = live_reference_count(table->vm);
  for (auto _ : state) {
    seconds.clear();
    client_cpu.clear();
    jvm_cpu.clear();
    faults.clear();
    std::optional<Tree> previous;
    auto build = [&]() -> bool {
      const double client_start = own_cpu_seconds();
      const ProcessUse jvm_start = use_of(table->app->pid());
      auto start = std::chrono::steady_clock::now();
      auto tree = snapshot_of(table->hwnd);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      client_cpu.push_back(own_cpu_seconds() - client_start);
      const ProcessUse jvm_end = use_of(table->app->pid());
      jvm_cpu.push_back(jvm_end.cpu_seconds - jvm_start.cpu_seconds);
      faults.push_back(jvm_end.minor_faults - jvm_start.minor_faults);
      if (!tree) {
        state.SkipWithError(display(tree.error()).c_str());
        return false;
      }
      nodes = tree->nodes().size();
      previous.reset();
      previous.emplace(std::move(*tree));
      return true;
    };
    // Settled: the last kSettledBuilds builds each made fewer than kSettledFaults page faults in the JVM.
    auto settled = [&] {
      return faults.size() >= kSettledBuilds &&
             std::all_of(faults.end() - kSettledBuilds, faults.end(),
                         [&](unsigned long long made) { return made < kSettledFaults; });
    };
    for (warmups = 0; warmups < kMostWarmups && (warmups < kLeastWarmups || !settled()); ++warmups) {
      if (!build()) return;
    }
    for (int walk = 0; walk < kWalks; ++walk) {
      if (!build()) return;
    }
    previous.reset();
    live_after = live_reference_count(table->vm);
  }
  for (int walk = 0; walk < warmups; ++walk) {
    const auto at = static_cast<std::size_t>(walk);
    std::fprintf(stderr, "big table warm-up %d: %.3f s wall, CPU %.3f s here + %.3f s in the JVM (%llu page faults)\n",
                 walk + 1, seconds[at], client_cpu[at], jvm_cpu[at], faults[at]);
  }
  state.counters["warmups"] = warmups;
  if (warmups > 0) state.counters["warmup1_s"] = seconds.front();
  seconds.erase(seconds.begin(), seconds.begin() + warmups);
  client_cpu.erase(client_cpu.begin(), client_cpu.begin() + warmups);
  jvm_cpu.erase(jvm_cpu.begin(), jvm_cpu.begin() + warmups);
  faults.erase(faults.begin(), faults.begin() + warmups);
  auto spread = [](const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end()) / *std::min_element(values.begin(), values.end());
  };
  std::vector<double> cpu;
  for (int walk = 0; walk < kWalks; ++walk) {
    const auto at = static_cast<std::size_t>(walk);
    const std::string prefix = "walk" + std::to_string(walk + 1);
    state.counters[prefix + "_s"] = seconds[at];
    state.counters[prefix + "_cpu_s"] = client_cpu[at] + jvm_cpu[at];
    cpu.push_back(client_cpu[at] + jvm_cpu[at]);
    std::fprintf(stderr, "big table build %2d: %.3f s wall, CPU %.3f s here + %.3f s in the JVM (%llu page faults)\n",
                 walk + 1, seconds[at], client_cpu[at], jvm_cpu[at], faults[at]);
  }
  state.counters["max_over_min"] = spread(seconds);
  state.counters["cpu_max_over_min"] = spread(cpu);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["live_before"] = static_cast<double>(live_before);
  state.counters["live_after"] = static_cast<double>(live_after);
  const char* show = std::getenv("CORVANE_BENCH_APP_ERRORS");
  if (show != nullptr && std::string(show) == "1") {
    std::fprintf(stderr, "--- the table application's standard error ---\n%s---\n", table->app->error_output().c_str());
  }
}
BENCHMARK(BM_SnapshotBuildsOfABigTable)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A reload of the 2000 x 10 table's children as the tree updater does it after a table-model
// change (SubtreeReload::reload: a walk of the cells, then the pairing of the fresh cells with the
// old by isSameObject, each cell keeping its id), and apart from it the pairing alone: what keeping
// the ids adds to the walk. Counters: seconds per reload, per pairing, and the share of the cells
// that kept their ids. Argument: 1 pairs by batches of questions (corvaneSameObjects), 0 by one
// isSameObject call per question.
void BM_ReloadOfTheBigTable(benchmark::State& state) {
  target().switches->same_object_batches = state.range(0) != 0;
  std::string error;
  BigTable* table = big_table(&error);
  if (table == nullptr) {
    state.SkipWithError(("cannot start the test application: " + error).c_str());
    return;
  }
  auto built = snapshot_of(table->hwnd);
  auto again = snapshot_of(table->hwnd);
  if (!built || !again) {
    state.SkipWithError("the big table's frame could not be read");
    return;
  }
  Tree tree = std::move(*built);
  auto table_of = [](const Tree& snapshot) -> const Node* {
    auto found = snapshot.by_role().find("table");
    if (found == snapshot.by_role().end()) return nullptr;
    for (NodeId id : found->second) {
      if (snapshot.get(id)->children().size() > 1000) return snapshot.get(id);
    }
    return nullptr;
  };
  const Node* cells = table_of(tree);
  const Node* other_cells = table_of(*again);
  if (cells == nullptr || other_cells == nullptr) {
    state.SkipWithError("no big table in the snapshot");
    return;
  }
  const NodeId table_id = cells->id();
  double reload_seconds = 0, pairing_seconds = 0;
  std::size_t kept = 0, listed = 0;
  for (auto _ : state) {
    const std::vector<NodeId> before = tree.get(table_id)->children();
    auto start = std::chrono::steady_clock::now();
    SubtreeReload::reload(tree, table_id);
    reload_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const std::vector<NodeId>& after = tree.get(table_id)->children();
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) kept += before[i] == after[i] ? 1 : 0;
    listed += before.size();
    std::vector<std::int64_t> old_objects, fresh_objects;
    for (NodeId id : after) old_objects.push_back(tree.get(id)->handle().object());
    for (NodeId id : again->get(other_cells->id())->children())
      fresh_objects.push_back(again->get(id)->handle().object());
    start = std::chrono::steady_clock::now();
    const auto pairs = SubtreeReload::pair_same_objects(*target().runtime, table->vm, old_objects, fresh_objects);
    pairing_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(pairs.size());
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cells"] = static_cast<double>(tree.get(table_id)->children().size());
  state.counters["reload_s"] = reload_seconds / runs;
  state.counters["pairing_s"] = pairing_seconds / runs;
  state.counters["ids_kept_share"] = listed == 0 ? 0 : static_cast<double>(kept) / static_cast<double>(listed);
  target().switches->same_object_batches = true;
}
BENCHMARK(BM_ReloadOfTheBigTable)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// The generated windows' application (WideFrames), started on first use.
SwingApp* wide_frames(std::string* error) {
  static std::unique_ptr<SwingApp> app;
  if (!app) {
    std::vector<std::string> arguments;
    if (const char* given = std::getenv("CORVANE_BENCH_JAVA_OPTIONS")) {
      std::istringstream words(given);
      for (std::string word; words >> word;) arguments.push_back(word);
    }
    // SwingSet2 beside it, for its floor (BM_SwingSet2OverTheFloor).
    arguments.insert(
        arguments.end(),
        {"-cp", CORVANE_WIDE_FRAMES_JAR ":" CORVANE_JDK_DEMO_DIRECTORY "/SwingSet2/SwingSet2.jar", "WideFrames"});
    app = SwingApp::start(arguments, error);
    if (app && (!app->wait_for_line("ready", kStartTimeout) || !app->wait_for_socket())) {
      *error = "WideFrames did not get ready: " + app->error_output();
      app.reset();
    }
  }
  return app.get();
}

// Microseconds per node of each kind's builds, by size, for the summary at the end.
std::vector<std::tuple<int, std::int64_t, double>>& per_node_figures() {
  static std::vector<std::tuple<int, std::int64_t, double>> figures;
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A generated window of range(1) nodes: /0 N/10 panels of 9 labels in one
// container, /1 a table of N/10 rows of 10 cells. Per size: two warm-up
// builds, then five builds (SelectWindow's walk), five RefreshTree rebuilds of
// the snapshot held (rebuild_from_root inside a ReleaseBatch, as RefreshTree
// runs it: the old snapshot's references go in one message once the new one
// is built) and the floor, the fastest of five walks in the JVM.
// Medians in milliseconds; a build that fails (the agent gave up on a
// request) is reported with its error and how long it took.
void BM_WideWindows(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::int64_t size = state.range(1);
  std::string error;
  SwingApp* app = wide_frames(&error);
  if (app == nullptr) {
    state.SkipWithError(("cannot start WideFrames: " + error).c_str());
    return;
  }
  const std::string title = std::string(kind == 0 ? "Panels " : "Table ") + std::to_string(size);
  if (!app->command(std::string(kind == 0 ? "panels " : "table ") + std::to_string(size) + " " + title,
                    std::chrono::minutes(5))) {
    state.SkipWithError("WideFrames could not open the window");
    return;
  }
  auto hwnd = wait_for_window(title, kStartTimeout, app->vm_id());
  if (!hwnd) {
    state.SkipWithError("the generated window did not show");
    return;
  }
  const std::int64_t live_before = live_reference_count(app->vm_id());
  std::vector<double> builds, refreshes;
  std::size_t nodes = 0;
  double floor_ms = 0;
  for (auto _ : state) {
    std::optional<Tree> tree;
    for (int build = 0; build < 7; ++build) {
      tree.reset();
      auto start = std::chrono::steady_clock::now();
      auto built = snapshot_of(*hwnd);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!built) {
        state.SkipWithError(
            ("the build failed after " + std::to_string(ms) + " ms: " + display(built.error())).c_str());
        app->command("close " + title);
        return;
      }
      nodes = built->nodes().size();
      tree.emplace(std::move(*built));
      if (build >= 2) builds.push_back(ms);
    }
    for (int refresh = 0; refresh < 5; ++refresh) {
      auto start = std::chrono::steady_clock::now();
      std::expected<void, RebuildFailure> rebuilt;
      {
        ReleaseBatch releases;  // as RefreshTree: the old references go in one message after the rebuild
        rebuilt = rebuild_from_root(tree);
      }
      refreshes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!rebuilt) {
        state.SkipWithError("the rebuild failed");
        return;
      }
    }
    tree.reset();
    app->send("floor 5 " + title);
    std::string answer;
    if (!app->wait_for_line_starting("floor ", &answer, std::chrono::minutes(5))) {
      state.SkipWithError("the floor walk did not finish");
      return;
    }
    std::istringstream words(answer.substr(6));
    std::int64_t floor_nodes = 0;
    words >> floor_nodes >> floor_ms;
    state.counters["floor_nodes"] = static_cast<double>(floor_nodes);
    app->wait_for_line("done floor");
  }
  const double build_ms = median(builds), refresh_ms = median(refreshes);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["build_ms"] = build_ms;
  state.counters["us_per_node"] = 1000 * build_ms / static_cast<double>(nodes);
  state.counters["refresh_ms"] = refresh_ms;
  state.counters["refresh_over_build"] = refresh_ms / build_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["build_over_floor"] = build_ms / floor_ms;
  state.counters["live_before"] = static_cast<double>(live_before);
  state.counters["live_after"] = static_cast<double>(live_reference_count(app->vm_id()));
  per_node_figures().emplace_back(kind, size, 1000 * build_ms / static_cast<double>(nodes));
  app->command("close " + title);
  const char* show = std::getenv("CORVANE_BENCH_APP_ERRORS");
  if (show != nullptr && std::string(show) == "1") {
    std::fprintf(stderr, "--- WideFrames' standard error ---\n%s---\n", app->error_output().c_str());
  }
}
BENCHMARK(BM_WideWindows)
    ->ArgsProduct({{0, 1}, {1000, 10000, 100000}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// SwingSet2's main frame in the generated windows' JVM: the snapshot build by
// subtree requests against the floor, the same walk inside the JVM with no
// socket in between (target: the build within 1.5 times the floor). After
// 300 builds that let both JVMs compile the walk, 100 builds and 100 floor
// walks: the builds' median and fastest, the fastest floor walk (ms).
void BM_SwingSet2OverTheFloor(benchmark::State& state) {
  std::string error;
  SwingApp* app = wide_frames(&error);
  if (app == nullptr) {
    state.SkipWithError(("cannot start WideFrames: " + error).c_str());
    return;
  }
  static bool started = false;
  if (!started && !app->command("main SwingSet2", std::chrono::minutes(2))) {
    state.SkipWithError("WideFrames could not start SwingSet2");
    return;
  }
  started = true;
  auto hwnd = wait_for_window("SwingSet2", kStartTimeout, app->vm_id());
  if (!hwnd) {
    state.SkipWithError("SwingSet2's frame did not show");
    return;
  }
  std::vector<double> builds;
  std::size_t nodes = 0;
  double floor_ms = 0;
  for (auto _ : state) {
    for (int build = 0; build < 400; ++build) {
      auto start = std::chrono::steady_clock::now();
      auto built = snapshot_of(*hwnd);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!built) {
        state.SkipWithError(("the build failed: " + display(built.error())).c_str());
        return;
      }
      nodes = built->nodes().size();
      if (build >= 300) builds.push_back(ms);
    }
    app->send("floor 100 SwingSet2");
    std::string answer;
    if (!app->wait_for_line_starting("floor ", &answer, std::chrono::minutes(5))) {
      state.SkipWithError("the floor walk did not finish");
      return;
    }
    std::istringstream words(answer.substr(6));
    std::int64_t floor_nodes = 0;
    words >> floor_nodes >> floor_ms;
    state.counters["floor_nodes"] = static_cast<double>(floor_nodes);
    app->wait_for_line("done floor");
  }
  const double build_ms = median(builds);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["build_ms"] = build_ms;
  state.counters["fastest_build_ms"] = *std::min_element(builds.begin(), builds.end());
  state.counters["floor_ms"] = floor_ms;
  state.counters["build_over_floor"] = build_ms / floor_ms;
  const char* show = std::getenv("CORVANE_BENCH_APP_ERRORS");
  if (show != nullptr && std::string(show) == "1") {
    std::fprintf(stderr, "--- WideFrames' standard error ---\n%s---\n", app->error_output().c_str());
  }
}
BENCHMARK(BM_SwingSet2OverTheFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Microseconds per node at the largest size over the smallest, per kind (target <= 2).
void print_per_node_spread() {
  for (int kind = 0; kind < 2; ++kind) {
    double smallest = 0, largest = 0;
    std::int64_t smallest_size = 0, largest_size = 0;
    for (const auto& [figure_kind, size, us] : per_node_figures()) {
      if (figure_kind != kind) continue;
      if (smallest_size == 0 || size < smallest_size) smallest_size = size, smallest = us;
      if (size > largest_size) largest_size = size, largest = us;
    }
    if (smallest_size == 0 || largest_size == smallest_size) continue;
    std::fprintf(stderr, "%s: %.3f us per node at %lld nodes, %.3f at %lld: %.2f times\n",
                 kind == 0 ? "panels" : "tables", largest, static_cast<long long>(largest_size), smallest,
                 static_cast<long long>(smallest_size), largest / smallest);
  }
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    std::fprintf(stderr, "load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
  }
}

}  // namespace
}  // namespace corvane::testing

int main(int argc, char** argv) {
  using namespace corvane::testing;
  benchmark::Initialize(&argc, argv);
  if (!display_available()) {
    std::fprintf(stderr, "linux_bridge_bench needs an X server: set DISPLAY\n");
    return 2;
  }
  PrivateRuntimeDirectory runtime;
  auto started = corvane::JabRuntime::start(SwitchableBridge::over_library(kLinuxBridgeLibrary, target().switches));
  if (!started) {
    std::fprintf(stderr, "cannot load %s: %s\n", kLinuxBridgeLibrary, corvane::display(started.error()).c_str());
    return 1;
  }
  target().runtime = *started;
  std::string error;
  target().floor_socket = runtime.path() + "/floor";
  target().floor_server =
      SwingApp::start({"-cp", CORVANE_FLOOR_SERVER_JAR, "FloorServer", target().floor_socket}, &error);
  if (!target().floor_server || !target().floor_server->wait_for_line("ready", kStartTimeout)) {
    std::fprintf(stderr, "cannot start the floor server: %s\n", error.c_str());
    return 1;
  }
  // CORVANE_BENCH_APP=testapp measures against the quiet test application instead, and
  // CORVANE_BENCH_APP=jedit against jEdit's view (Debian's jedit; settings in a directory of the run's own).
  const char* choice = std::getenv("CORVANE_BENCH_APP");
  const std::string chosen = choice != nullptr ? choice : "";
  const bool test_app = chosen == "testapp", jedit = chosen == "jedit";
  std::vector<std::string> arguments;
  if (jedit) {
    arguments = {"-cp", kJeditJar, "org.gjt.sp.jedit.jEdit", "-settings=" + runtime.path() + "/jedit-settings"};
  } else {
    arguments = {"-jar",
                 test_app ? kSwingAppJar : std::string(CORVANE_JDK_DEMO_DIRECTORY) + "/SwingSet2/SwingSet2.jar"};
  }
  target().app = SwingApp::start(arguments, &error);
  if (!target().app || !target().app->wait_for_socket()) {
    std::fprintf(stderr, "cannot start %s: %s\n", arguments[1].c_str(), error.c_str());
    return 1;
  }
  auto hwnd = jedit ? wait_for_window_titled_with("jEdit", kStartTimeout, target().app->vm_id())
                    : wait_for_window(test_app ? kMainTitle : "SwingSet2", kStartTimeout, target().app->vm_id());
  if (hwnd) target().hwnd = *hwnd;
  if (!hwnd || !jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*hwnd), &target().vm_id, &target().root)) {
    std::fprintf(stderr, "the application's main window did not show\n");
    return 1;
  }
  // Let the demo finish building its panels: measure once its event thread answers promptly.
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  for (int quiet = 0, tries = 0; quiet < 20 && tries < 2000; ++tries) {
    auto start = std::chrono::steady_clock::now();
    bool answered = jabapi::GetAccessibleContextInfo(target().vm_id, target().root, info.get());
    quiet = answered && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20) ? quiet + 1 : 0;
  }
  print_load("before");
  benchmark::RunSpecifiedBenchmarks();
  print_load("after");
  print_per_node_spread();
  benchmark::Shutdown();
  jabapi::ReleaseJavaObject(target().vm_id, target().root);
  target().app.reset();
  target().floor_server.reset();
  target().runtime.reset();
  return 0;
}
