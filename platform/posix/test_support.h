// Test hooks of the POSIX message-queue emulation, for the tests of the
// runtime's message pump. Not used by the program.
//
// Thread safety: callable from any thread.
#ifndef CORVANE_PLATFORM_POSIX_TEST_SUPPORT_H_
#define CORVANE_PLATFORM_POSIX_TEST_SUPPORT_H_

#include "platform/platform.h"

namespace corvane::platform::posix_test {

// Posts a message whose retrieval fails: the target's get_message answers
// -1 for it, as GetMessageW does on an error. False when the thread has no
// queue.
bool post_retrieval_failure(ThreadId thread);

}  // namespace corvane::platform::posix_test

#endif  // CORVANE_PLATFORM_POSIX_TEST_SUPPORT_H_
