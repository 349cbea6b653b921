/*
 * Lets one thread cancel a call running on another: CurrentScope makes a token its thread's
 * current one, WakerScope sets a wake function on that token, and cancel() sets the flag and calls
 * the function.
 */
#include "server/call_cancellation.h"

#include <utility>

namespace corvane {
namespace {

thread_local CallCancellation* current_call = nullptr;

}  // namespace

void CallCancellation::cancel() {
  std::function<void()> wake;
  {
    MutexLock lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    wake = waker_;
  }
  // Called after mutex_ is released, so the function may take that mutex itself.
  if (wake) wake();
}

CallCancellation* CallCancellation::current() { return current_call; }

CallCancellation::CurrentScope::CurrentScope(CallCancellation& token) : previous_(current_call) {
  current_call = &token;
}

// Restoring the earlier token lets scopes nest.
CallCancellation::CurrentScope::~CurrentScope() { current_call = previous_; }

CallCancellation::WakerScope::WakerScope(std::function<void()> wake) : token_(current_call) {
  if (token_ == nullptr) return;
  MutexLock lock(token_->mutex_);
  token_->waker_ = std::move(wake);
}

CallCancellation::WakerScope::~WakerScope() {
  if (token_ == nullptr) return;
  MutexLock lock(token_->mutex_);
  token_->waker_ = nullptr;
}

}  // namespace corvane
