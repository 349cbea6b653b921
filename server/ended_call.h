// The status of a call that a long computation ended early because the call was cancelled: its
// deadline's DEADLINE_EXCEEDED when the deadline has passed, CANCELLED otherwise (the client
// cancelled or went away).
//
// Thread safety: as CallCancellation::deadline_passed, from the thread that runs the call.
#pragma once

#include <grpcpp/support/status.h>

#include "server/call_cancellation.h"

namespace corvane {

// DEADLINE_EXCEEDED kCallDeadlinePassed or CANCELLED kCallCancelled.
grpc::Status ended_call_status(const CallCancellation& call);

}  // namespace corvane
