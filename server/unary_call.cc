#include "server/unary_call.h"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "server/call_cancellation.h"
#include "server/request_reading.h"
#include "server/status_message.h"
#include "server/status_texts.h"

namespace corvane {

// Where a method may run (unary_call.h): never on a drain thread, always (it only reads the
// snapshot), or when its Locator asks for no wait.
enum class AtOnce { Never, Always, WhenNoWait };

constexpr AtOnce at_once_rule(std::string_view method) {
  if (method == "GetInfo") return AtOnce::WhenNoWait;
  if (method == "GetInfoFromAll") return AtOnce::Always;
  return AtOnce::Never;
}

// A decoded request, ready to run its method.
class MethodRun {
 public:
  virtual ~MethodRun() = default;
  // Its method may block, by the route's rule.
  virtual bool may_block(AtOnce rule) const = 0;
  virtual grpc::Status run(JabServiceInterface& service, std::string* response_bytes) = 0;
};

using Decode = std::expected<std::unique_ptr<MethodRun>, grpc::Status> (*)(grpc::ByteBuffer& request_bytes);

struct UnaryRoute {
  std::string_view path;
  std::string_view name;
  Decode decode;
  AtOnce at_once;
};

namespace {

// A Locator that neither waits for its element nor rebuilds the snapshot when it is missing.
template <class Request>
bool asks_no_wait(const Request&) {
  return false;
}
template <>
bool asks_no_wait(const jab::Locator& locator) {
  return locator.has_timeout_ms() && locator.timeout_ms() == 0 && !locator.refresh_before_fail();
}

template <class Request, class Response, grpc::Status (JabServiceInterface::*Method)(const Request&, Response*)>
class MethodRunOf final : public MethodRun {
 public:
  bool may_block(AtOnce rule) const override {
    switch (rule) {
      case AtOnce::Never:
        return true;
      case AtOnce::Always:
        return false;
      case AtOnce::WhenNoWait:
        return !asks_no_wait(request);
    }
    return true;
  }
  grpc::Status run(JabServiceInterface& service, std::string* response_bytes) override {
    Response response;
    grpc::Status status = (service.*Method)(request, &response);
    if (status.ok()) response.SerializeToString(response_bytes);
    return status;
  }
  Request request;
};

template <class Request, class Response, grpc::Status (JabServiceInterface::*Method)(const Request&, Response*)>
std::expected<std::unique_ptr<MethodRun>, grpc::Status> decode_method(grpc::ByteBuffer& request_bytes) {
  auto decoded = std::make_unique<MethodRunOf<Request, Response, Method>>();
  if (std::optional<grpc::Status> refused = read_request(request_bytes, decoded->request)) {
    return std::unexpected(*refused);
  }
  return decoded;
}

#define CORVANE_UNARY_ROUTE(Method, Request, Response) \
  UnaryRoute{"/jab.JabService/" #Method, #Method,      \
             &decode_method<jab::Request, jab::Response, &JabServiceInterface::Method>, at_once_rule(#Method)},

constexpr std::array kRoutes = {CORVANE_JAB_UNARY_METHODS(CORVANE_UNARY_ROUTE)};

#undef CORVANE_UNARY_ROUTE

// How many calls each queue has asked for ahead of their arrival.
constexpr int kCallsAskedPerQueue = 32;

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

// One unary call, from the moment it is asked for until gRPC is done with it. Every operation of
// the call is issued, and every completion reaped, by the one thread that drains its queue; a body
// that runs on the executor leaves its answer in the call and wakes that thread with an alarm on
// the queue. The call is deleted by whichever of the two lets go of it last (refs_), so that
// nothing the executor touched outlives it.
class UnaryCallService::Call final : public StoppableCall {
 public:
  Call(UnaryCallService& owner, grpc::ServerCompletionQueue* queue) : owner_(owner), queue_(queue) {
    context_.AsyncNotifyWhenDone(&done_tag_);
    owner_.generic_.RequestCall(&context_, &stream_, queue_, queue_, &step_tag_);
  }

  static void reaped(void* tag, bool ok) {
    Tag* reaped_tag = static_cast<Tag*>(tag);
    switch (reaped_tag->kind) {
      case Tag::Kind::Step:
        reaped_tag->call->proceed(ok);
        return;
      case Tag::Kind::Done:
        reaped_tag->call->on_done();
        return;
      case Tag::Kind::Answered:
        // Set after the executor's answer, which this makes visible here.
        if (reaped_tag->call->answered_.load(std::memory_order_acquire)) reaped_tag->call->send_answer();
        return;
    }
  }

  void stop_for_shutdown() override {
    stopped_.store(true, std::memory_order_release);
    cancellation_.cancel();
  }

 private:
  struct Tag {
    enum class Kind { Step, Done, Answered };
    Call* call;
    Kind kind;
  };
  enum class Step { Asked, Reading, Finishing };

  void proceed(bool ok) {
    switch (step_) {
      case Step::Asked:
        if (!ok) {
          // The server is shutting down and the call never started: no done tag comes for it.
          delete this;
          return;
        }
        new Call(owner_, queue_);
        begin();
        return;
      case Step::Reading:
        if (std::optional<grpc::Status> refused = admit_request(ok, request_)) {
          finish(*refused);
          return;
        }
        dispatch();
        return;
      case Step::Finishing:
        finished_ = true;
        if (done_seen_) let_go();
        return;
    }
  }

  // The client cancelled, went away, or the deadline passed (a method waiting for the call ends),
  // or the call ended.
  void on_done() {
    done_seen_ = true;
    if (context_.IsCancelled()) cancellation_.cancel();
    if (finished_) let_go();
  }

  void begin() {
    owner_.calls_.enter(this);
    entered_ = true;
    const auto deadline = context_.deadline();
    if (deadline != std::chrono::system_clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - std::chrono::system_clock::now());
      cancellation_.set_deadline(std::chrono::steady_clock::now() + left);
    }
    if (std::optional<grpc::Status> refused = owner_.caller_check_.refusal(context_.peer())) {
      finish(*refused);
      return;
    }
    route_ = find_unary_route(context_.method());
    if (route_ == nullptr) {
      finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    step_ = Step::Reading;
    stream_.Read(&request_, &step_tag_);
  }

  void dispatch() {
    if (route_->at_once != AtOnce::Never && request_.Length() <= kMaxAtOnceRequestBytes && !cancellation_.cancelled()) {
      auto decoded = route_->decode(request_);
      if (!decoded) {
        finish(bounded_status(decoded.error()));
        return;
      }
      if (!(*decoded)->may_block(route_->at_once) && owner_.service_.reads_at_once()) {
        owner_.running_at_once_.fetch_add(1, std::memory_order_relaxed);
        answer_ = run(std::move(*decoded));
        owner_.running_at_once_.fetch_sub(1, std::memory_order_relaxed);
        send_answer();
        return;
      }
      hop(std::move(*decoded));
      return;
    }
    hop(nullptr);
  }

  void hop(std::unique_ptr<MethodRun> decoded) {
    answered_alarm_.emplace();
    refs_.fetch_add(1, std::memory_order_relaxed);
    owner_.body_started();
    auto submitted = owner_.executor_.submit([this, decoded = std::move(decoded)]() mutable {
      answer_ = run(std::move(decoded));
      answered_.store(true, std::memory_order_release);
      // What the body left in the call is handed to the drain thread by the alarm; the executor
      // lets go of the call only after setting it. An alarm already due fires at once (one set
      // for now waits for the library's next millisecond tick).
      answered_alarm_->Set(queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), &answered_tag_);
      UnaryCallService& owner = owner_;
      let_go();
      owner.body_ended();
    });
    if (!submitted) {
      refs_.fetch_sub(1, std::memory_order_relaxed);
      owner_.body_ended();
      finish(too_busy_status(submitted.error()));
    }
  }

  // The answer of the method for the request (`decoded` when it has been decoded already).
  struct Answer {
    grpc::Status status;
    std::string response_bytes;
  };
  Answer run(std::unique_ptr<MethodRun> decoded) {
    if (cancellation_.cancelled()) {
      return {stopped_status(grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled)), {}};
    }
    const CallCancellation::CurrentScope current(cancellation_);
    if (decoded == nullptr) {
      auto read = route_->decode(request_);
      if (!read) return {bounded_status(stopped_status(read.error())), {}};
      decoded = std::move(*read);
    }
    Answer answer;
    answer.status = decoded->run(owner_.service_, &answer.response_bytes);
    if (!answer.status.ok()) answer.status = bounded_status(stopped_status(answer.status));
    return answer;
  }

  void send_answer() {
    if (!answer_.status.ok()) {
      finish(answer_.status);
      return;
    }
    grpc::Slice slice(answer_.response_bytes);
    response_ = grpc::ByteBuffer(&slice, 1);
    step_ = Step::Finishing;
    stream_.WriteAndFinish(response_, grpc::WriteOptions(), grpc::Status::OK, &step_tag_);
  }

  void finish(const grpc::Status& status) {
    step_ = Step::Finishing;
    stream_.Finish(status, &step_tag_);
  }

  void let_go() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (entered_) owner_.calls_.leave(this);
    delete this;
  }

