/*
 * Picks the status of a call that ended early, testing the deadline first because an expired
 * deadline also cancels the call.
 */
#include "server/ended_call.h"

#include "server/status_texts.h"

namespace corvane {

grpc::Status ended_call_status(const CallCancellation& call) {
  if (call.deadline_passed()) return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, kCallDeadlinePassed);
  return grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled);
}

}  // namespace corvane
