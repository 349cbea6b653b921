#include "server/grpc_server.h"

#include <grpc/compression.h>
#include <grpc/support/log.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_callback.h>

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "server/blocking_executor.h"
#include "server/caller_check.h"
#include "server/reflection.h"
#include "server/status_texts.h"
#include "server/unary_call.h"
#include "server/watch_call.h"

namespace corvane {
namespace {

// Only a guard against memory exhaustion: the service's own limit is kMaxRequestMessageBytes.
constexpr int kLibraryReceiveLimitBytes = 64 * 1024 * 1024;

// How long after the grace of a stop the library cancels what is still running.
constexpr std::chrono::seconds kStopBackstop{5};

// The streaming methods (Watch, Record), each registered by its path as a bidirectional method of
// raw messages on the callback API, so that a WatchCall reads the request itself as it did when
// every path came through one generic service; gRPC allows only one generic service, and that is
// the unary calls' asynchronous one (UnaryCallService). Each call is served after the caller check.
class StreamService final : public grpc::Service {
 public:
  StreamService(JabServiceInterface& service, BlockingExecutor& executor, const CallerCheck& caller_check)
      : service_(service), executor_(executor), caller_check_(caller_check) {
    int index = 0;
#define CORVANE_STREAM_METHOD(Method, Request, Response) add_stream("/jab.JabService/" #Method, index++);
    CORVANE_JAB_STREAMING_METHODS(CORVANE_STREAM_METHOD)
#undef CORVANE_STREAM_METHOD
  }

  // Ends every open Watch stream (UNAVAILABLE) and refuses new ones: a stream never ends by
  // itself, and the server's shutdown waits for every call.
  void end_watches() {
    std::vector<std::shared_ptr<WatchCall>> open;
    {
      MutexLock lock(watches_mutex_);
      stopping_ = true;
      for (const auto& watch : watches_) {
        if (auto held = watch.lock()) open.push_back(std::move(held));
      }
      watches_.clear();
    }
    for (const auto& watch : open) watch->end_for_shutdown();
  }

 private:
  void add_stream(const char* path, int index) {
    AddMethod(new grpc::internal::RpcServiceMethod(path, grpc::internal::RpcMethod::BIDI_STREAMING, nullptr));
    MarkMethodRawCallback(index,
                          new grpc::internal::CallbackBidiHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                              [this, path](grpc::CallbackServerContext* context) { return start(path, *context); }));
  }

  grpc::ServerGenericBidiReactor* start(std::string_view path, grpc::CallbackServerContext& context) {
    std::optional<grpc::Status> refused = caller_check_.refusal(context.peer());
    MutexLock lock(watches_mutex_);
    if (!refused && stopping_) refused = grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
    std::erase_if(watches_, [](const std::weak_ptr<WatchCall>& watch) { return watch.expired(); });
    std::shared_ptr<WatchCall> watch = WatchCall::start(path, service_, executor_, std::move(refused));
    watches_.push_back(watch);
    return watch->reactor();
  }

  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  const CallerCheck& caller_check_;
  Mutex watches_mutex_;
  std::vector<std::weak_ptr<WatchCall>> watches_ ABSL_GUARDED_BY(watches_mutex_);
  bool stopping_ ABSL_GUARDED_BY(watches_mutex_) = false;
};

// The drain threads of the unary calls: enough that a queue's thread is rarely the bottleneck,
// few enough that they do not crowd the method bodies and gRPC's own threads.
std::size_t unary_queue_count() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 4, 1, 4);
}

std::expected<void, TransportError> probe_bind(const SocketAddress& address) {
  if (auto error = platform::probe_bind(to_platform_address(address))) {
    return std::unexpected(TransportError{error->code, std::move(error->text)});
  }
  return {};
}

void discard_log_line(gpr_log_func_args*) {}

}  // namespace

std::string display(const TransportError&) { return "transport error"; }

std::string cause_display(const TransportError& error) {
  if (error.os_error == 0) return "the gRPC library could not bind the listening socket";
  return error.os_error_text + " (os error " + std::to_string(error.os_error) + ")";
}

ErrorReport to_report(const TransportError& error) { return ErrorReport{display(error), cause_display(error)}; }

