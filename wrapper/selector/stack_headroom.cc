#include "wrapper/selector/stack_headroom.h"

#include <cstdint>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace corvane::selector {
namespace {

struct StackBounds {
  bool known = false;
  std::uintptr_t lowest = 0;   // lowest usable address (above the guard)
  std::uintptr_t highest = 0;  // one past the highest address
};

StackBounds look_up_stack_bounds() {
  StackBounds bounds;
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
  void* address = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address != nullptr && size > 0) {
    pthread_attr_getguardsize(&attributes, &guard);
    bounds.known = true;
    bounds.lowest = reinterpret_cast<std::uintptr_t>(address) + guard;
    bounds.highest = reinterpret_cast<std::uintptr_t>(address) + size;
    if (kUsableStackWindow != 0 && bounds.highest - bounds.lowest > kUsableStackWindow) {
      bounds.lowest = bounds.highest - kUsableStackWindow;
    }
  }
  pthread_attr_destroy(&attributes);
#endif
  return bounds;
}

#if defined(__linux__)
struct FreshStackCall {
  void (*body)(void*);
  void* context;
};

void* run_fresh_stack_call(void* argument) {
  auto* call = static_cast<FreshStackCall*>(argument);
  call->body(call->context);
  return nullptr;
}
#endif

}  // namespace

bool has_stack_headroom(std::size_t minimum) {
  // A per-thread cache of a fact that never changes for the thread.
  thread_local const StackBounds bounds = look_up_stack_bounds();
  if (!bounds.known) return false;
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // A frame outside the thread's own stack (some other stack is running):
  // nothing is known about the room left.
  if (frame <= bounds.lowest || frame > bounds.highest) return false;
  return frame - bounds.lowest >= minimum;
}

bool run_on_fresh_stack(void (*body)(void*), void* context, std::size_t stack_size) {
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (pthread_attr_setstacksize(&attributes, stack_size) != 0) {
    pthread_attr_destroy(&attributes);
    return false;
  }
  FreshStackCall call{body, context};
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &run_fresh_stack_call, &call);
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return true;
#else
  (void)body;
  (void)context;
  (void)stack_size;
  return false;
#endif
}

}  // namespace corvane::selector