  // A call the stopping server cancelled ends as the server's: UNAVAILABLE, which clients retry.
  grpc::Status stopped_status(const grpc::Status& status) const {
    if (status.error_code() != grpc::StatusCode::CANCELLED || !stopped_.load(std::memory_order_acquire)) {
      return status;
    }
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, kServerShuttingDown);
  }

  UnaryCallService& owner_;
  grpc::ServerCompletionQueue* const queue_;
  Tag step_tag_{this, Tag::Kind::Step};
  Tag done_tag_{this, Tag::Kind::Done};
  Tag answered_tag_{this, Tag::Kind::Answered};
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_{&context_};
  // The drain thread's, except that the executor reads route_ and request_ and writes answer_
  // between the hop and the alarm (the executor's queue and the alarm order those).
  Step step_ = Step::Asked;
  const UnaryRoute* route_ = nullptr;
  grpc::ByteBuffer request_;
  Answer answer_;
  grpc::ByteBuffer response_;
  std::optional<grpc::Alarm> answered_alarm_;
  bool entered_ = false;
  bool finished_ = false;
  bool done_seen_ = false;
  // The drain thread's hold until gRPC is done with the call, and the executor's while it runs.
  std::atomic<int> refs_{1};
  std::atomic<bool> answered_{false};
  std::atomic<bool> stopped_{false};
  CallCancellation cancellation_;
};

