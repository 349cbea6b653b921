#include "server/grpc_server.h"

#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/impl/server_builder_option.h>
#include <grpcpp/impl/server_initializer.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/server_interceptor.h>
#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "server/blocking_executor.h"
#include "server/call_cancellation.h"
#include "server/request_decoder.h"
#include "server/status_texts.h"

namespace corvane {
namespace {

// Only a guard against memory exhaustion: the service's own limit is kMaxRequestMessageBytes.
constexpr int kLibraryReceiveLimitBytes = 64 * 1024 * 1024;

using Invoke = grpc::Status (*)(JabServiceInterface& service, std::span<const std::uint8_t> request,
                                std::string* response);

struct MethodRoute {
  std::string_view path;
  Invoke invoke;
};

template <class Request, class Response,
          grpc::Status (JabServiceInterface::*Method)(const Request&, Response*)>
grpc::Status invoke_method(JabServiceInterface& service, std::span<const std::uint8_t> request_bytes,
                           std::string* response_bytes) {
  Request request;
  if (auto decoded = decode_message(request_bytes, request); !decoded) {
    return grpc::Status(grpc::StatusCode::INTERNAL, display(decoded.error()));
  }
  Response response;
  grpc::Status status = (service.*Method)(request, &response);
  if (status.ok()) response.SerializeToString(response_bytes);
  return status;
}

#define CORVANE_ROUTE(Method, Request, Response) \
  MethodRoute { "/jab.JabService/" #Method, &invoke_method<jab::Request, jab::Response, &JabServiceInterface::Method> }

constexpr std::array kRoutes = {
    CORVANE_ROUTE(ListJavaWindows, Empty, ListJavaWindowsResponse),
    CORVANE_ROUTE(SelectWindow, WindowInfo, Empty),
    CORVANE_ROUTE(GetSelectedWindowHwnd, Empty, GetSelectedWindowHwndResponse),
    CORVANE_ROUTE(RefreshTree, Empty, Empty),
    CORVANE_ROUTE(GetVersionInfo, Empty, VersionInfo),
    CORVANE_ROUTE(WaitFor, Locator, Empty),
    CORVANE_ROUTE(Race, RaceRequest, RaceResponse),
    CORVANE_ROUTE(GetInfo, Locator, ElementInfo),
    CORVANE_ROUTE(GetInfoFromAll, Locator, GetInfoFromAllResponse),
    CORVANE_ROUTE(GetText, Locator, GetTextResponse),
    CORVANE_ROUTE(GetActions, Locator, GetActionsResponse),
    CORVANE_ROUTE(DoAction, DoActionRequest, Empty),
    CORVANE_ROUTE(SetText, SetTextRequest, Empty),
    CORVANE_ROUTE(Focus, Locator, Empty),
    CORVANE_ROUTE(Select, SelectRequest, Empty),
    CORVANE_ROUTE(ClearSelection, Locator, Empty),
    CORVANE_ROUTE(GetSelection, Locator, GetInfoFromAllResponse),
    CORVANE_ROUTE(GetValue, Locator, ValueResponse),
    CORVANE_ROUTE(GetTable, TableRequest, TableResponse),
    CORVANE_ROUTE(WaitForWindow, WindowLocator, WindowInfo),
    CORVANE_ROUTE(CloseWindow, WindowInfo, Empty),
    CORVANE_ROUTE(PressKeys, KeysRequest, Empty),
    CORVANE_ROUTE(Screenshot, ScreenshotRequest, ScreenshotResponse),
    CORVANE_ROUTE(Explain, Locator, ExplainResponse),
    CORVANE_ROUTE(SuggestSelectors, SuggestRequest, SuggestResponse),
    CORVANE_ROUTE(Click, ClickRequest, Empty),
    CORVANE_ROUTE(WaitForGone, Locator, Empty),
    CORVANE_ROUTE(WaitForWindowGone, WindowLocator, Empty),
};

#undef CORVANE_ROUTE

const MethodRoute* find_route(std::string_view path) {
  for (const MethodRoute& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

// One call: read one message, run the method on the executor, answer. Deletes itself when gRPC is
// done with the call.
class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(const MethodRoute* route, JabServiceInterface& service, BlockingExecutor& executor,
              std::optional<grpc::Status> refusal, std::chrono::system_clock::time_point deadline)
      : route_(route), service_(service), executor_(executor) {
    if (deadline != std::chrono::system_clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          deadline - std::chrono::system_clock::now());
      cancellation_.set_deadline(std::chrono::steady_clock::now() + left);
    }
    if (refusal) {
      Finish(*refusal);
      return;
    }
    if (route_ == nullptr) {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, kMissingRequestMessage));
      return;
    }
    const std::size_t length = request_.Length();
    if (length > kMaxRequestMessageBytes) {
      Finish(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                          "Error, decoded message length too large: found " + std::to_string(length) +
                              " bytes, the limit is: " + std::to_string(kMaxRequestMessageBytes) + " bytes"));
      return;
    }
    if (auto submitted = executor_.submit([this] { run(); }); !submitted) {
      Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          "The server is too busy to take the call: " + submitted.error() + "; try again later."));
    }
  }

  // The client cancelled, went away, or the deadline passed: a method waiting for the call ends.
  void OnCancel() override { cancellation_.cancel(); }

  void OnDone() override { delete this; }

 private:
  void run() {
    if (cancellation_.cancelled()) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled));
      return;
    }
    const CallCancellation::CurrentScope current(cancellation_);
    std::string request_bytes;
    std::vector<grpc::Slice> slices;
    if (!request_.Dump(&slices).ok()) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, kMissingRequestMessage));
      return;
    }
    request_bytes.reserve(request_.Length());
    for (const grpc::Slice& slice : slices) {
      request_bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
    request_.Clear();
    std::string response_bytes;
    const grpc::Status status = route_->invoke(
        service_,
        std::span(reinterpret_cast<const std::uint8_t*>(request_bytes.data()), request_bytes.size()),
        &response_bytes);
    if (!status.ok()) {
      Finish(grpc::Status(status.error_code(), bounded_status_message(status.error_message()),
                          status.error_details()));
      return;
    }
    grpc::Slice slice(response_bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  const MethodRoute* const route_;
  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  CallCancellation cancellation_;
};

// The one server-streaming route: jab.JabService/Watch.
constexpr std::string_view kWatchPath = "/jab.JabService/Watch";

// The status texts of a Watch stream that the server ends.
constexpr const char* kServerStopping = "The server is shutting down";

// One Watch stream. The call's executor thread only decodes the request and asks the service for
// the feed; after that the stream holds no thread: the feed's `ready` (called by the service when
// there is something new) and each completed write pump the next event out, one write at a time,
// taking the feed's coalesced changes only when the previous ones are all written, so a slow reader
// leaves the changes in the feed (bounded) rather than in a queue here. Owned by itself (self_)
// until gRPC is done with the call; the feed's `ready` holds it only weakly.
class WatchReactor final : public grpc::ServerGenericBidiReactor {
 public:
  static std::shared_ptr<WatchReactor> create(JabServiceInterface& service, BlockingExecutor& executor,
                                              std::optional<grpc::Status> refusal) {
    std::shared_ptr<WatchReactor> reactor(new WatchReactor(service, executor));
    reactor->self_ = reactor;
    if (refusal) {
      reactor->finish(*refusal);
    } else {
      reactor->StartRead(&reactor->request_);
    }
    return reactor;
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
      return;
    }
    const std::size_t length = request_.Length();
    if (length > kMaxRequestMessageBytes) {
      finish(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                          "Error, decoded message length too large: found " + std::to_string(length) +
                              " bytes, the limit is: " + std::to_string(kMaxRequestMessageBytes) + " bytes"));
      return;
    }
    if (auto submitted = executor_.submit([this] { start(); }); !submitted) {
      finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          "The server is too busy to take the call: " + submitted.error() + "; try again later."));
    }
  }

  void OnWriteDone(bool ok) override {
    {
      MutexLock lock(mutex_);
      writing_ = false;
      if (!ok) cancelled_ = true;
    }
    pump();
  }

  // The client cancelled, went away, or its deadline passed.
  void OnCancel() override {
    {
      MutexLock lock(mutex_);
      cancelled_ = true;
    }
    stop_feed();
    pump();
  }

  void OnDone() override {
    stop_feed();
    self_.reset();  // may destroy this
  }

  // Ends the stream with UNAVAILABLE kServerStopping (the server shuts down).
  void end_for_shutdown() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    stop_feed();
    pump();
  }

 private:
  WatchReactor(JabServiceInterface& service, BlockingExecutor& executor) : service_(service), executor_(executor) {}

  // On the executor: decode, then ask for the feed.
  void start() {
    jab::WatchRequest request;
    {
      std::vector<grpc::Slice> slices;
      if (!request_.Dump(&slices).ok()) {
        finish(grpc::Status(grpc::StatusCode::INTERNAL, "Missing request message."));
        return;
      }
      std::string bytes;
      bytes.reserve(request_.Length());
      for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
      request_.Clear();
      if (auto decoded = decode_message(
              std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), request);
          !decoded) {
        finish(grpc::Status(grpc::StatusCode::INTERNAL, display(decoded.error())));
        return;
      }
    }
    bool skip = false;
    {
      MutexLock lock(mutex_);
      skip = cancelled_ || stopping_;  // pump() finishes
    }
    std::shared_ptr<WatchFeed> feed;
    if (!skip) {
      std::weak_ptr<WatchReactor> weak = self_;
      auto watched = service_.Watch(request, [weak] {
        if (auto reactor = weak.lock()) reactor->pump();
      });
      if (!watched) {
        finish(watched.error());
        return;
      }
      feed = std::move(*watched);
    }
    bool ended = false;
    {
      MutexLock lock(mutex_);
      feed_ = feed;
      started_ = true;
      ended = cancelled_ || stopping_;
    }
    // A cancellation that came meanwhile found no feed to stop.
    if (ended && feed) feed->stop();
    pump();
  }

  // Writes the next event, or ends the stream, unless a write is under way.
  void pump() {
    MutexLock lock(mutex_);
    if (finishing_ || writing_ || !started_) return;
    if (cancelled_ || stopping_) {
      finishing_ = true;
      const bool stopping = stopping_ && !cancelled_;
      lock.unlock();
      Finish(stopping ? grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerStopping)
                      : grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled));
      return;
    }
    if (queue_.empty() && !end_ && feed_) {
      WatchFeed::Step step = feed_->take();
      for (jab::WatchEvent& event : step.events) queue_.push_back(std::move(event));
      end_ = std::move(step.end);
    }
    if (!queue_.empty()) {
      const std::string bytes = queue_.front().SerializeAsString();
      queue_.pop_front();
      grpc::Slice slice(bytes);
      response_ = grpc::ByteBuffer(&slice, 1);
      writing_ = true;
      lock.unlock();
      StartWrite(&response_);
      return;
    }
    if (end_) {
      finishing_ = true;
      const grpc::Status status = *end_;
      lock.unlock();
      Finish(grpc::Status(status.error_code(), bounded_status_message(status.error_message())));
    }
  }

  void finish(const grpc::Status& status) {
    {
      MutexLock lock(mutex_);
      if (finishing_) return;
      finishing_ = true;
    }
    Finish(grpc::Status(status.error_code(), bounded_status_message(status.error_message())));
  }

  void stop_feed() {
    std::shared_ptr<WatchFeed> feed;
    {
      MutexLock lock(mutex_);
      feed = feed_;
    }
    if (feed) feed->stop();
  }

  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  std::shared_ptr<WatchReactor> self_;
  grpc::ByteBuffer request_;
  Mutex mutex_;
  std::shared_ptr<WatchFeed> feed_ ABSL_GUARDED_BY(mutex_);
  std::deque<jab::WatchEvent> queue_ ABSL_GUARDED_BY(mutex_);  // taken from the feed, not yet written
  std::optional<grpc::Status> end_ ABSL_GUARDED_BY(mutex_);
  // The write under way: filled under mutex_ while no write is (writing_), then read by gRPC
  // alone until OnWriteDone.
  grpc::ByteBuffer response_;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;  // the feed was asked for (or the call ended before)
  bool writing_ ABSL_GUARDED_BY(mutex_) = false;
  bool finishing_ ABSL_GUARDED_BY(mutex_) = false;
  bool cancelled_ ABSL_GUARDED_BY(mutex_) = false;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
};

