/*
 * Latches the first stop or passed deadline, so later calls return true without locking.
 */
#include "wrapper/selector/match_context.h"

namespace corvane::selector {

bool MatchingContext::stopped() {
  if (stopped_.load(std::memory_order_acquire)) return true;
  if (!checks_) return false;
  MutexLock lock(asking_);
  // Another worker may have latched the stop while this one waited for the lock.
  if (stopped_.load(std::memory_order_relaxed)) return true;
  const bool stop = (deadline_ && Clock::now() >= *deadline_) || (stop_ && stop_());
  if (stop) stopped_.store(true, std::memory_order_release);
  return stop;
}

}  // namespace corvane::selector