UnaryCallService::UnaryCallService(JabServiceInterface& service, BlockingExecutor& executor,
                                   const CallerCheck& caller_check, std::size_t queue_count)
    : service_(service),
      executor_(executor),
      caller_check_(caller_check),
      queue_count_(std::max<std::size_t>(1, queue_count)) {}

UnaryCallService::~UnaryCallService() { join(); }

void UnaryCallService::add_to(grpc::ServerBuilder& builder) {
  builder.RegisterAsyncGenericService(&generic_);
  for (std::size_t i = 0; i < queue_count_; ++i) queues_.push_back(builder.AddCompletionQueue());
}

void UnaryCallService::start() {
  for (const auto& queue : queues_) {
    for (int i = 0; i < kCallsAskedPerQueue; ++i) new Call(*this, queue.get());
    drains_.emplace_back([queue = queue.get()] {
      void* tag = nullptr;
      bool ok = false;
      while (queue->Next(&tag, &ok)) Call::reaped(tag, ok);
    });
  }
}

void UnaryCallService::body_started() {
  MutexLock lock(bodies_mutex_);
  ++bodies_;
}

void UnaryCallService::body_ended() {
  // Notified under the lock: join() may destroy the service as soon as it sees none left.
  MutexLock lock(bodies_mutex_);
  if (--bodies_ == 0) bodies_done_.notify_all();
}

void UnaryCallService::join() {
  {
    // The drain threads still reap the answers handed over meanwhile.
    MutexLock lock(bodies_mutex_);
    bodies_done_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(bodies_mutex_) { return bodies_ == 0; });
  }
  for (const auto& queue : queues_) queue->Shutdown();
  for (std::thread& drain : drains_) drain.join();
  if (drains_.empty()) {
    // Never started: whatever the queues hold is drained here.
    for (const auto& queue : queues_) {
      void* tag = nullptr;
      bool ok = false;
      while (queue->Next(&tag, &ok)) Call::reaped(tag, ok);
    }
  }
  drains_.clear();
  queues_.clear();
}

}  // namespace corvane