// The name under which reflection lists the service and health reports it.
constexpr const char* kServiceName = "jab.JabService";

// gRPC's reflection service answers from the generated descriptor pool, which holds jab.proto
// because the routes use its messages; but it lists only the services registered with the server
// by name, and jab.JabService is served through the generic service. This plugin wraps the
// library's reflection plugin and adds the name to the server's service list, which is the list
// the reflection service reads.
class ReflectionPlugin final : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "corvane_reflection"; }
  void UpdateServerBuilder(grpc::ServerBuilder* builder) override { reflection_.UpdateServerBuilder(builder); }
  void InitServer(grpc::ServerInitializer* initializer) override {
    reflection_.InitServer(initializer);
    // The list belongs to the server, which is not const; the initializer only hands it out as const.
    auto* services = const_cast<std::vector<std::string>*>(initializer->GetServiceList());
    if (std::find(services->begin(), services->end(), kServiceName) == services->end()) {
      services->push_back(kServiceName);
    }
  }
  void Finish(grpc::ServerInitializer* initializer) override { reflection_.Finish(initializer); }
  void ChangeArguments(const std::string& name, void* value) override { reflection_.ChangeArguments(name, value); }
  void UpdateChannelArguments(grpc::ChannelArguments* arguments) override {
    reflection_.UpdateChannelArguments(arguments);
  }
  bool has_sync_methods() const override { return reflection_.has_sync_methods(); }
  bool has_async_methods() const override { return reflection_.has_async_methods(); }

 private:
  grpc::reflection::ProtoServerReflectionPlugin reflection_;
};

