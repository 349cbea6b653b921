// The status of a bridge failure: one mapping for every method that reports
// why the bridge failed it, so that a JVM that does not answer, one that has
// ended and a refusal of a live application read alike whichever method met
// them.
//
//   the JVM does not answer (stopped, or its event thread busy past the
//       agent's wait)      UNAVAILABLE, not_answering_status: the text
//                          RefreshTree answers, naming the failed call
//   the JVM has ended      FAILED_PRECONDITION kSelectedWindowClosed
//   it answers (the call itself was refused: the element vanished, or it
//       cannot do this)    INTERNAL with the bridge error's display text
//
// What the JVM's state was is asked right after the failure, on the thread
// that made the failed call (the bridge keeps its record of why a call failed
// per thread): the form taking an element asks it of the element's JVM now,
// so call it before any other bridge call on that thread; a BridgeFailure carries the answer asked
// for it.
//
// Thread safety: every function may be called from any thread.
#ifndef CORVANE_SERVER_BRIDGE_STATUS_H_
#define CORVANE_SERVER_BRIDGE_STATUS_H_

#include <grpcpp/support/status.h>

#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_error.h"

namespace corvane {

grpc::Status bridge_failure_status(const JabError& error, VmAnswer answer);
grpc::Status bridge_failure_status(const BridgeFailure& failure);
// Asks vm_answer(element) now.
grpc::Status bridge_failure_status(const JabError& error, const JabObject& element);

// For a platform call that failed without a bridge error of its own (key
// strokes that could not be delivered): the same, with `text` as the INTERNAL
// text and no failed call named.
grpc::Status delivery_failure_status(const char* text, const JabObject& element);

}  // namespace corvane

#endif  // CORVANE_SERVER_BRIDGE_STATUS_H_
