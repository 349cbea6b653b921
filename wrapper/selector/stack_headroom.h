// Deep recursion without stack exhaustion: `with_stack_headroom(f)` runs `f`
// on the calling thread when enough of its stack remains, and otherwise on a
// freshly allocated stack (a new thread that the caller waits for), so that
// recursion over a selector nested ten thousand levels deep works on any
// thread, a small request thread included.
//
// Recursive code calls it once per level of nesting (for example around the
// recursion into the selector of `:has()`); each fresh stack then serves many
// levels before the next switch. `f` runs to completion before the call
// returns, on exactly one thread, so it may freely use the caller's state by
// reference; the thread start and join order every access.
//
// The threads are bounded by the depth: a fresh stack is large (16 MiB of
// address space, committed only as far as it is used) and carries several
// thousand levels of selector nesting, and selectors are nested at most
// kMaxSelectorNesting deep (parser.h), so one request starts a handful of
// threads at most, one after the other inside each other.
//
// Thread-safe. The stack bounds of each thread are looked up once and cached
// in a thread-local value (the lookup can read /proc on the main thread).
#ifndef CORVANE_WRAPPER_SELECTOR_STACK_HEADROOM_H_
#define CORVANE_WRAPPER_SELECTOR_STACK_HEADROOM_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane::selector {

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_STACK_HEADROOM_INFLATED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_STACK_HEADROOM_INFLATED 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define CORVANE_STACK_HEADROOM_SHALLOW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_STACK_HEADROOM_SHALLOW 1
#endif
#endif

#if defined(CORVANE_STACK_HEADROOM_INFLATED)
// AddressSanitizer's redzones make frames several times larger.
inline constexpr std::size_t kMinimumStackHeadroom = 256 * 1024;
inline constexpr std::size_t kFreshStackSize = 64 * 1024 * 1024;
inline constexpr std::size_t kUsableStackWindow = 0;
#elif defined(CORVANE_STACK_HEADROOM_SHALLOW)
// ThreadSanitizer's bookkeeping grows with the depth of the call stack, so
// deep recursion on the main thread's large stack is slow; no thread goes
// deeper than a fresh stack would.
inline constexpr std::size_t kMinimumStackHeadroom = 64 * 1024;
inline constexpr std::size_t kFreshStackSize = 1024 * 1024;
inline constexpr std::size_t kUsableStackWindow = 1024 * 1024;
#else
inline constexpr std::size_t kMinimumStackHeadroom = 64 * 1024;
inline constexpr std::size_t kFreshStackSize = 16 * 1024 * 1024;
inline constexpr std::size_t kUsableStackWindow = 0;
#endif

// True when at least `minimum` bytes of the running thread's stack remain
// below the caller's frame; false when that cannot be determined. A non-zero
// kUsableStackWindow counts only that many bytes from the stack's top.
bool has_stack_headroom(std::size_t minimum);

// Runs `body(context)` on a new thread with a stack of `stack_size` bytes and
// waits for it to finish. False (and `body` not run) when no thread could be
// started.
bool run_on_fresh_stack(void (*body)(void*), void* context, std::size_t stack_size);

// The fresh stacks (threads) started so far by the whole process; for tests
// and diagnosis.
std::size_t fresh_stacks_started();

template <class F>
auto with_stack_headroom(F&& f) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  using Function = std::remove_reference_t<F>;
  if (has_stack_headroom(kMinimumStackHeadroom)) return f();
  if constexpr (std::is_void_v<Result>) {
    auto body = [](void* context) { (*static_cast<Function*>(context))(); };
    // Without a fresh stack there is nothing better than trying in place.
    if (!run_on_fresh_stack(body, std::addressof(f), kFreshStackSize)) f();
  } else {
    struct Call {
      Function* function;
      std::optional<Result> result;
    } call{std::addressof(f), std::nullopt};
    auto body = [](void* context) {
      auto* running = static_cast<Call*>(context);
      running->result.emplace((*running->function)());
    };
    if (!run_on_fresh_stack(body, &call, kFreshStackSize)) return f();
    return std::move(*call.result);
  }
}

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_STACK_HEADROOM_H_
