// LazySlot: one value computed on first use, safely from many threads.
//
// The first caller of `get` computes the value; concurrent callers wait for
// it and all see the one stored value. A computation that throws leaves the
// slot not computed: the exception reaches its caller, and the next caller
// (or one that was waiting) computes again. `reset` returns the slot to not
// computed.
//
// `try_get` is `get` for a computation that can fail without throwing: it
// returns std::expected<T, Error>. A value is stored as with `get`; a failure
// is never stored: the slot stays not computed and the next caller computes
// again (so a value that could not be had comes as soon as it can be). The
// callers that were waiting for the failed computation share its failure
// rather than each computing again in turn (one failure, however slow, is
// then one wait, not one per waiting caller).
//
// Thread safety: `get` and `try_get` may be called from any number of
// threads at once (one slot is read through one of them, not both); `reset`
// needs exclusive access (nobody reading or computing).
#ifndef CORVANE_WRAPPER_LAZY_SLOT_H_
#define CORVANE_WRAPPER_LAZY_SLOT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "platform/mutex.h"

namespace corvane {

namespace lazy_slot_detail {

// Where callers sleep while a slot is being computed: one of a few mutex and
// condition pairs, picked by the slot's address, shared by every slot (waiting
// is rare: only callers that meet a computation under way). A slot leaves the
// computing state only under its pair's mutex, so a caller that found it
// computing cannot miss the wake-up. (std::atomic::wait is not used: libstdc++ 12 on a
// platform without futexes, as the mingw-w64 build for Windows is, can lose
// its wake-ups and leave every waiter asleep for good.)
struct Waiters {
  Mutex mutex;
  CondVar changed;
};

inline Waiters& waiters_for(const void* slot) {
  constexpr std::size_t kPairs = 64;
  static Waiters pairs[kPairs];
  return pairs[(reinterpret_cast<std::uintptr_t>(slot) / 64) % kPairs];
}

}  // namespace lazy_slot_detail

// The first caller moves the state from not computed to computing, computes,
// publishes the result and wakes the others; everyone else waits until the
// state reads computed.
//
// Invariants (failures of try_get): `failures_` counts the failed
// computations and `error_` holds the last one's error; both change only
// under the slot's pair's mutex, together with the state's return to not
// computed, so a waiter that saw the count before it slept knows, under that
// mutex, whether the computation it waited for failed and with what.
template <class T, class Error = std::monostate>
class LazySlot {
 public:
  template <class Compute>
  const T& get(Compute&& compute) {
    int state = state_.load(std::memory_order_acquire);
    if (state == kComputed) return value_;
    int expected = kNotComputed;
    if (state == kNotComputed &&
        state_.compare_exchange_strong(expected, kComputing, std::memory_order_acq_rel, std::memory_order_acquire)) {
      try {
        value_ = compute();
      } catch (...) {
        // Nobody may wait for a value that will never come: the next caller computes again.
        publish(kNotComputed);
        throw;
      }
      publish(kComputed);
      return value_;
    }
    while ((state = state_.load(std::memory_order_acquire)) != kComputed) {
      if (state == kNotComputed) return get(std::forward<Compute>(compute));  // the computer failed
      lazy_slot_detail::Waiters& waiters = lazy_slot_detail::waiters_for(this);
      MutexLock lock(waiters.mutex);
      waiters.changed.wait(lock, [&] { return state_.load(std::memory_order_acquire) != kComputing; });
    }
    return value_;
  }

  // `compute` returns std::expected<T, Error>. The value, by reference (valid
  // until reset), or the failure of this caller's computation or of the one it
  // waited for.
  template <class Compute>
  std::expected<std::reference_wrapper<const T>, Error> try_get(Compute&& compute) {
    lazy_slot_detail::Waiters& waiters = lazy_slot_detail::waiters_for(this);
    while (true) {
      int state = state_.load(std::memory_order_acquire);
      if (state == kComputed) return std::cref(value_);
      int expected = kNotComputed;
      if (state == kNotComputed &&
          state_.compare_exchange_strong(expected, kComputing, std::memory_order_acq_rel, std::memory_order_acquire)) {
        std::expected<T, Error> result;
        try {
          result = compute();
        } catch (...) {
          publish(kNotComputed);
          throw;
        }
        if (!result) {
          {
            MutexLock lock(waiters.mutex);
            error_ = std::make_unique<Error>(result.error());
            ++failures_;
            state_.store(kNotComputed, std::memory_order_release);
          }
          waiters.changed.notify_all();
          return std::unexpected(std::move(result.error()));
        }
        value_ = std::move(*result);
        publish(kComputed);
        return std::cref(value_);
      }
      MutexLock lock(waiters.mutex);
      // Counted under the mutex, after which a failure can only be published by the computation
      // under way (or a later one), never missed.
      const std::uint32_t failures_seen = failures_;
      waiters.changed.wait(
          lock, [&] { return state_.load(std::memory_order_acquire) != kComputing || failures_ != failures_seen; });
      if (failures_ != failures_seen) return std::unexpected(*error_);
      // Computed (read again at the top), or the computation threw: the next pass computes.
    }
  }

  // Exclusive access required: nobody may be reading or computing.
  void reset() {
    value_ = T{};
    error_.reset();
    state_.store(kNotComputed, std::memory_order_relaxed);
  }

 private:
  enum State : int { kNotComputed = 0, kComputing = 1, kComputed = 2 };

  void publish(int state) {
    lazy_slot_detail::Waiters& waiters = lazy_slot_detail::waiters_for(this);
    {
      MutexLock lock(waiters.mutex);
      state_.store(state, std::memory_order_release);
    }
    waiters.changed.notify_all();
  }

  std::atomic<int> state_{kNotComputed};
  // Guarded by the mutex of waiters_for(this) (a pair chosen by address, which the analysis
  // cannot name). The count only tells one failure from the next, so it may wrap; the error is
  // held apart, as failures are rare and a node keeps several slots.
  std::uint32_t failures_ = 0;
  T value_{};
  std::unique_ptr<Error> error_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_LAZY_SLOT_H_
