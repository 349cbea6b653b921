// The platform seam: dynamic libraries, thread message queues and top-level
// windows. Nothing else in the project includes <windows.h> or <dlfcn.h>.
//
// Two implementations are chosen at build time: win32/ (LoadLibraryA,
// PeekMessageW, GetMessageW, PostThreadMessageW, EnumWindows, ...) and posix/
// (dlopen; a process-wide registry of per-thread message queues on a mutex
// and condition variable; window functions answered by the corvane* exports
// of the bridge library the loader attached).
//
// Thread safety: every function may be called from any thread. The message
// queue functions follow Win32: a thread owns at most one queue, created by
// create_message_queue on that thread and destroyed when the thread ends;
// get_message is called only by the owning thread.
#ifndef CORVANE_PLATFORM_PLATFORM_H_
#define CORVANE_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge/jab_api.h"

namespace corvane::platform {

// ---- Dynamic libraries ----------------------------------------------------
using LibraryHandle = void*;

// Null when the library cannot be loaded.
LibraryHandle load_library(const char* name);
// Null when the symbol is absent.
void* find_symbol(LibraryHandle library, const char* name);
// False when freeing failed (the error is not reported further).
bool free_library(LibraryHandle library);

// The names under which the bridge library is looked for, in order:
// {"WINDOWSACCESSBRIDGE-64"} on Windows; on Linux
// {<exe dir>/libcorvane-bridge.so, <exe dir>/../lib/corvane/libcorvane-bridge.so,
//  "libcorvane-bridge.so"}.
std::vector<std::string> bridge_library_candidates();

// ---- Thread message queues ------------------------------------------------
using ThreadId = std::uint32_t;

// The calling thread's id (GetCurrentThreadId); never 0.
ThreadId current_thread_id();

// Creates the calling thread's message queue if it has none
// (PeekMessageW(nullptr, 0, 0, PM_NOREMOVE)).
void create_message_queue();

// GetMessageW(nullptr, 0, 0) on the calling thread's queue: blocks for a
// message; a positive result means a message was taken (and translated and
// dispatched), 0 means WM_QUIT, a negative result an error.
int get_message();

// PostThreadMessageW(thread, WM_QUIT, 0, 0). False when the thread has no
// queue.
bool post_quit(ThreadId thread);

// Posts a message that is neither WM_QUIT nor an error; get_message answers
// it with a positive result. Used by tests of the pump.
bool post_wakeup(ThreadId thread);

// ---- Top-level windows ----------------------------------------------------
// The loader calls attach_bridge_module once the bridge is ready and
// detach_bridge_module before unloading it. On Linux the window functions
// below are then answered by the module's exports corvaneEnumWindows,
// corvaneIsWindow, corvaneGetWindowTextLength and corvaneGetWindowText (a
// module lacking any of them has no windows); with no module attached there
// are no windows. On Windows both calls do nothing and Win32 answers.
void attach_bridge_module(LibraryHandle module);
void detach_bridge_module();

// Calls `visit` for every top-level window in system order until it returns
// false (EnumWindows).
void enumerate_windows(const std::function<bool(jabapi::JabHwnd)>& visit);
// IsWindow.
bool is_window(jabapi::JabHwnd window);
// GetWindowTextLengthW: code units without the NUL; 0 or less when none.
std::int32_t window_text_length(jabapi::JabHwnd window);
// GetWindowTextW: copies at most capacity - 1 units and a NUL into `buffer`;
// returns the units copied.
std::int32_t window_text(jabapi::JabHwnd window, jabapi::JabChar* buffer, std::int32_t capacity);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_PLATFORM_H_
