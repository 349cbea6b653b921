#include "platform/win32/test_support.h"

#include <chrono>
#include <utility>

#include "platform/mutex.h"
#include "platform/win32/win32.h"

namespace corvane::platform::win32_test {
namespace {

constexpr const wchar_t* kWindowClass = L"CorvaneTestWindow";
// The thread message that carries a task to run_on_message_thread's hook.
constexpr UINT kRunTaskMessage = WM_APP + 0x11;
static_assert(kTestMessage == static_cast<std::uint32_t>(WM_APP + 0x10) &&
              kCharMessage == static_cast<std::uint32_t>(WM_CHAR));

LRESULT CALLBACK test_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTestMessage || message == WM_CHAR) {
    auto* handler = reinterpret_cast<WindowMessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (handler != nullptr && *handler) (*handler)(WindowMessage{message, static_cast<std::uint64_t>(wparam)});
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The procedure of windows that also report their keyboard messages and
// WM_CLOSE (which then leaves the window alone).
LRESULT CALLBACK input_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
      auto* handler = reinterpret_cast<WindowMessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (handler != nullptr && *handler) (*handler)(WindowMessage{message, static_cast<std::uint64_t>(wparam)});
      // DefWindowProcW does not see these messages, so Alt+F4, for example, is reported as a key
      // and not turned into a close.
      return 0;
    }
    default:
      return test_window_procedure(window, message, wparam, lparam);
  }
}

constexpr const wchar_t* kInputWindowClass = L"CorvaneTestInputWindow";

bool register_window_class() {
  // The static runs the registration once per process, also with concurrent first calls, and keeps
  // its result: a failure is not retried.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &test_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    WNDCLASSEXW input_class = window_class;
    input_class.lpfnWndProc = &input_window_procedure;
    input_class.lpszClassName = kInputWindowClass;
    return RegisterClassExW(&window_class) != 0 && RegisterClassExW(&input_class) != 0;
  }();
  return registered;
}

// A task handed to another thread; shared so that a late run after the
// waiter gave up touches nothing freed.
struct PendingTask {
  std::function<void()> task;
  Mutex mutex;
  CondVar ran_signal;
  bool ran ABSL_GUARDED_BY(mutex) = false;
};

LRESULT CALLBACK get_message_hook(int code, WPARAM removal, LPARAM lparam) {
  // The hook also runs for peeks that leave the message queued; acting only on removal runs the
  // task and frees its carrier once.
  if (code == HC_ACTION && removal == PM_REMOVE) {
    auto* message = reinterpret_cast<MSG*>(lparam);
    if (message->hwnd == nullptr && message->message == kRunTaskMessage) {
      auto* pending = reinterpret_cast<std::shared_ptr<PendingTask>*>(message->lParam);
      std::shared_ptr<PendingTask> task = std::move(*pending);
      delete pending;
      // Runs without the mutex held: the waiter needs the mutex to return when its time limit
      // passes.
      task->task();
      {
        MutexLock lock(task->mutex);
        task->ran = true;
      }
      task->ran_signal.notify_all();
      // The loop sees an empty message instead.
      message->message = WM_NULL;
      // The pointer was deleted above, so nothing later in the hook chain or the loop may find it
      // here.
      message->lParam = 0;
    }
  }
  return CallNextHookEx(nullptr, code, removal, lparam);
}

}  // namespace

bool post_wakeup(ThreadId thread) { return PostThreadMessageW(static_cast<DWORD>(thread), WM_NULL, 0, 0) != 0; }

TestWindow::TestWindow(const std::wstring& title, WindowMessageHandler handler, bool keyboard_and_close)
    : handler_(std::make_unique<WindowMessageHandler>(std::move(handler))) {
  if (!register_window_class()) return;
  handle_ =
      CreateWindowExW(0, keyboard_and_close ? kInputWindowClass : kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                      CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (handle_ != nullptr) SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handler_.get()));
}

TestWindow::~TestWindow() { destroy(); }

void TestWindow::destroy() {
  if (handle_ == nullptr) return;
  // Cleared first, so messages sent while the window is being destroyed no longer reach the
  // handler.
  SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
  DestroyWindow(handle_);
  handle_ = nullptr;
}

bool stack_windows(const std::vector<WindowHandle>& top_to_bottom) {
  constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  HWND above = HWND_TOP;
  // For {A, B, C}, A goes to the top, B below A and C below B. A failure leaves the windows
  // already placed where they are; an empty list succeeds.
  for (HWND window : top_to_bottom) {
    if (!SetWindowPos(window, above, 0, 0, 0, 0, kKeepPlace)) return false;
    above = window;
  }
  return true;
}

bool post_to_window(WindowHandle window, std::uint64_t wparam) {
  return PostMessageW(window, kTestMessage, static_cast<WPARAM>(wparam), 0) != 0;
}

