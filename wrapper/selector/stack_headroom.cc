#include "wrapper/selector/stack_headroom.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/platform.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace corvane::selector {
namespace {

std::atomic<std::size_t> started{0};

std::optional<platform::StackBounds> look_up_stack_bounds() {
  auto bounds = platform::current_stack_bounds();
  if (bounds && kUsableStackWindow != 0 && bounds->highest - bounds->lowest > kUsableStackWindow) {
    bounds->lowest = bounds->highest - kUsableStackWindow;
  }
  return bounds;
}

}  // namespace

bool has_stack_headroom(std::size_t minimum) {
  // A per-thread cache of a fact that never changes for the thread.
  thread_local const std::optional<platform::StackBounds> bounds = look_up_stack_bounds();
  if (!bounds) return false;
#if defined(_MSC_VER) && !defined(__clang__)
  const auto frame = reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
#else
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
  // A frame outside the thread's own stack (some other stack is running):
  // nothing is known about the room left.
  if (frame <= bounds->lowest || frame > bounds->highest) return false;
  return frame - bounds->lowest >= minimum;
}

bool run_on_fresh_stack(void (*body)(void*), void* context, std::size_t stack_size) {
  started.fetch_add(1, std::memory_order_relaxed);
  return platform::run_on_new_thread(body, context, stack_size);
}

std::size_t fresh_stacks_started() { return started.load(std::memory_order_relaxed); }

}  // namespace corvane::selector
