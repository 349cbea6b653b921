// Top-level windows on Windows: answered by Win32 itself whether or not a
// bridge is loaded, so attaching a bridge module changes nothing here.
#include <functional>

#include "platform/win32/win32.h"

namespace corvane::platform {

void attach_bridge_module(LibraryHandle /*module*/) {}
void detach_bridge_module() {}

namespace {

BOOL CALLBACK visit_window(HWND window, LPARAM visitor) {
  const auto& visit = *reinterpret_cast<const std::function<bool(jabapi::JabHwnd)>*>(visitor);
  return visit(window) ? TRUE : FALSE;
}

}  // namespace

void enumerate_windows(const std::function<bool(jabapi::JabHwnd)>& visit) {
  // EnumWindows reports failure also when the visitor stopped it early; either
  // way every window it reached has been visited.
  (void)EnumWindows(&visit_window, reinterpret_cast<LPARAM>(&visit));
}

bool is_window(jabapi::JabHwnd window) { return IsWindow(window) != 0; }

std::int32_t window_text_length(jabapi::JabHwnd window) { return GetWindowTextLengthW(window); }

std::int32_t window_text(jabapi::JabHwnd window, jabapi::JabChar* buffer, std::int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  return GetWindowTextW(window, buffer, capacity);
}

}  // namespace corvane::platform
