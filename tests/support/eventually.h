// eventually: waits for a condition that no event announces (a count of live
// references, of open streams, a line a child process prints), polling it
// within a generous bound, so that a loaded two-core machine passes as a fast
// one does. It answers the condition's last value: a test asserts on it and,
// when the bound ran out, prints what it saw instead.
#ifndef CORVANE_TESTS_SUPPORT_EVENTUALLY_H_
#define CORVANE_TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <thread>

namespace corvane::test_support {

// Long enough for a sanitizer build on a busy machine; a condition that holds
// answers at once, so only a failing test waits it out.
inline constexpr std::chrono::seconds kPatience{120};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace corvane::test_support

#endif  // CORVANE_TESTS_SUPPORT_EVENTUALLY_H_
