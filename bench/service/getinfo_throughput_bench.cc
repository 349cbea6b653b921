// GetInfo calls per second and the latency of each call (median and 99th
// percentile) over loopback with concurrent clients (64 unless told): the
// service (the real gRPC glue, executor and JabServiceImpl over the fake
// bridge, a window of 200 elements selected) against a bare gRPC C++ server
// whose GetInfo answers an empty ElementInfo at once, measured in the same
// run, alternately, several rounds.
//
//   build-release/bench/service/getinfo_throughput_bench [seconds-per-round] [rounds] [clients]
//
// BENCH_ALLOW=1 in the environment serves every peer without looking up its user, to show what
// that check costs.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "server/grpc_server.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "tests/fake_bridge/fake_bridge_control.h"

namespace corvane::bench {
namespace {

// Drives GetInfo from many client threads against two servers in one process, the real service
// over a fake element tree and a handler that does nothing, and prints throughput and latency for
// both. The run function builds the tree, selects the window, starts both servers on loopback and
// then calls measure on each in turn, round after round. This count is shared state: run may
// change it from the command line before the first measure, whose threads and result slots are
// sized by it.
int clients_count = 64;

// Only successful calls enter these figures; if none succeeds, all three stay 0.
struct Figures {
  double calls_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// The reply is left untouched, so the cost measured is that of gRPC and an empty message. The
// generated base class answers the other methods with UNIMPLEMENTED.
class BareService final : public jab::JabService::Service {
 public:
  grpc::Status GetInfo(grpc::ServerContext*, const jab::Locator*, jab::ElementInfo*) override {
    return grpc::Status::OK;
  }
};

// Calls per second of GetInfo against 127.0.0.1:port from clients_count
// threads, each with its own channel, for `seconds`, and the calls' latencies.
Figures measure(int port, const std::string& selector, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> calls{0}, failures{0};
  std::vector<std::thread> clients;
  // Sized before the threads start and not resized afterwards: each thread appends only to its own
  // inner vector, so no lock is needed, and the vectors are read after the joins.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients_count));
  for (int c = 0; c < clients_count; ++c) {
    clients.emplace_back([&, c] {
      grpc::ChannelArguments arguments;
      // gRPC may share one connection between channels with equal target and arguments; a
      // different value per client prevents that.
      arguments.SetInt("client_index", c);  // a channel of its own per client
      auto channel =
          grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments);
      auto stub = jab::JabService::NewStub(channel);
      jab::Locator request;
      request.set_selector(selector);
      request.set_timeout_ms(0);
      // Counted locally and added to the shared total once at the end, so the clients don't
      // contend for one atomic on each call.
      std::uint64_t mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // A ClientContext serves a single call, so it has to be made anew each time.
        grpc::ClientContext context;
        jab::ElementInfo reply;
        const auto before = std::chrono::steady_clock::now();
        if (stub->GetInfo(&context, request, &reply).ok()) {
          ++mine;
          latencies[static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        } else {
          failures.fetch_add(1);
        }
      }
      calls.fetch_add(mine);
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  // Read before the joins, so waiting for the threads to end is not counted as measuring time.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& client : clients) client.join();
  if (failures.load() != 0)
    std::fprintf(stderr, "%llu failed calls\n", static_cast<unsigned long long>(failures.load()));
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  Figures figures;
  figures.calls_per_second = static_cast<double>(calls.load()) / elapsed;
  if (!all.empty()) {
    // With 200 latencies these are the sorted entries at index 100 and 198; with one, both are
    // index 0.
    figures.p50_ms = all[all.size() / 2];
    figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return figures;
}

int run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // At least one client: text that is not a number gives 0 from atoi and so becomes 1.
  if (argc > 3) clients_count = std::max(1, std::atoi(argv[3]));
  silence_grpc_logging();

  fake_bridge::reset();
  fake_bridge::set_call_log_enabled(false);
  fake_bridge::Element root;
  root.role = u"frame";
  root.name = u"Main";
  const fake_bridge::ElementId root_id = fake_bridge::add_element(root);
  // With the root this makes 200 elements. Names repeat every 26 children, so "element b" falls on
  // i = 1, 27, ... 183, eight in all, and since those are odd each is a push button.
  for (int i = 0; i < 199; ++i) {
    fake_bridge::Element child;
    child.role = i % 2 ? u"push button" : u"label";
    child.name = u"element " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    fake_bridge::add_child(root_id, fake_bridge::add_element(child));
  }
  fake_bridge::add_window({.hwnd = 0x100, .title = u"Main", .root = root_id});

  auto service = assemble_service(CORVANE_FAKE_BRIDGE_PATH);
  if (!service) {
    std::fprintf(stderr, "assembly failed\n");
    return 1;
  }
  jab::WindowInfo window;
  window.set_hwnd(0x100);
  jab::Empty empty;
  // The clients' locators carry only a selector and a timeout, so the window is chosen here, by a
  // direct call before the server starts. The handle must equal the one given to add_window.
  if (!(*service)->SelectWindow(window, &empty).ok()) return 1;

  auto address = parse_socket_address("127.0.0.1:0");
  GrpcServerOptions options;
  // Only the variable's presence counts: BENCH_ALLOW=0 turns this on too.
  options.allow_other_users = std::getenv("BENCH_ALLOW") != nullptr;
  auto ours = JabGrpcServer::start(*address, **service, options);
  if (!ours) return 1;

  BareService bare_service;
  grpc::ServerBuilder builder;
  int bare_port = 0;
  // Port 0 lets the system pick a free port; bare_port holds it once BuildAndStart has returned.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &bare_port);
  builder.RegisterService(&bare_service);
  std::unique_ptr<grpc::Server> bare = builder.BuildAndStart();

  std::vector<Figures> ours_rounds, bare_rounds;
  for (int round = 0; round < rounds; ++round) {
    // Alternating within a round lets slow changes in the machine's load fall on both servers. The
    // bare handler ignores its request, so its selector is empty.
    bare_rounds.push_back(measure(bare_port, "", seconds));
    ours_rounds.push_back(measure((*ours)->port(), "push_button[name='element b']", seconds));
    const Figures& b = bare_rounds.back();
    const Figures& o = ours_rounds.back();
    std::printf(
        "round %d, %d clients: bare %.0f calls/s p50 %.2f ms p99 %.2f ms; service %.0f calls/s p50 %.2f ms "
        "p99 %.2f ms (%.0f%%)\n",
        round + 1, clients_count, b.calls_per_second, b.p50_ms, b.p99_ms, o.calls_per_second, o.p50_ms, o.p99_ms,
        100.0 * o.calls_per_second / b.calls_per_second);
    std::fflush(stdout);
  }
  // Takes the vector by value, so sorting leaves the rounds in order. Each field is sorted
  // separately, so the printed medians may come from different rounds; of 3 rounds it takes index
  // 1, of 4 index 2.
  auto median = [](std::vector<Figures> figures, double Figures::*field) {
    std::sort(figures.begin(), figures.end(), [&](const Figures& a, const Figures& b) { return a.*field < b.*field; });
    return figures[figures.size() / 2].*field;
  };
  std::printf(
      "median of rounds, %d clients: bare %.0f calls/s p50 %.2f ms p99 %.2f ms; service %.0f calls/s p50 "
      "%.2f ms p99 %.2f ms\n",
      clients_count, median(bare_rounds, &Figures::calls_per_second), median(bare_rounds, &Figures::p50_ms),
      median(bare_rounds, &Figures::p99_ms), median(ours_rounds, &Figures::calls_per_second),
      median(ours_rounds, &Figures::p50_ms), median(ours_rounds, &Figures::p99_ms));
  // Both servers stop before the service objects they call are destroyed at the end of this
  // function.
  bare->Shutdown();
  (*ours)->shutdown();
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) { return corvane::bench::run(argc, argv); }
