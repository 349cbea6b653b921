// Top-level windows on Linux, answered by the window exports of the bridge
// library that the loader attached (our Linux access bridge, or the fake
// bridge of the tests). With no module attached there are no windows.
//
// The four function pointers are published together: attach stores them
// before the "attached" flag with release order; readers load the flag with
// acquire order. They are process-wide because the loaded module is. The
// display-name export is optional and published on its own.
#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/bridge_module.h"

namespace corvane::platform {
namespace {

struct WindowExports {
  std::atomic<jabapi::CorvaneEnumWindowsFn> enumerate{nullptr};
  std::atomic<jabapi::CorvaneIsWindowFn> is_window{nullptr};
  std::atomic<jabapi::CorvaneGetWindowTextLengthFn> text_length{nullptr};
  std::atomic<jabapi::CorvaneGetWindowTextFn> text{nullptr};
  // Optional exports: null when the module lacks them.
  std::atomic<jabapi::CorvaneCloseWindowFn> close{nullptr};
  std::atomic<jabapi::CorvanePostKeysFn> post_keys{nullptr};
  std::atomic<bool> attached{false};
  std::atomic<jabapi::CorvaneGetDisplayNameFn> display_name{nullptr};
  std::atomic<jabapi::CorvaneVmStateFn> vm_state{nullptr};
  std::atomic<jabapi::CorvaneWindowVmStateFn> window_vm_state{nullptr};
};

WindowExports window_exports;

template <class Fn>
Fn lookup(LibraryHandle module, const char* name) {
  return reinterpret_cast<Fn>(find_symbol(module, name));
}

}  // namespace

void attach_bridge_module(LibraryHandle module) {
  detach_bridge_module();
  if (module == nullptr) return;
  window_exports.display_name.store(lookup<jabapi::CorvaneGetDisplayNameFn>(module, "corvaneGetDisplayName"),
                                    std::memory_order_release);
  window_exports.vm_state.store(lookup<jabapi::CorvaneVmStateFn>(module, "corvaneVmState"),
                                std::memory_order_release);
  window_exports.window_vm_state.store(lookup<jabapi::CorvaneWindowVmStateFn>(module, "corvaneWindowVmState"),
                                       std::memory_order_release);
  auto enumerate = lookup<jabapi::CorvaneEnumWindowsFn>(module, "corvaneEnumWindows");
  auto is_window_fn = lookup<jabapi::CorvaneIsWindowFn>(module, "corvaneIsWindow");
  auto text_length = lookup<jabapi::CorvaneGetWindowTextLengthFn>(module, "corvaneGetWindowTextLength");
  auto text = lookup<jabapi::CorvaneGetWindowTextFn>(module, "corvaneGetWindowText");
  if (!enumerate || !is_window_fn || !text_length || !text) return;
  window_exports.enumerate.store(enumerate, std::memory_order_relaxed);
  window_exports.is_window.store(is_window_fn, std::memory_order_relaxed);
  window_exports.text_length.store(text_length, std::memory_order_relaxed);
  window_exports.text.store(text, std::memory_order_relaxed);
  window_exports.close.store(lookup<jabapi::CorvaneCloseWindowFn>(module, "corvaneCloseWindow"),
                             std::memory_order_relaxed);
  window_exports.post_keys.store(lookup<jabapi::CorvanePostKeysFn>(module, "corvanePostKeys"),
                                 std::memory_order_relaxed);
  window_exports.attached.store(true, std::memory_order_release);
}

void detach_bridge_module() {
  window_exports.attached.store(false, std::memory_order_release);
  window_exports.display_name.store(nullptr, std::memory_order_release);
  window_exports.vm_state.store(nullptr, std::memory_order_release);
  window_exports.window_vm_state.store(nullptr, std::memory_order_release);
}

namespace {

std::optional<BridgeVmState> vm_state_of(jabapi::jint state) {
  switch (state) {
    case jabapi::kCorvaneVmAnswering:
      return BridgeVmState::Answering;
    case jabapi::kCorvaneVmNotAnswering:
      return BridgeVmState::NotAnswering;
    case jabapi::kCorvaneVmGone:
      return BridgeVmState::Gone;
    default:
      return std::nullopt;  // a state this side does not know: find out by a call
  }
}

}  // namespace

std::optional<BridgeVmState> bridge_vm_state(jabapi::VmId vm) {
  auto vm_state = window_exports.vm_state.load(std::memory_order_acquire);
  if (vm_state == nullptr) return std::nullopt;
  return vm_state_of(vm_state(vm));
}

std::optional<BridgeVmState> bridge_window_vm_state(jabapi::JabHwnd window) {
  auto window_vm_state = window_exports.window_vm_state.load(std::memory_order_acquire);
  if (window_vm_state == nullptr) return std::nullopt;
  return vm_state_of(window_vm_state(window));
}

std::optional<std::string> bridge_display_name(jabapi::VmId vm) {
  auto display_name = window_exports.display_name.load(std::memory_order_acquire);
  if (display_name == nullptr) return std::nullopt;
  char buffer[256];
  const jabapi::jint length = display_name(vm, buffer, sizeof buffer);
  // A cut name is no name: it could denote another display.
  if (length < 0 || length >= static_cast<jabapi::jint>(sizeof buffer)) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

namespace {

struct EnumerationState {
  const std::function<bool(jabapi::JabHwnd)>* visit;
};

jabapi::BOOL visit_one(jabapi::JabHwnd window, void* user) {
  auto* state = static_cast<EnumerationState*>(user);
  return (*state->visit)(window) ? 1 : 0;
}

}  // namespace

void enumerate_windows(const std::function<bool(jabapi::JabHwnd)>& visit) {
  if (!window_exports.attached.load(std::memory_order_acquire)) return;
  EnumerationState state{&visit};
  window_exports.enumerate.load(std::memory_order_relaxed)(&visit_one, &state);
}

bool is_window(jabapi::JabHwnd window) {
  if (!window_exports.attached.load(std::memory_order_acquire)) return false;
  return window_exports.is_window.load(std::memory_order_relaxed)(window) != 0;
}

std::int32_t window_text_length(jabapi::JabHwnd window) {
  if (!window_exports.attached.load(std::memory_order_acquire)) return 0;
  return window_exports.text_length.load(std::memory_order_relaxed)(window);
}

std::int32_t window_text(jabapi::JabHwnd window, jabapi::JabChar* buffer, std::int32_t capacity) {
  if (!window_exports.attached.load(std::memory_order_acquire)) {
    if (buffer != nullptr && capacity > 0) buffer[0] = 0;
    return 0;
  }
  return window_exports.text.load(std::memory_order_relaxed)(window, buffer, capacity);
}

bool close_window(jabapi::JabHwnd window) {
  if (!window_exports.attached.load(std::memory_order_acquire)) return false;
  auto close = window_exports.close.load(std::memory_order_relaxed);
  return close != nullptr && close(window) != 0;
}

bool post_keys(jabapi::JabHwnd window, std::span<const jabapi::CorvaneKeyStroke> strokes) {
  if (!window_exports.attached.load(std::memory_order_acquire)) return false;
  auto post = window_exports.post_keys.load(std::memory_order_relaxed);
  if (post == nullptr || strokes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  return post(window, strokes.data(), static_cast<jabapi::jint>(strokes.size())) != 0;
}

}  // namespace corvane::platform
