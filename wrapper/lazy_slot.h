// LazySlot: one value computed on first use, safely from many threads.
//
// The first caller of `get` computes the value; concurrent callers wait for
// it and all see the one stored value. A computation that throws leaves the
// slot not computed: the exception reaches its caller, and the next caller
// (or one that was waiting) computes again. `reset` returns the slot to not
// computed.
//
// Thread safety: `get` may be called from any number of threads at once;
// `reset` needs exclusive access (nobody reading or computing).
#ifndef CORVANE_WRAPPER_LAZY_SLOT_H_
#define CORVANE_WRAPPER_LAZY_SLOT_H_

#include <atomic>
#include <utility>

namespace corvane {

// The first caller moves the state from not computed to computing, computes,
// publishes with a release store and wakes the others; everyone else waits
// until the state reads computed.
template <class T>
class LazySlot {
 public:
  template <class Compute>
  const T& get(Compute&& compute) {
    int state = state_.load(std::memory_order_acquire);
    if (state == kComputed) return value_;
    int expected = kNotComputed;
    if (state == kNotComputed &&
        state_.compare_exchange_strong(expected, kComputing, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      try {
        value_ = compute();
      } catch (...) {
        // Nobody may wait for a value that will never come: the next caller computes again.
        state_.store(kNotComputed, std::memory_order_release);
        state_.notify_all();
        throw;
      }
      state_.store(kComputed, std::memory_order_release);
      state_.notify_all();
      return value_;
    }
    while ((state = state_.load(std::memory_order_acquire)) != kComputed) {
      if (state == kNotComputed) return get(std::forward<Compute>(compute));  // the computer failed
      state_.wait(state, std::memory_order_acquire);
    }
    return value_;
  }

  // Exclusive access required: nobody may be reading or computing.
  void reset() {
    value_ = T{};
    state_.store(kNotComputed, std::memory_order_relaxed);
  }

 private:
  enum State : int { kNotComputed = 0, kComputing = 1, kComputed = 2 };

  std::atomic<int> state_{kNotComputed};
  T value_{};
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_LAZY_SLOT_H_
