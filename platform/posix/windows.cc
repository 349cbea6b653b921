// Top-level windows on Linux: always the functions a bridge library lent the
// platform.
#include "platform/lent_windows.h"
#include "platform/platform.h"

namespace corvane::platform {

// Passes each window call with its arguments unchanged to the lent namespace, which holds the
// attached functions; this layer keeps no state, so attaching and detaching here decide what the
// later calls reach.
void attach_window_functions(const WindowFunctions& functions) { lent::attach(functions); }
void detach_window_functions() { lent::detach(); }
// Nothing to switch: the calls below go to lent in every case.
void answer_windows_from_lent_functions() {}

void enumerate_windows(const std::function<bool(WindowHandle)>& visit) { lent::enumerate_windows(visit); }
bool is_window(WindowHandle window) { return lent::is_window(window); }
std::int32_t window_text_length(WindowHandle window) { return lent::window_text_length(window); }
std::int32_t window_text(WindowHandle window, TextUnit* buffer, std::int32_t capacity) {
  return lent::window_text(window, buffer, capacity);
}
bool close_window(WindowHandle window) { return lent::close_window(window); }
bool post_keys(WindowHandle window, std::span<const KeyStroke> strokes) { return lent::post_keys(window, strokes); }
bool post_click(WindowHandle window, const MouseClick& click) { return lent::post_click(window, click); }

}  // namespace corvane::platform
