// Top-level windows answered by the window functions a bridge library lent
// the platform (our Linux access bridge, or the fake bridge of the tests).
// With none attached there are no windows.
//
// The four required function pointers are published together: attach stores
// them before the "attached" flag with release order; readers load the flag
// with acquire order. They are process-wide because the lending library is.
// The display-name function is optional and published on its own.
#include <atomic>
#include <cstdint>

#include "platform/lent_windows.h"

namespace corvane::platform::lent {
namespace {

template <class Fn>
using Slot = std::atomic<Fn>;

struct AttachedFunctions {
  Slot<decltype(WindowFunctions::enumerate)> enumerate{nullptr};
  Slot<decltype(WindowFunctions::is_window)> is_window{nullptr};
  Slot<decltype(WindowFunctions::text_length)> text_length{nullptr};
  Slot<decltype(WindowFunctions::text)> text{nullptr};
  // Optional functions: null when the library lacks them.
  Slot<decltype(WindowFunctions::close)> close{nullptr};
  Slot<decltype(WindowFunctions::post_keys)> post_keys{nullptr};
  Slot<decltype(WindowFunctions::post_click)> post_click{nullptr};
  std::atomic<bool> attached{false};
  Slot<decltype(WindowFunctions::display_name)> display_name{nullptr};
};

AttachedFunctions attached_functions;

}  // namespace

void attach(const WindowFunctions& functions) {
  detach();
  attached_functions.display_name.store(functions.display_name, std::memory_order_release);
  if (!functions.enumerate || !functions.is_window || !functions.text_length || !functions.text) return;
  attached_functions.enumerate.store(functions.enumerate, std::memory_order_relaxed);
  attached_functions.is_window.store(functions.is_window, std::memory_order_relaxed);
  attached_functions.text_length.store(functions.text_length, std::memory_order_relaxed);
  attached_functions.text.store(functions.text, std::memory_order_relaxed);
  attached_functions.close.store(functions.close, std::memory_order_relaxed);
  attached_functions.post_keys.store(functions.post_keys, std::memory_order_relaxed);
  attached_functions.post_click.store(functions.post_click, std::memory_order_relaxed);
  attached_functions.attached.store(true, std::memory_order_release);
}

void detach() {
  attached_functions.attached.store(false, std::memory_order_release);
  attached_functions.display_name.store(nullptr, std::memory_order_release);
}

std::optional<std::string> display_name(std::int32_t vm) {
  auto lent_display_name = attached_functions.display_name.load(std::memory_order_acquire);
  if (lent_display_name == nullptr) return std::nullopt;
  char buffer[256];
  const std::int32_t length = lent_display_name(vm, buffer, sizeof buffer);
  // A cut name is no name: it could denote another display.
  if (length < 0 || length >= static_cast<std::int32_t>(sizeof buffer)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

namespace {

struct EnumerationState {
  const std::function<bool(WindowHandle)>* visit;
};

std::int32_t visit_one(WindowHandle window, void* user) {
  auto* state = static_cast<EnumerationState*>(user);
  return (*state->visit)(window) ? 1 : 0;
}

}  // namespace

void enumerate_windows(const std::function<bool(WindowHandle)>& visit) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) return;
  EnumerationState state{&visit};
  attached_functions.enumerate.load(std::memory_order_relaxed)(&visit_one, &state);
}

bool is_window(WindowHandle window) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) return false;
  return attached_functions.is_window.load(std::memory_order_relaxed)(window) != 0;
}

std::int32_t window_text_length(WindowHandle window) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) return 0;
  return attached_functions.text_length.load(std::memory_order_relaxed)(window);
}

std::int32_t window_text(WindowHandle window, TextUnit* buffer, std::int32_t capacity) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) {
    if (buffer != nullptr && capacity > 0) buffer[0] = 0;
    return 0;
  }
  return attached_functions.text.load(std::memory_order_relaxed)(window, buffer, capacity);
}

bool close_window(WindowHandle window) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) return false;
  auto close = attached_functions.close.load(std::memory_order_relaxed);
  return close != nullptr && close(window) != 0;
}

bool post_keys(WindowHandle window, std::span<const KeyStroke> strokes) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) return false;
  auto post = attached_functions.post_keys.load(std::memory_order_relaxed);
  if (post == nullptr || strokes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  return post(window, strokes.data(), static_cast<std::int32_t>(strokes.size())) != 0;
}

bool post_click(WindowHandle window, const MouseClick& click) {
  if (!attached_functions.attached.load(std::memory_order_acquire)) return false;
  auto post = attached_functions.post_click.load(std::memory_order_relaxed);
  return post != nullptr && post(window, &click) != 0;
}

}  // namespace corvane::platform::lent
