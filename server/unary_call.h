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
// while it waits wakes its wait (CallCancellation).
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

#include "server/blocking_executor.h"
#include "server/service_interface.h"

namespace corvane {

struct UnaryRoute;

// The route of a unary method's path ("/jab.JabService/<Method>"), or nullptr.
const UnaryRoute* find_unary_route(std::string_view path);

// The names of the unary methods, in the order of jab.proto; for tests and diagnosis.
std::vector<std::string_view> unary_method_names();

// Starts serving one call of `route` (nullptr: an unknown path). `refusal` ends it at once.
grpc::ServerGenericBidiReactor* start_unary_call(const UnaryRoute* route, JabServiceInterface& service,
                                                 BlockingExecutor& executor, std::optional<grpc::Status> refusal,
                                                 std::chrono::system_clock::time_point deadline);

}  // namespace corvane
