#include "server/unary_call.h"

#include <array>
#include <atomic>
#include <string>

#include "server/call_cancellation.h"
#include "server/request_reading.h"
#include "server/status_message.h"
#include "server/status_texts.h"

namespace corvane {

using Invoke = grpc::Status (*)(JabServiceInterface& service, grpc::ByteBuffer& request, std::string* response);

struct UnaryRoute {
  std::string_view path;
  std::string_view name;
  Invoke invoke;
};

namespace {

template <class Request, class Response, grpc::Status (JabServiceInterface::*Method)(const Request&, Response*)>
grpc::Status invoke_method(JabServiceInterface& service, grpc::ByteBuffer& request_bytes, std::string* response_bytes) {
  Request request;
  if (std::optional<grpc::Status> refused = read_request(request_bytes, request)) return *refused;
  Response response;
  grpc::Status status = (service.*Method)(request, &response);
  if (status.ok()) response.SerializeToString(response_bytes);
  return status;
}

#define CORVANE_UNARY_ROUTE(Method, Request, Response) \
  UnaryRoute{"/jab.JabService/" #Method, #Method,      \
             &invoke_method<jab::Request, jab::Response, &JabServiceInterface::Method>},

constexpr std::array kRoutes = {CORVANE_JAB_UNARY_METHODS(CORVANE_UNARY_ROUTE)};

#undef CORVANE_UNARY_ROUTE

class UnaryCallReactor final : public grpc::ServerGenericBidiReactor, public StoppableCall {
 public:
  UnaryCallReactor(const UnaryRoute* route, JabServiceInterface& service, BlockingExecutor& executor, UnaryCalls& calls,
                   std::optional<grpc::Status> refusal, std::chrono::system_clock::time_point deadline)
      : route_(route), service_(service), executor_(executor), calls_(calls) {
    calls_.enter(this);
    if (deadline != std::chrono::system_clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - std::chrono::system_clock::now());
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
    if (std::optional<grpc::Status> refused = admit_request(ok, request_)) {
      Finish(*refused);
      return;
    }
    if (auto submitted = executor_.submit([this] { run(); }); !submitted) Finish(too_busy_status(submitted.error()));
  }

  // The client cancelled, went away, or the deadline passed: a method waiting for the call ends.
  void OnCancel() override { cancellation_.cancel(); }

  void OnDone() override {
    calls_.leave(this);
    delete this;
  }

  void stop_for_shutdown() override {
    stopped_.store(true, std::memory_order_release);
    cancellation_.cancel();
  }

 private:
  void run() {
    if (cancellation_.cancelled()) {
      Finish(stopped_status(grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled)));
      return;
    }
    const CallCancellation::CurrentScope current(cancellation_);
    std::string response_bytes;
    const grpc::Status status = route_->invoke(service_, request_, &response_bytes);
    if (!status.ok()) {
      Finish(bounded_status(stopped_status(status)));
      return;
    }
    grpc::Slice slice(response_bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  // A call the stopping server cancelled ends as the server's: UNAVAILABLE, which clients retry.
  grpc::Status stopped_status(const grpc::Status& status) const {
    if (status.error_code() != grpc::StatusCode::CANCELLED || !stopped_.load(std::memory_order_acquire)) {
      return status;
    }
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
  }

  const UnaryRoute* const route_;
  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  UnaryCalls& calls_;
  std::atomic<bool> stopped_{false};
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  CallCancellation cancellation_;
};

}  // namespace

const UnaryRoute* find_unary_route(std::string_view path) {
  for (const UnaryRoute& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

std::vector<std::string_view> unary_method_names() {
  std::vector<std::string_view> names;
  for (const UnaryRoute& route : kRoutes) names.push_back(route.name);
  return names;
}

void UnaryCalls::enter(StoppableCall* call) {
  bool stop = false;
  {
    MutexLock lock(mutex_);
    calls_.push_back(call);
    stop = stopping_;
  }
  if (stop) call->stop_for_shutdown();
}

void UnaryCalls::leave(StoppableCall* call) {
  MutexLock lock(mutex_);
  std::erase(calls_, call);
}

void UnaryCalls::stop_all() {
  // Under the lock, so that no call leaves (and is deleted) while it is stopped; stopping takes
  // only the call's own cancellation and the waker's lock, never this one.
  MutexLock lock(mutex_);
  stopping_ = true;
  for (StoppableCall* call : calls_) call->stop_for_shutdown();
}

grpc::ServerGenericBidiReactor* start_unary_call(const UnaryRoute* route, JabServiceInterface& service,
                                                 BlockingExecutor& executor, UnaryCalls& calls,
                                                 std::optional<grpc::Status> refusal,
                                                 std::chrono::system_clock::time_point deadline) {
  return new UnaryCallReactor(route, service, executor, calls, std::move(refusal), deadline);
}

}  // namespace corvane