void silence_grpc_logging() {
  platform::set_environment("GRPC_VERBOSITY", "NONE");
  gpr_set_log_function(&discard_log_line);
}

struct JabGrpcServer::Parts {
  Parts(JabServiceInterface& service, const GrpcServerOptions& options)
      : executor(options.executor_idle_timeout, options.max_running_calls, {},
                 // What heavy calls freed (their threads' arenas included) goes back to the system
                 // once the server is quiet, not only to the allocator.
                 [] { platform::release_free_memory(); }),
        unary(service, executor, caller_check, unary_queue_count()),
        streams(service, executor, caller_check) {}
  BlockingExecutor executor;
  CallerCheck caller_check;
  UnaryCallService unary;
  StreamService streams;
  // Shut down before the unary calls' queues, which are drained before it is destroyed.
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

JabGrpcServer::JabGrpcServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

JabGrpcServer::~JabGrpcServer() {
  if (parts_->server) {
    mark_not_serving();
    parts_->streams.end_watches();
    parts_->server->Shutdown();
    parts_->server->Wait();
    // The calls still asked for finish against the server: its queues are drained first.
    parts_->unary.join();
    parts_->server.reset();
  }
}

std::expected<std::unique_ptr<JabGrpcServer>, TransportError> JabGrpcServer::start(const SocketAddress& address,
                                                                                   JabServiceInterface& service,
                                                                                   const GrpcServerOptions& options) {
  if (auto probed = probe_bind(address); !probed) return std::unexpected(probed.error());

  auto parts = std::make_unique<Parts>(service, options);
  // grpc.health.v1.Health: the whole server ("") and jab.JabService are SERVING until shutdown.
  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(to_text(address), grpc::InsecureServerCredentials(), &parts->port);
  parts->unary.add_to(builder);
  builder.RegisterService(&parts->streams);
  builder.SetOption(reflection_option());
  builder.SetMaxReceiveMessageSize(kLibraryReceiveLimitBytes);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  if (is_loopback(address) && !options.allow_other_users) {
    parts->caller_check.arm(address, &parts->port);
    builder.experimental().SetInterceptorCreators(caller_check_interceptors(parts->caller_check));
  }
  parts->server = builder.BuildAndStart();
  if (!parts->server || parts->port == 0) {
    parts->server.reset();
    // Another process may have taken the address since the probe; ask the system again.
    if (auto probed = probe_bind(address); !probed) return std::unexpected(probed.error());
    return std::unexpected(TransportError{});
  }
  parts->unary.start();
  if (grpc::HealthCheckServiceInterface* health = parts->server->GetHealthCheckService()) {
    health->SetServingStatus(kServiceName, true);
  }
  return std::unique_ptr<JabGrpcServer>(new JabGrpcServer(std::move(parts)));
}

int JabGrpcServer::port() const { return parts_->port; }

std::size_t JabGrpcServer::running_calls() const {
  return parts_->executor.running_count() + parts_->unary.running_at_once();
}

void JabGrpcServer::wait() { parts_->server->Wait(); }

void JabGrpcServer::shutdown(std::optional<std::chrono::milliseconds> grace) {
  mark_not_serving();
  parts_->streams.end_watches();
  if (!grace) {
    parts_->server->Shutdown();
    return;
  }
  // After the grace the calls still running are ended with the server's own status; the
  // library's cancellation of every call, later, is only the backstop for a method that does not
  // look at its cancellation (one inside a bridge call that the application does not answer).
  Mutex mutex;
  CondVar ended;
  bool done = false;
  std::thread stopper([&] {
    MutexLock lock(mutex);
    if (!ended.wait_for(lock, *grace, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return done; })) {
      parts_->unary.stop_calls();
    }
  });
  parts_->server->Shutdown(std::chrono::system_clock::now() + *grace + kStopBackstop);
  {
    MutexLock lock(mutex);
    done = true;
  }
  ended.notify_all();
  stopper.join();
}

void JabGrpcServer::mark_not_serving() {
  // Watchers of the health service learn NOT_SERVING before the connection goes.
  if (grpc::HealthCheckServiceInterface* health = parts_->server->GetHealthCheckService()) health->Shutdown();
}

}  // namespace corvane
