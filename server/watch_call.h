// Streaming calls: the server-streaming routes of jab.JabService ("/jab.JabService/Watch",
// "/jab.JabService/Record"), one per streaming method of the method table (jab_methods.h), all
// served the same way.
//
// The call's executor thread only reads the request (request_reading.h) and asks the service for
// its StreamFeed; after that the stream holds no thread: the feed's `ready` (called by the service
// when there is something new) and each completed write pump the next event out, one write at a
// time, taking the feed's coalesced changes only when the previous ones are all written, so a slow
// reader leaves the changes in the feed (bounded) rather than in a queue here. A stream ends with
// the feed's end status, CANCELLED kCallCancelled when its client cancels or goes away, or
// UNAVAILABLE kServerShuttingDown when the server stops (end_for_shutdown).
//
// Ownership: a WatchCall owns itself until gRPC is done with the call; the feed's `ready` and the
// routing's list of open streams hold it only weakly.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include <memory>
#include <optional>
#include <string_view>

#include "server/blocking_executor.h"
#include "server/service_interface.h"

namespace corvane {

inline constexpr std::string_view kWatchPath = "/jab.JabService/Watch";

// Whether `path` is the route of one of the streaming methods.
bool is_streaming_path(std::string_view path);

class WatchCall {
 public:
  virtual ~WatchCall() = default;
  // The reactor gRPC serves the call with; valid until the call is done.
  virtual grpc::ServerGenericBidiReactor* reactor() = 0;
  // Ends the stream with UNAVAILABLE kServerShuttingDown (the server shuts down).
  virtual void end_for_shutdown() = 0;

  // Starts serving one call of the streaming method at `path` (is_streaming_path); `refusal` ends
  // it at once.
  static std::shared_ptr<WatchCall> start(std::string_view path, JabServiceInterface& service,
                                          BlockingExecutor& executor, std::optional<grpc::Status> refusal);
};

}  // namespace corvane
