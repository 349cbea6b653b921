#include "server/unary_call.h"

#include <array>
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

#define CORVANE_UNARY_ROUTE(Method, Request, Response)                  \
  UnaryRoute{"/jab.JabService/" #Method, #Method,                       \
             &invoke_method<jab::Request, jab::Response, &JabServiceInterface::Method>},

constexpr std::array kRoutes = {CORVANE_JAB_UNARY_METHODS(CORVANE_UNARY_ROUTE)};

#undef CORVANE_UNARY_ROUTE

class UnaryCallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  UnaryCallReactor(const UnaryRoute* route, JabServiceInterface& service, BlockingExecutor& executor,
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
    if (std::optional<grpc::Status> refused = admit_request(ok, request_)) {
      Finish(*refused);
      return;
    }
    if (auto submitted = executor_.submit([this] { run(); }); !submitted) Finish(too_busy_status(submitted.error()));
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
    std::string response_bytes;
    const grpc::Status status = route_->invoke(service_, request_, &response_bytes);
    if (!status.ok()) {
      Finish(bounded_status(status));
      return;
    }
    grpc::Slice slice(response_bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  const UnaryRoute* const route_;
  JabServiceInterface& service_;
  BlockingExecutor& executor_;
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

grpc::ServerGenericBidiReactor* start_unary_call(const UnaryRoute* route, JabServiceInterface& service,
                                                 BlockingExecutor& executor, std::optional<grpc::Status> refusal,
                                                 std::chrono::system_clock::time_point deadline) {
  return new UnaryCallReactor(route, service, executor, std::move(refusal), deadline);
}

}  // namespace corvane