class ReflectionOption final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<ReflectionPlugin>());
  }
};

platform::SocketAddressBytes to_bytes(const SocketAddress& address) {
  platform::SocketAddressBytes bytes;
  bytes.family = address.family == SocketAddress::Family::IPv4 ? platform::SocketAddressBytes::Family::IPv4
                                                                : platform::SocketAddressBytes::Family::IPv6;
  bytes.octets = address.octets;
  bytes.port = address.port;
  bytes.scope_id = address.scope_id;
  return bytes;
}

class RoutingService final : public grpc::CallbackGenericService {
 public:
  RoutingService(JabServiceInterface& service, BlockingExecutor& executor)
      : service_(service), executor_(executor) {}

  // Serves only peers of the server's own user. `listening` is the server's loopback address;
  // `bound_port` is where gRPC writes the port it bound, which it does before it starts serving.
  // Called before the server is built.
  void serve_only_own_user(const SocketAddress& listening, const int* bound_port) {
    own_user_endpoint_ = to_bytes(listening);
    bound_port_ = bound_port;
  }

  // The refusal for a call from `peer_text`, when the server serves only its own user.
  std::optional<grpc::Status> refusal(const std::string& peer_text) const {
    if (!own_user_endpoint_) return std::nullopt;
    platform::SocketAddressBytes server = *own_user_endpoint_;
    server.port = static_cast<std::uint16_t>(*bound_port_);
    const auto peer = parse_grpc_peer(peer_text);
    const platform::PeerUser user =
        peer ? platform::loopback_peer_user(to_bytes(*peer), server) : platform::PeerUser::Unknown;
    switch (user) {
      case platform::PeerUser::Same:
        return std::nullopt;
      case platform::PeerUser::Other:
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kOtherUserRefused);
      case platform::PeerUser::Unknown:
        break;
    }
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, kUnknownUserRefused);
  }

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    if (context->method() == kWatchPath) {
      std::optional<grpc::Status> refused = refusal(context->peer());
      MutexLock lock(watches_mutex_);
      if (!refused && stopping_) refused = grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerStopping);
      std::erase_if(watches_, [](const std::weak_ptr<WatchReactor>& watch) { return watch.expired(); });
      std::shared_ptr<WatchReactor> watch = WatchReactor::create(service_, executor_, std::move(refused));
      watches_.push_back(watch);
      return watch.get();
    }
    return new CallReactor(find_route(context->method()), service_, executor_, refusal(context->peer()),
                           context->deadline());
  }

  // Ends every open Watch stream (UNAVAILABLE) and refuses new ones: a stream never ends by
  // itself, and the server's shutdown waits for every call.
  void end_watches() {
    std::vector<std::shared_ptr<WatchReactor>> open;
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
  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  std::optional<platform::SocketAddressBytes> own_user_endpoint_;
  const int* bound_port_ = nullptr;
  Mutex watches_mutex_;
  std::vector<std::weak_ptr<WatchReactor>> watches_ ABSL_GUARDED_BY(watches_mutex_);
  bool stopping_ ABSL_GUARDED_BY(watches_mutex_) = false;
};

