// Real Win32 windows and messages for the tests of the Windows platform
// layer and of the runtime's message pump, so that tests themselves never
// include <windows.h>.
//
// TestWindow is a hidden top-level window owned by the thread that created
// it; it must be destroyed on that thread (its destructor does so, or
// destroy_on() for a window made on another thread). Its window procedure
// runs the handler given at creation for every message posted to it with
// post_to_window (and for the WM_CHAR that TranslateMessage makes of a posted
// WM_KEYDOWN), so a handler runs only if the owning thread dispatches.
//
// run_on_message_thread runs a task on another thread of this process while
// that thread takes messages (GetMessageW or PeekMessageW with removal),
// through a message hook of that thread; it is how tests reach into a thread
// they do not control, such as the runtime's pump thread.
//
// Thread safety: every function may be called from any thread; a handler
// runs on the window's thread.
#ifndef CORVANE_PLATFORM_WIN32_TEST_SUPPORT_H_
#define CORVANE_PLATFORM_WIN32_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace corvane::platform::win32_test {

// Posts a message that is neither WM_QUIT nor an error (WM_NULL) to a thread's
// queue; get_message answers it with a positive result. False when the thread
// has no queue.
bool post_wakeup(ThreadId thread);

// What a test window's procedure saw: the message number and its first parameter.
struct WindowMessage {
  std::uint32_t message;
  std::uint64_t wparam;
};
using WindowMessageHandler = std::function<void(const WindowMessage&)>;

// Message numbers the handler may see.
inline constexpr std::uint32_t kTestMessage = 0x8000 + 0x10;  // WM_APP + 0x10
inline constexpr std::uint32_t kCharMessage = 0x0102;         // WM_CHAR
inline constexpr std::uint32_t kCloseMessage = 0x0010;        // WM_CLOSE
inline constexpr std::uint32_t kKeyDownMessage = 0x0100;      // WM_KEYDOWN
inline constexpr std::uint32_t kKeyUpMessage = 0x0101;        // WM_KEYUP
inline constexpr std::uint32_t kSysKeyDownMessage = 0x0104;   // WM_SYSKEYDOWN
inline constexpr std::uint32_t kSysKeyUpMessage = 0x0105;     // WM_SYSKEYUP

class TestWindow {
 public:
  // A hidden top-level window with `title` (units passed unchanged, so an
  // unpaired surrogate stays). Null handle() when creation failed. With
  // `keyboard_and_close` the handler also sees the key downs and ups (plain
  // and system) and WM_CLOSE, which then does not destroy the window.
  TestWindow(const std::wstring& title, WindowMessageHandler handler = {}, bool keyboard_and_close = false);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  WindowHandle handle() const { return handle_; }
  // Destroys the window now, on the calling thread (which must own it).
  void destroy();

 private:
  WindowHandle handle_ = nullptr;
  std::unique_ptr<WindowMessageHandler> handler_;
};

// Orders the windows so that the system reports them top to bottom in the
// given order (each placed just below the one before it). False on failure.
bool stack_windows(const std::vector<WindowHandle>& top_to_bottom);

// Posts kTestMessage with `wparam` to the window's queue (PostMessageW).
bool post_to_window(WindowHandle window, std::uint64_t wparam);

// Posts a key press of virtual key `virtual_key` (WM_KEYDOWN) to the window's
// queue; TranslateMessage on the owning thread turns it into a WM_CHAR.
bool post_key_down(WindowHandle window, std::uint32_t virtual_key);

// Runs `task` on `thread`, which must be taking messages, and waits until it
// has run. False (and the task dropped unrun, or left to run later) when no
// hook could be installed, the post failed, or it did not run within
// `limit_ms` milliseconds.
bool run_on_message_thread(ThreadId thread, std::function<void()> task, std::uint32_t limit_ms = 60000);

// ---- Mouse input ------------------------------------------------------------
// What a window of a MouseTestWindow received: the window, the message, its
// first parameter, and for mouse messages the point of its second (client
// coordinates; 0, 0 for others).
struct MouseWindowMessage {
  WindowHandle window;
  std::uint32_t message;
  std::uint64_t wparam;
  std::int32_t x, y;
};
using MouseMessageHandler = std::function<void(const MouseWindowMessage&)>;

// Message numbers a MouseTestWindow's handler sees besides the key messages
// and kTestMessage.
inline constexpr std::uint32_t kMouseMoveMessage = 0x0200;  // WM_MOUSEMOVE; WM_LBUTTONDOWN is 0x0201, and so on
inline constexpr std::uint32_t kLeftDownMessage = 0x0201;
inline constexpr std::uint32_t kLeftUpMessage = 0x0202;
inline constexpr std::uint32_t kLeftDoubleClickMessage = 0x0203;
inline constexpr std::uint32_t kRightDownMessage = 0x0204;
inline constexpr std::uint32_t kRightUpMessage = 0x0205;
inline constexpr std::uint32_t kRightDoubleClickMessage = 0x0206;
inline constexpr std::uint32_t kMiddleDownMessage = 0x0207;
inline constexpr std::uint32_t kMiddleUpMessage = 0x0208;
inline constexpr std::uint32_t kMiddleDoubleClickMessage = 0x0209;
// The MK_* flags of a mouse message's first parameter.
inline constexpr std::uint64_t kLeftButtonFlag = 0x0001, kRightButtonFlag = 0x0002, kShiftFlag = 0x0004,
                               kControlFlag = 0x0008, kMiddleButtonFlag = 0x0010;

// A shown, borderless top-level window (its client area is the whole window)
// at `frame` on the screen, with a visible child window at `child` and a
// disabled one at `disabled_child` (both in the top window's client
// coordinates). Their procedures report every mouse and key message and
// kTestMessage to the handler, on the thread that made them, which must also
// destroy them. With `double_clicks` their classes ask for double-click
// messages (CS_DBLCLKS). Null handles when creation failed.
class MouseTestWindow {
 public:
  MouseTestWindow(ScreenRect frame, ScreenRect child, ScreenRect disabled_child, bool double_clicks,
                  MouseMessageHandler handler);
  ~MouseTestWindow();
  MouseTestWindow(const MouseTestWindow&) = delete;
  MouseTestWindow& operator=(const MouseTestWindow&) = delete;

  WindowHandle handle() const { return handle_; }
  WindowHandle child() const { return child_; }
  WindowHandle disabled_child() const { return disabled_child_; }

 private:
  WindowHandle handle_ = nullptr;
  WindowHandle child_ = nullptr;
  WindowHandle disabled_child_ = nullptr;
  std::unique_ptr<MouseMessageHandler> handler_;
};

}  // namespace corvane::platform::win32_test

#endif  // CORVANE_PLATFORM_WIN32_TEST_SUPPORT_H_
