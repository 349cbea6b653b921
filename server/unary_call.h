// Unary calls of jab.JabService: the route table, expanded from the service's method table
// (proto/jab_methods.h), and UnaryCallService, which serves every call of a path that no service
// registered by name answers (the unary methods, and unknown paths) from an asynchronous generic
// service on completion queues, each drained by a thread of its own.
//
// A call is served where its completion is reaped: the drain thread checks the caller
// (CallerCheck, before the request is read), reads the one request message (admit_request) and
// then either runs the method itself or hands it to the BlockingExecutor, and answers: the
// serialised response when the status is OK, else the status with its message bounded
// (status_message.h) and no response. A path that names no unary method is UNIMPLEMENTED with no
// text; a call the caller check refused, or one the executor cannot take (too_busy_status), ends
// before its method runs; a call cancelled before its body starts is CANCELLED kCallCancelled
// without running, and one cancelled while it waits wakes its wait (CallCancellation). A call that
// the stopping server cancels (UnaryCalls::stop_all) ends with UNAVAILABLE kServerShuttingDown.
//
// Where a method runs: on the drain thread only when it cannot wait, which is when its method reads
// the snapshot and nothing else (GetInfo, GetInfoFromAll), its request is small
// (kMaxAtOnceRequestBytes), it asks for no wait (GetInfo: timeout_ms present and 0, no
// refresh_before_fail) and no writer holds or waits for the snapshot then
// (JabServiceInterface::reads_at_once: a SelectWindow or RefreshTree of a big window would
// otherwise stall the queue behind it); such a body only takes the snapshot's lock shared and
// reads nodes. Every other call (waits, acts, bridge calls, windows, screenshots, anything that
// may block) runs on the executor, so that blocked methods never delay the calls behind them on a
// queue. A call on the drain thread does not count against the executor's bound
// (max_running_calls).
//
// Ownership: each call deletes itself once gRPC is done with it; the service, the executor and
// the caller check must outlive the UnaryCallService, which must outlive the grpc::Server and be
// joined before it is destroyed.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/status.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "server/blocking_executor.h"
#include "server/caller_check.h"
#include "server/service_interface.h"

namespace corvane {

struct UnaryRoute;

// A unary call in progress, as UnaryCalls holds it.
class StoppableCall {
 public:
  virtual ~StoppableCall() = default;
  // Cancels the call's method (a waiting method ends at once); its CANCELLED then reaches the
  // client as UNAVAILABLE kServerShuttingDown.
  virtual void stop_for_shutdown() = 0;
};

// The unary calls in progress, so that a stopping server can end them with its own status rather
// than the library's. Calls enter when they start and leave when gRPC is done with them; a call
// that enters after stop_all() is stopped at once.
//
// Thread safety: every member may be called from any thread.
class UnaryCalls {
 public:
  void enter(StoppableCall* call);
  void leave(StoppableCall* call);
  void stop_all();

 private:
  Mutex mutex_;
  std::vector<StoppableCall*> calls_ ABSL_GUARDED_BY(mutex_);
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
};

// The route of a unary method's path ("/jab.JabService/<Method>"), or nullptr.
const UnaryRoute* find_unary_route(std::string_view path);

// The names of the unary methods, in the order of jab.proto; for tests and diagnosis.
std::vector<std::string_view> unary_method_names();

// The largest request a method may be run with on a drain thread: a larger one is decoded on the
// executor, so that a big message never delays the calls behind it.
inline constexpr std::size_t kMaxAtOnceRequestBytes = 4096;

// The asynchronous generic service of the unary calls, its completion queues and their threads.
//
// Thread safety: stop_calls() from any thread; the rest from the thread that owns the server.
class UnaryCallService {
 public:
  UnaryCallService(JabServiceInterface& service, BlockingExecutor& executor, const CallerCheck& caller_check,
                   std::size_t queue_count);
  // Joins the drain threads (join()).
  ~UnaryCallService();
  UnaryCallService(const UnaryCallService&) = delete;
  UnaryCallService& operator=(const UnaryCallService&) = delete;

  // Registers the generic service and adds the completion queues; before BuildAndStart.
  void add_to(grpc::ServerBuilder& builder);
  // After BuildAndStart: asks for the first calls and starts the drain threads.
  void start();
  // Cancels the calls in progress (and any that starts later), each ending with UNAVAILABLE
  // kServerShuttingDown.
  void stop_calls() { calls_.stop_all(); }
  // Method bodies running on the drain threads now.
  std::size_t running_at_once() const { return running_at_once_.load(std::memory_order_relaxed); }
  // Once the server's Shutdown has returned, and before it is destroyed (a call still asked for
  // finishes against it): waits for the method bodies still running on the executor (a Shutdown
  // with a deadline returns beside a body inside a bridge call; its answer is handed over on the
  // queue, which must not be shut down before), then shuts the queues down, drains them and joins
  // their threads. Idempotent.
  void join();

  class Call;

 private:
  void body_started();
  void body_ended();

  JabServiceInterface& service_;
  BlockingExecutor& executor_;
  const CallerCheck& caller_check_;
  const std::size_t queue_count_;
  grpc::AsyncGenericService generic_;
  UnaryCalls calls_;
  std::atomic<std::size_t> running_at_once_{0};
  // Bodies handed to the executor whose answer has not been handed back yet.
  Mutex bodies_mutex_;
  CondVar bodies_done_;
  std::size_t bodies_ ABSL_GUARDED_BY(bodies_mutex_) = 0;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::vector<std::thread> drains_;
};

}  // namespace corvane
