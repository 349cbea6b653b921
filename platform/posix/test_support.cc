#include "platform/posix/test_support.h"

#include "platform/posix/thread_messages.h"

namespace corvane::platform::posix_test {

bool post_wakeup(ThreadId thread) { return posix_queue::post(thread, posix_queue::Message::kWakeup); }

bool post_retrieval_failure(ThreadId thread) {
  return posix_queue::post(thread, posix_queue::Message::kRetrievalFailure);
}

}  // namespace corvane::platform::posix_test
