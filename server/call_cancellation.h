// CallCancellation: tells a running method that its call was cancelled (the client cancelled it,
// disconnected, or its deadline passed), and wakes it if it is waiting.
//
// The gRPC layer owns one per call and makes it the running thread's current() while the method
// runs; cancel() comes from gRPC's thread. A method that waits registers a waker (WakerScope)
// before it first looks at cancelled(), and its wait condition includes cancelled(): cancel() sets
// the flag, then runs the registered waker outside the token's own lock, so that the waker may take
// the lock the waiter sleeps under. A waker can run just after its scope ended; it must stay
// callable for as long as the token lives.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/mutex.h"
#include "server/status_texts.h"  // kCallCancelled, the text of a call that ends because it was cancelled

namespace corvane {

class CallCancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // The call's deadline, when it has one. Set by the gRPC layer before the method runs, and read
  // only by the thread that runs it.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }
  // The call has a deadline and it has passed: a cancellation is then the deadline's.
  bool deadline_passed() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }

  // The cancellation of the call that the calling thread runs now; nullptr outside a call.
  static CallCancellation* current();

  // Makes a token the thread's current() for its lifetime.
  class CurrentScope {
   public:
    explicit CurrentScope(CallCancellation& token);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    CallCancellation* previous_;
  };

  // Registers `wake` with the thread's current call, if any, for its lifetime.
  class WakerScope {
   public:
    explicit WakerScope(std::function<void()> wake);
    ~WakerScope();
    WakerScope(const WakerScope&) = delete;
    WakerScope& operator=(const WakerScope&) = delete;
    // The current call was cancelled.
    bool cancelled() const { return token_ != nullptr && token_->cancelled(); }

   private:
    CallCancellation* token_;
  };

 private:
  std::atomic<bool> cancelled_{false};
  Mutex mutex_;
  std::function<void()> waker_ ABSL_GUARDED_BY(mutex_);
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace corvane