bool post_key_down(WindowHandle window, std::uint32_t virtual_key) {
  const UINT scan_code = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
  // Bits 0-15 hold the repeat count and the scan code starts at bit 16: 'A' (0x41) has scan code
  // 0x1E on a US keyboard, giving 0x1E0001.
  const LPARAM key_data = 1 | static_cast<LPARAM>(scan_code << 16);  // repeat count 1
  return PostMessageW(window, WM_KEYDOWN, static_cast<WPARAM>(virtual_key), key_data) != 0;
}

bool run_on_message_thread(ThreadId thread, std::function<void()> task, std::uint32_t limit_ms) {
  // A null module is enough because the hook procedure and the target thread belong to this
  // process.
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &get_message_hook, nullptr, static_cast<DWORD>(thread));
  if (hook == nullptr) return false;
  auto pending = std::make_shared<PendingTask>();
  pending->task = std::move(task);
  auto* carried = new std::shared_ptr<PendingTask>(pending);
  bool ran = false;
  // A successful post hands `carried` to the hook, which deletes it; after a failed post it is
  // still ours to delete.
  if (PostThreadMessageW(static_cast<DWORD>(thread), kRunTaskMessage, 0, reinterpret_cast<LPARAM>(carried))) {
    MutexLock lock(pending->mutex);
    ran = pending->ran_signal.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                       [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(pending->mutex) { return pending->ran; });
  } else {
    delete carried;
  }
  UnhookWindowsHookEx(hook);
  return ran;
}

namespace {

static_assert(kMouseMoveMessage == WM_MOUSEMOVE && kLeftDownMessage == WM_LBUTTONDOWN &&
              kLeftDoubleClickMessage == WM_LBUTTONDBLCLK && kRightDownMessage == WM_RBUTTONDOWN &&
              kMiddleDoubleClickMessage == WM_MBUTTONDBLCLK);
static_assert(kLeftButtonFlag == MK_LBUTTON && kRightButtonFlag == MK_RBUTTON && kShiftFlag == MK_SHIFT &&
              kControlFlag == MK_CONTROL && kMiddleButtonFlag == MK_MBUTTON);

// Every window of a MouseTestWindow, the top one and its children, keeps the handler in its user data.
LRESULT CALLBACK mouse_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool mouse = message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK;
  const bool keys = message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
  if (!mouse && !keys && message != kTestMessage) return DefWindowProcW(window, message, wparam, lparam);
  auto* handler = reinterpret_cast<MouseMessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (handler != nullptr && *handler) {
    const std::int32_t x = mouse ? static_cast<std::int16_t>(LOWORD(lparam)) : 0;
    const std::int32_t y = mouse ? static_cast<std::int16_t>(HIWORD(lparam)) : 0;
    (*handler)(MouseWindowMessage{window, message, static_cast<std::uint64_t>(wparam), x, y});
  }
  return 0;
}

const wchar_t* mouse_window_class(bool double_clicks) {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &mouse_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"CorvaneTestMouseWindow";
    WNDCLASSEXW double_click_class = window_class;
    double_click_class.style = CS_DBLCLKS;
    double_click_class.lpszClassName = L"CorvaneTestDoubleClickWindow";
    return RegisterClassExW(&window_class) != 0 && RegisterClassExW(&double_click_class) != 0;
  }();
  if (!registered) return nullptr;
  return double_clicks ? L"CorvaneTestDoubleClickWindow" : L"CorvaneTestMouseWindow";
}

}  // namespace

MouseTestWindow::MouseTestWindow(ScreenRect frame, ScreenRect child, ScreenRect disabled_child, bool double_clicks,
                                 MouseMessageHandler handler)
    : handler_(std::make_unique<MouseMessageHandler>(std::move(handler))) {
  const wchar_t* window_class = mouse_window_class(double_clicks);
  if (window_class == nullptr) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  handle_ = CreateWindowExW(WS_EX_NOACTIVATE, window_class, L"mouse", WS_POPUP, frame.x, frame.y, frame.width,
                            frame.height, nullptr, nullptr, instance, nullptr);
  if (handle_ == nullptr) return;
  SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handler_.get()));
  child_ = CreateWindowExW(0, window_class, L"child", WS_CHILD | WS_VISIBLE, child.x, child.y, child.width,
                           child.height, handle_, nullptr, instance, nullptr);
  disabled_child_ = CreateWindowExW(0, window_class, L"disabled", WS_CHILD | WS_VISIBLE | WS_DISABLED, disabled_child.x,
                                    disabled_child.y, disabled_child.width, disabled_child.height, handle_, nullptr,
                                    instance, nullptr);
  for (HWND made : {child_, disabled_child_}) {
    if (made != nullptr) SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handler_.get()));
  }
  ShowWindow(handle_, SW_SHOWNOACTIVATE);
}

MouseTestWindow::~MouseTestWindow() {
  if (handle_ == nullptr) return;
  for (HWND made : {child_, disabled_child_, handle_}) {
    if (made != nullptr) SetWindowLongPtrW(made, GWLP_USERDATA, 0);
  }
  DestroyWindow(handle_);  // and its children
}

}  // namespace corvane::platform::win32_test
