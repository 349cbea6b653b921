// How near the bare gRPC server the service can come with each way of serving
// a call that gRPC C++ offers: GetInfo calls per second over loopback from
// concurrent clients (64 unless told) against
//   bare     the synchronous server of getinfo_throughput_bench (the reference:
//            its polling thread runs the handler);
//   callback a callback generic service whose reactor answers an empty
//            response at once on gRPC's own thread (the API the service's
//            routing uses, with nothing of the service in it);
//   hop      the same reactor answering from a BlockingExecutor thread, as
//            the service's method bodies run;
//   async    an asynchronous generic service on a completion queue that one
//            thread of its own drains, answering at once;
//   service  the service itself (JabGrpcServer over the fake bridge, a window
//            of 200 elements selected), as getinfo_throughput_bench measures it;
// all in one process, measured alternately, several rounds; the medians and
// each as a share of bare. What separates callback from bare is gRPC's, not
// the service's: no change inside the method bodies brings the service
// nearer bare than callback is.
//
//   build-release/bench/service/grpc_api_floor_bench [seconds-per-round] [rounds] [clients] [kinds]
//
// `kinds`: a comma-separated choice of the five (default all). BENCH_ALLOW=1
// serves every peer of the service without looking up its user.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_callback.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "server/blocking_executor.h"
#include "server/grpc_server.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "tests/fake_bridge/fake_bridge_control.h"

namespace corvane::bench {
namespace {

int clients_count = 64;

class BareService final : public jab::JabService::Service {
 public:
  grpc::Status GetInfo(grpc::ServerContext*, const jab::Locator*, jab::ElementInfo*) override {
    return grpc::Status::OK;
  }
};

grpc::ByteBuffer empty_response() {
  grpc::Slice slice{std::string()};
  return grpc::ByteBuffer(&slice, 1);
}

// One call of the callback service: read, then answer where `answer_on` puts it.
class AnsweringReactor final : public grpc::ServerGenericBidiReactor {
 public:
  explicit AnsweringReactor(BlockingExecutor* executor) : executor_(executor) { StartRead(&request_); }
  void OnReadDone(bool) override {
    if (executor_ == nullptr) {
      answer();
    } else if (!executor_->submit([this] { answer(); })) {
      Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, ""));
    }
  }
  void OnDone() override { delete this; }

 private:
  void answer() {
    response_ = empty_response();
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }
  BlockingExecutor* const executor_;
  grpc::ByteBuffer request_, response_;
};

class CallbackService final : public grpc::CallbackGenericService {
 public:
  explicit CallbackService(BlockingExecutor* executor) : executor_(executor) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    return new AnsweringReactor(executor_);
  }

 private:
  BlockingExecutor* const executor_;
};

// The asynchronous generic service and the thread that drains its queue.
class AsyncServer {
 public:
  AsyncServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterAsyncGenericService(&service_);
    queue_ = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
    for (int i = 0; i < 64; ++i) new Call(*this);
    thread_ = std::thread([this] {
      void* tag = nullptr;
      bool ok = false;
      while (queue_->Next(&tag, &ok)) static_cast<Call*>(tag)->proceed(ok);
    });
  }
  ~AsyncServer() {
    server_->Shutdown();
    queue_->Shutdown();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  class Call {
   public:
    explicit Call(AsyncServer& server) : server_(server) {
      server_.service_.RequestCall(&context_, &stream_, server_.queue_.get(), server_.queue_.get(), this);
    }
    void proceed(bool ok) {
      switch (step_) {
        case Step::Requested:
          if (!ok) break;
          new Call(server_);
          step_ = Step::Reading;
          stream_.Read(&request_, this);
          return;
        case Step::Reading:
          step_ = Step::Answering;
          stream_.WriteAndFinish(empty_response(), grpc::WriteOptions(), grpc::Status::OK, this);
          return;
        case Step::Answering:
          break;
      }
      delete this;
    }

   private:
    enum class Step { Requested, Reading, Answering };
    AsyncServer& server_;
    grpc::GenericServerContext context_;
    grpc::GenericServerAsyncReaderWriter stream_{&context_};
    grpc::ByteBuffer request_;
    Step step_ = Step::Requested;
  };

  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::unique_ptr<grpc::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Calls per second of GetInfo against 127.0.0.1:port from clients_count threads, each with its
// own channel, for `seconds`.
double measure(int port, const std::string& selector, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> calls{0}, failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < clients_count; ++c) {
    clients.emplace_back([&, c] {
      grpc::ChannelArguments arguments;
      arguments.SetInt("client_index", c);  // a channel of its own per client
      auto channel =
          grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments);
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
  if (failures.load() != 0)
    std::fprintf(stderr, "%llu failed calls\n", static_cast<unsigned long long>(failures.load()));
  return static_cast<double>(calls.load()) / elapsed;
}

int start_server(grpc::Service* service, grpc::CallbackGenericService* generic, std::unique_ptr<grpc::Server>& out) {
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  if (service != nullptr) builder.RegisterService(service);
  if (generic != nullptr) builder.RegisterCallbackGenericService(generic);
  out = builder.BuildAndStart();
  return port;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  if (argc > 3) clients_count = std::max(1, std::atoi(argv[3]));
  const std::string chosen = argc > 4 ? argv[4] : "bare,callback,hop,async,service";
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
  GrpcServerOptions options;
  options.allow_other_users = std::getenv("BENCH_ALLOW") != nullptr;
  auto ours = JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), **service, options);
  if (!ours) return 1;

  BlockingExecutor executor;
  BareService bare_service;
  CallbackService at_once(nullptr), through_executor(&executor);
  std::unique_ptr<grpc::Server> bare, callback, hop;
  AsyncServer async;
  struct Kind {
    const char* name;
    int port;
    std::string selector;
    std::vector<double> rounds;
  };
  const std::string selector = "push_button[name='element b']";
  std::vector<Kind> kinds;
  auto offer = [&](const char* name, const std::function<int()>& port) {
    if (chosen.find(name) != std::string::npos)
      kinds.push_back({name, port(), name == std::string("bare") ? "" : selector, {}});
  };
  offer("bare", [&] { return start_server(&bare_service, nullptr, bare); });
  offer("callback", [&] { return start_server(nullptr, &at_once, callback); });
  offer("hop", [&] { return start_server(nullptr, &through_executor, hop); });
  offer("async", [&] { return async.port(); });
  offer("service", [&] { return (*ours)->port(); });
  if (kinds.empty()) return 2;

  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d, %d clients:", round + 1, clients_count);
    for (Kind& kind : kinds) {
      kind.rounds.push_back(measure(kind.port, kind.selector, seconds));
      std::printf(" %s %.0f", kind.name, kind.rounds.back());
    }
    std::printf(" calls/s\n");
    std::fflush(stdout);
  }
  const double reference = median(kinds.front().rounds);
  std::printf("median of rounds, %d clients:", clients_count);
  for (const Kind& kind : kinds) {
    std::printf(" %s %.0f (%.0f%%)", kind.name, median(kind.rounds), 100.0 * median(kind.rounds) / reference);
  }
  std::printf("\n");
  for (auto* server : {bare.get(), callback.get(), hop.get()}) {
    if (server != nullptr) server->Shutdown();
  }
  (*ours)->shutdown();
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) { return corvane::bench::run(argc, argv); }
