// The messages of the emulated thread queues (posix/message_queue.cc), as
// Win32 knows them: the program posts only WM_QUIT (post_quit); the
// platform's test support (posix/test_support.h) posts the others, so that
// get_message's answers to them are tested on POSIX too.
//
// Thread safety: callable from any thread.
#ifndef CORVANE_PLATFORM_POSIX_THREAD_MESSAGES_H_
#define CORVANE_PLATFORM_POSIX_THREAD_MESSAGES_H_

#include "platform/platform.h"

namespace corvane::platform::posix_queue {

enum class Message {
  kQuit,              // get_message answers 0
  kWakeup,            // any other message: get_message answers 1
  kRetrievalFailure,  // a message whose retrieval fails: get_message answers -1
};

// Appends `message` to the queue of `thread`. False when it has no queue.
bool post(ThreadId thread, Message message);

}  // namespace corvane::platform::posix_queue

#endif  // CORVANE_PLATFORM_POSIX_THREAD_MESSAGES_H_
