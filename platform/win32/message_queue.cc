// Thread message queues on Windows: the system's own, one per thread that
// asks for it.
#include "platform/win32/win32.h"

namespace corvane::platform {

ThreadId current_thread_id() { return static_cast<ThreadId>(GetCurrentThreadId()); }

void create_message_queue() {
  // The first PeekMessageW on a thread creates its queue; PM_NOREMOVE leaves
  // any message already there for the loop.
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

int get_message() {
  MSG message;
  const BOOL result = GetMessageW(&message, nullptr, 0, 0);
  if (result > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    return 1;
  }
  // 0 for WM_QUIT; -1 when the call itself failed.
  return static_cast<int>(result);
}

bool post_quit(ThreadId thread) { return PostThreadMessageW(static_cast<DWORD>(thread), WM_QUIT, 0, 0) != 0; }

}  // namespace corvane::platform