// The same-user rule for the services registered beside the generic one (health, reflection):
// their calls never reach RoutingService::CreateReactor, so each is refused as soon as its
// headers have come, before its handler reads a request, with the same status and text. The
// generic service's paths are refused by the routing itself and pass through here untouched.
class PeerUserInterceptor final : public grpc::experimental::Interceptor {
 public:
  PeerUserInterceptor(const RoutingService& routing, grpc::experimental::ServerRpcInfo* info)
      : routing_(routing), info_(info) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(
            grpc::experimental::InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      grpc::ServerContextBase* context = info_->server_context();
      if (const std::optional<grpc::Status> refused = routing_.refusal(context->peer())) {
        grpc_call_cancel_with_status(context->c_call(), static_cast<grpc_status_code>(refused->error_code()),
                                     refused->error_message().c_str(), nullptr);
      }
    }
    methods->Proceed();
  }

 private:
  const RoutingService& routing_;
  grpc::experimental::ServerRpcInfo* const info_;
};

class PeerUserInterceptorFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit PeerUserInterceptorFactory(const RoutingService& routing) : routing_(routing) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    const char* method = info->method();
    if (method != nullptr && std::string_view(method).starts_with("/jab.JabService/")) return nullptr;
    return new PeerUserInterceptor(routing_, info);
  }

 private:
  const RoutingService& routing_;
};

