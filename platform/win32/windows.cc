// Top-level windows on Windows: answered by Win32 itself whether or not a
// bridge is loaded, unless the program asked for the functions a library lent
// (answer_windows_from_lent_functions), which then answer as on Linux.
#include <atomic>
#include <functional>
#include <iterator>
#include <optional>

#include "platform/lent_windows.h"
#include "platform/win32/win32.h"

namespace corvane::platform {
namespace {

std::atomic<bool> from_lent_functions{false};

bool lent_answer() { return from_lent_functions.load(std::memory_order_acquire); }

BOOL CALLBACK visit_window(HWND window, LPARAM visitor) {
  const auto& visit = *reinterpret_cast<const std::function<bool(WindowHandle)>*>(visitor);
  return visit(window) ? TRUE : FALSE;
}

}  // namespace

void attach_window_functions(const WindowFunctions& functions) { lent::attach(functions); }
void detach_window_functions() { lent::detach(); }
void answer_windows_from_lent_functions() { from_lent_functions.store(true, std::memory_order_release); }

void enumerate_windows(const std::function<bool(WindowHandle)>& visit) {
  if (lent_answer()) return lent::enumerate_windows(visit);
  // EnumWindows reports failure also when the visitor stopped it early; either
  // way every window it reached has been visited.
  (void)EnumWindows(&visit_window, reinterpret_cast<LPARAM>(&visit));
}

bool is_window(WindowHandle window) { return lent_answer() ? lent::is_window(window) : IsWindow(window) != 0; }

std::int32_t window_text_length(WindowHandle window) {
  return lent_answer() ? lent::window_text_length(window) : GetWindowTextLengthW(window);
}

std::int32_t window_text(WindowHandle window, TextUnit* buffer, std::int32_t capacity) {
  if (lent_answer()) return lent::window_text(window, buffer, capacity);
  if (buffer == nullptr || capacity <= 0) return 0;
  return GetWindowTextW(window, buffer, capacity);
}

bool close_window(WindowHandle window) {
  if (lent_answer()) return lent::close_window(window);
  if (IsWindow(window) == 0) return false;
  return PostMessageW(window, WM_CLOSE, 0, 0) != 0;
}

namespace {

// The window that has the keyboard focus in `window`'s thread when it is
// `window` or one of its descendants, else `window` itself.
HWND focus_of(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (thread != 0 && GetGUIThreadInfo(thread, &info) != 0 && info.hwndFocus != nullptr &&
      (info.hwndFocus == window || IsChild(window, info.hwndFocus) != 0)) {
    return info.hwndFocus;
  }
  return window;
}

// The lParam of a key message: repeat count 1, the scan code, and for a
// release the previous-state and transition bits.
LPARAM key_lparam(UINT virtual_key, bool release) {
  const UINT scan = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
  LPARAM value = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
  if (release) value |= (static_cast<LPARAM>(1) << 30) | (static_cast<LPARAM>(1) << 31);
  return value;
}

bool post_key(HWND target, UINT message, UINT virtual_key) {
  const bool release = message == WM_KEYUP || message == WM_SYSKEYUP;
  return PostMessageW(target, message, virtual_key, key_lparam(virtual_key, release)) != 0;
}

}  // namespace

bool post_keys(WindowHandle window, std::span<const KeyStroke> strokes) {
  if (lent_answer()) return lent::post_keys(window, strokes);
  if (IsWindow(window) == 0) return false;
  const HWND target = focus_of(window);
  struct Modifier {
    std::int32_t bit;
    UINT key;
  };
  constexpr Modifier kModifiers[] = {{kControl, VK_CONTROL}, {kShift, VK_SHIFT}, {kAlt, VK_MENU}, {kMeta, VK_LWIN}};
  for (const KeyStroke& stroke : strokes) {
    // The application's loop translates a posted key down into its
    // character by the keyboard state, which posting does not change, and by
    // the keyboard layout: a character that needs Shift, a punctuation key
    // (whose character differs between layouts) and a character without a
    // key are posted as the character (WM_CHAR), with Shift's key down and up
    // around it where a keyboard holds Shift. A character outside the Basic
    // Multilingual Plane comes as two strokes, so as two WM_CHARs, high
    // surrogate first, as Windows delivers it to a Unicode window.
    const bool shifted = (stroke.modifiers & kShift) != 0;
    const bool layout_key = stroke.virtual_key >= 0xBA && stroke.virtual_key <= 0xDF;
    if (stroke.character != 0 && (stroke.virtual_key == 0 || shifted || layout_key)) {
      if (shifted && !post_key(target, WM_KEYDOWN, VK_SHIFT)) return false;
      if (PostMessageW(target, WM_CHAR, static_cast<WPARAM>(stroke.character), 1) == 0) return false;
      if (shifted && !post_key(target, WM_KEYUP, VK_SHIFT)) return false;
      continue;
    }
    const bool alt = (stroke.modifiers & kAlt) != 0;
    const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    const UINT up = alt ? WM_SYSKEYUP : WM_KEYUP;
    for (const Modifier& modifier : kModifiers) {
      if ((stroke.modifiers & modifier.bit) != 0 && !post_key(target, down, modifier.key)) return false;
    }
    if (!post_key(target, down, static_cast<UINT>(stroke.virtual_key))) return false;
    if (!post_key(target, up, static_cast<UINT>(stroke.virtual_key))) return false;
    for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it) {
      if ((stroke.modifiers & it->bit) != 0 && !post_key(target, up, it->key)) return false;
    }
  }
  return true;
}

