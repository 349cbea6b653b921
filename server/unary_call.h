// Unary calls of jab.JabService: the route table, expanded from the service's method table
// (proto/jab_methods.h), and the reactor that serves one call.
//
// A call's reactor reads the one request message (admit_request on gRPC's thread), runs the
// method on the BlockingExecutor (read_request, then the JabServiceInterface method), and
// answers: the serialised response when the status is OK, else the status with its message
// bounded (status_message.h) and no response. A path that names no unary method (nor a stream,
// which RoutingService sends elsewhere) is UNIMPLEMENTED with no text; a call the caller check
// refused, or one the executor cannot take (too_busy_status), ends before its method runs; a call
// cancelled before its body starts is CANCELLED kCallCancelled without running, and one cancelled
// while it waits wakes its wait (CallCancellation). A call that the stopping server cancels
// (UnaryCalls::stop_all) ends with UNAVAILABLE kServerShuttingDown.
//
// Ownership: the reactor deletes itself when gRPC is done with the call; the service and the
// executor must outlive it.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "server/blocking_executor.h"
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

// Starts serving one call of `route` (nullptr: an unknown path), held in `calls` while it runs.
// `refusal` ends it at once.
grpc::ServerGenericBidiReactor* start_unary_call(const UnaryRoute* route, JabServiceInterface& service,
                                                 BlockingExecutor& executor, UnaryCalls& calls,
                                                 std::optional<grpc::Status> refusal,
                                                 std::chrono::system_clock::time_point deadline);

}  // namespace corvane
