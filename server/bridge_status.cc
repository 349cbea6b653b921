/*
 * Turns a failed bridge or platform call into a gRPC status according to the state of the
 * element's JVM. The public functions all end in status_for, which keeps the caller's INTERNAL
 * status only when the JVM is answering and replaces it otherwise.
 */
#include "server/bridge_status.h"

#include <optional>

#include "server/status_texts.h"
#include "server/waiting.h"

namespace corvane {
namespace {

grpc::Status status_for(VmAnswer answer, const std::optional<JabError>& failed_call, grpc::Status answering) {
  switch (answer) {
    case VmAnswer::NotAnswering:
      return not_answering_status(failed_call);
    case VmAnswer::Gone:
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kSelectedWindowClosed);
    case VmAnswer::Answering:
      break;
  }
  return answering;
}

}  // namespace

grpc::Status bridge_failure_status(const JabError& error, VmAnswer answer) {
  return status_for(answer, error, grpc::Status(grpc::StatusCode::INTERNAL, display(error)));
}

grpc::Status bridge_failure_status(const BridgeFailure& failure) {
  return bridge_failure_status(failure.error, failure.answer);
}

// vm_answer has to be the first bridge call on this thread after the failure, since a later call
// could overwrite the recorded reason.
grpc::Status bridge_failure_status(const JabError& error, const JabObject& element) {
  return bridge_failure_status(error, vm_answer(element));
}

grpc::Status delivery_failure_status(const char* text, const JabObject& element) {
  return status_for(vm_answer(element), std::nullopt, grpc::Status(grpc::StatusCode::INTERNAL, text));
}

}  // namespace corvane
