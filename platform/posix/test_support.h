// Test hooks of the POSIX message-queue emulation, for the tests of the
// platform layer; a library of their own (corvane_platform_posix_test_support),
// which the program does not link.
//
// Thread safety: callable from any thread.
#ifndef CORVANE_PLATFORM_POSIX_TEST_SUPPORT_H_
#define CORVANE_PLATFORM_POSIX_TEST_SUPPORT_H_

#include "platform/platform.h"

namespace corvane::platform::posix_test {

// Posts a message that is neither WM_QUIT nor an error: the target's
// get_message answers 1 for it. False when the thread has no queue.
bool post_wakeup(ThreadId thread);

// Posts a message whose retrieval fails: the target's get_message answers
// -1 for it, as GetMessageW does on an error. False when the thread has no
// queue.
bool post_retrieval_failure(ThreadId thread);

}  // namespace corvane::platform::posix_test

#endif  // CORVANE_PLATFORM_POSIX_TEST_SUPPORT_H_