std::expected<void, TransportError> probe_bind(const SocketAddress& address) {
  if (auto error = platform::probe_bind(to_bytes(address))) {
    return std::unexpected(TransportError{error->code, std::move(error->text)});
  }
  return {};
}

void discard_log_line(gpr_log_func_args*) {}

std::size_t wire_bytes(unsigned char byte) { return byte >= 0x20 && byte <= 0x7e && byte != '%' ? 1 : 3; }

}  // namespace

std::string bounded_status_message(std::string message) {
  std::size_t total = 0;
  for (const char c : message) total += wire_bytes(static_cast<unsigned char>(c));
  if (total <= kMaxStatusMessageWireBytes) return message;
  static constexpr std::string_view kEllipsis = "\u2026";
  const std::size_t room = kMaxStatusMessageWireBytes - 3 * kEllipsis.size();
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < message.size() && used + wire_bytes(static_cast<unsigned char>(message[end])) <= room) {
    used += wire_bytes(static_cast<unsigned char>(message[end]));
    ++end;
  }
  // Back to the start of a UTF-8 sequence, so that no character is cut in half.
  while (end > 0 && end < message.size() && (static_cast<unsigned char>(message[end]) & 0xc0) == 0x80) --end;
  message.resize(end);
  message += kEllipsis;
  return message;
}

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
        routing(service, executor) {}
  BlockingExecutor executor;
  RoutingService routing;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

JabGrpcServer::JabGrpcServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

JabGrpcServer::~JabGrpcServer() {
  if (parts_->server) {
    mark_not_serving();
    parts_->routing.end_watches();
    parts_->server->Shutdown();
    parts_->server->Wait();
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
  builder.RegisterCallbackGenericService(&parts->routing);
  builder.SetOption(std::make_unique<ReflectionOption>());
  builder.SetMaxReceiveMessageSize(kLibraryReceiveLimitBytes);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  if (is_loopback(address) && !options.allow_other_users) {
    parts->routing.serve_only_own_user(address, &parts->port);
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
    interceptors.push_back(std::make_unique<PeerUserInterceptorFactory>(parts->routing));
    builder.experimental().SetInterceptorCreators(std::move(interceptors));
  }
  parts->server = builder.BuildAndStart();
  if (!parts->server || parts->port == 0) {
    parts->server.reset();
    // Another process may have taken the address since the probe; ask the system again.
    if (auto probed = probe_bind(address); !probed) return std::unexpected(probed.error());
    return std::unexpected(TransportError{});
  }
  if (grpc::HealthCheckServiceInterface* health = parts->server->GetHealthCheckService()) {
    health->SetServingStatus(kServiceName, true);
  }
  return std::unique_ptr<JabGrpcServer>(new JabGrpcServer(std::move(parts)));
}

int JabGrpcServer::port() const { return parts_->port; }

std::size_t JabGrpcServer::running_calls() const { return parts_->executor.running_count(); }

void JabGrpcServer::wait() { parts_->server->Wait(); }

void JabGrpcServer::shutdown() {
  mark_not_serving();
  parts_->routing.end_watches();
  parts_->server->Shutdown();
}

void JabGrpcServer::mark_not_serving() {
  // Watchers of the health service learn NOT_SERVING before the connection goes.
  if (grpc::HealthCheckServiceInterface* health = parts_->server->GetHealthCheckService()) health->Shutdown();
}

}  // namespace corvane
