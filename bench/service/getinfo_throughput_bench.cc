// GetInfo calls per second over loopback with 16 concurrent clients: the
// service (the real gRPC glue, executor and JabServiceImpl over the fake
// bridge, a window of 200 elements selected) against a bare gRPC C++ server
// whose GetInfo answers an empty ElementInfo at once, measured in the same
// run, alternately, several rounds.
//
//   build-release/bench/service/getinfo_throughput_bench [seconds-per-round] [rounds]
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

constexpr int kClients = 16;

class BareService final : public jab::JabService::Service {
 public:
  grpc::Status GetInfo(grpc::ServerContext*, const jab::Locator*, jab::ElementInfo*) override {
    return grpc::Status::OK;
  }
};

// Calls per second of GetInfo against 127.0.0.1:port from kClients threads,
// each with its own channel, for `seconds`.
double calls_per_second(int port, const std::string& selector, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> calls{0}, failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      grpc::ChannelArguments arguments;
      arguments.SetInt("client_index", c);  // a channel of its own per client
      auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                               grpc::InsecureChannelCredentials(), arguments);
      auto stub = jab::JabService::NewStub(channel);
      jab::Locator request;
      request.set_selector(selector);
      request.set_timeout_ms(0);
      std::uint64_t mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        grpc::ClientContext context;
        jab::ElementInfo reply;
        if (stub->GetInfo(&context, request, &reply).ok()) {
          ++mine;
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
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& client : clients) client.join();
  if (failures.load() != 0) std::fprintf(stderr, "%llu failed calls\n", static_cast<unsigned long long>(failures.load()));
  return static_cast<double>(calls.load()) / elapsed;
}

int run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  silence_grpc_logging();

  fake_bridge::reset();
  fake_bridge::set_call_log_enabled(false);
  fake_bridge::Element root;
  root.role = u"frame";
  root.name = u"Main";
  const fake_bridge::ElementId root_id = fake_bridge::add_element(root);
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
  if (!(*service)->SelectWindow(window, &empty).ok()) return 1;

  auto address = parse_socket_address("127.0.0.1:0");
  auto ours = JabGrpcServer::start(*address, **service);
  if (!ours) return 1;

  BareService bare_service;
  grpc::ServerBuilder builder;
  int bare_port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &bare_port);
  builder.RegisterService(&bare_service);
  std::unique_ptr<grpc::Server> bare = builder.BuildAndStart();

  std::vector<double> ours_rates, bare_rates;
  for (int round = 0; round < rounds; ++round) {
    bare_rates.push_back(calls_per_second(bare_port, "", seconds));
    ours_rates.push_back(calls_per_second((*ours)->port(), "push_button[name='element b']", seconds));
    std::printf("round %d: bare %.0f calls/s, service %.0f calls/s (%.0f%%)\n", round + 1, bare_rates.back(),
                ours_rates.back(), 100.0 * ours_rates.back() / bare_rates.back());
    std::fflush(stdout);
  }
  std::sort(ours_rates.begin(), ours_rates.end());
  std::sort(bare_rates.begin(), bare_rates.end());
  const double ours_median = ours_rates[ours_rates.size() / 2];
  const double bare_median = bare_rates[bare_rates.size() / 2];
  std::printf("median: bare %.0f calls/s, service %.0f calls/s, ratio %.0f%%\n", bare_median, ours_median,
              100.0 * ours_median / bare_median);
  bare->Shutdown();
  (*ours)->shutdown();
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) { return corvane::bench::run(argc, argv); }
