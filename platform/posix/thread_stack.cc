// Thread stacks on POSIX: bounds from pthread_getattr_np where the C library
// has it (glibc, musl), threads of a chosen stack size from pthread_create.
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <cstdlib>
#endif

#include "platform/platform.h"

namespace corvane::platform {
namespace {

struct NewThreadCall {
  void (*body)(void*);
  void* context;
};

void* run_new_thread_call(void* argument) {
  auto* call = static_cast<NewThreadCall*>(argument);
  call->body(call->context);
  return nullptr;
}

}  // namespace

std::optional<StackBounds> current_stack_bounds() {
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
  std::optional<StackBounds> bounds;
  void* address = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address != nullptr && size > 0) {
    pthread_attr_getguardsize(&attributes, &guard);
    bounds = StackBounds{reinterpret_cast<std::uintptr_t>(address) + guard,
                         reinterpret_cast<std::uintptr_t>(address) + size};
  }
  pthread_attr_destroy(&attributes);
  return bounds;
#else
  return std::nullopt;
#endif
}

bool run_on_new_thread(void (*body)(void*), void* context, std::size_t stack_size) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (pthread_attr_setstacksize(&attributes, stack_size) != 0) {
    pthread_attr_destroy(&attributes);
    return false;
  }
  NewThreadCall call{body, context};
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &run_new_thread_call, &call);
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

void limit_allocator_arenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  // glibc keeps freed pages of every arena; trimming returns them (madvise) to the system.
  malloc_trim(0);
#endif
}

}  // namespace corvane::platform
