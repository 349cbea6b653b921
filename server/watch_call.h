// Watch calls: the one server-streaming route of jab.JabService, "/jab.JabService/Watch".
//
// The call's executor thread only reads the request (request_reading.h) and asks the service for
// its WatchFeed; after that the stream holds no thread: the feed's `ready` (called by the service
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

class WatchCall {
 public:
  virtual ~WatchCall() = default;
  // The reactor gRPC serves the call with; valid until the call is done.
  virtual grpc::ServerGenericBidiReactor* reactor() = 0;
  // Ends the stream with UNAVAILABLE kServerShuttingDown (the server shuts down).
  virtual void end_for_shutdown() = 0;

  // Starts serving one Watch call; `refusal` ends it at once.
  static std::shared_ptr<WatchCall> start(JabServiceInterface& service, BlockingExecutor& executor,
                                          std::optional<grpc::Status> refusal);
};

}  // namespace corvane