namespace {

struct ButtonMessages {
  UINT down, up, double_click;
  WPARAM held;  // the MK_* flag of the button while it is down
};

std::optional<ButtonMessages> button_messages(std::int32_t button) {
  switch (button) {
    case kLeftButton:
      return ButtonMessages{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, MK_LBUTTON};
    case kMiddleButton:
      return ButtonMessages{WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, MK_MBUTTON};
    case kRightButton:
      return ButtonMessages{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, MK_RBUTTON};
    default:
      return std::nullopt;
  }
}

// The innermost visible, enabled child window of `window` at the screen
// point, or `window` itself: the one the system's hit test gives the mouse
// messages to (a disabled child leaves them to its parent).
HWND child_at(HWND window, POINT screen) {
  HWND current = window;
  // Nesting deeper than this is no real window tree; the last one reached takes the click.
  for (int depth = 0; depth < 256; ++depth) {
    POINT client = screen;
    if (ScreenToClient(current, &client) == 0) break;
    const HWND child =
        ChildWindowFromPointEx(current, client, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED | CWP_SKIPTRANSPARENT);
    if (child == nullptr || child == current) break;
    current = child;
  }
  return current;
}

}  // namespace

bool post_click(WindowHandle window, const MouseClick& click) {
  if (lent_answer()) return lent::post_click(window, click);
  const std::optional<ButtonMessages> button = button_messages(click.button);
  if (IsWindow(window) == 0 || !button || click.count < 1 || click.count > kMaxClickCount) return false;
  // Only the client area takes client messages; the title bar and the frame are the system's.
  RECT client_area{};
  POINT in_window{click.x, click.y};
  if (GetClientRect(window, &client_area) == 0 || ScreenToClient(window, &in_window) == 0 ||
      PtInRect(&client_area, in_window) == 0) {
    return false;
  }
  const HWND target = child_at(window, POINT{click.x, click.y});
  POINT point{click.x, click.y};
  if (ScreenToClient(target, &point) == 0) return false;
  const LPARAM where = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
  WPARAM held = 0;
  if ((click.modifiers & kShift) != 0) held |= MK_SHIFT;
  if ((click.modifiers & kControl) != 0) held |= MK_CONTROL;
  // Alt and Meta have no MK_* flag: their keys go down before the click and up after it.
  const bool alt = (click.modifiers & kAlt) != 0;
  const bool meta = (click.modifiers & kMeta) != 0;
  const UINT key_down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  const UINT key_up = alt ? WM_SYSKEYUP : WM_KEYUP;
  if (alt && !post_key(target, key_down, VK_MENU)) return false;
  if (meta && !post_key(target, key_down, VK_LWIN)) return false;
  const bool double_clicks = (GetClassLongPtrW(target, GCL_STYLE) & CS_DBLCLKS) != 0;
  if (PostMessageW(target, WM_MOUSEMOVE, held, where) == 0) return false;
  for (std::int32_t n = 1; n <= click.count; ++n) {
    const UINT down = n == 2 && double_clicks ? button->double_click : button->down;
    if (PostMessageW(target, down, held | button->held, where) == 0) return false;
    if (PostMessageW(target, button->up, held, where) == 0) return false;
  }
  if (meta && !post_key(target, key_up, VK_LWIN)) return false;
  if (alt && !post_key(target, key_up, VK_MENU)) return false;
  return true;
}

}  // namespace corvane::platform
