/*
 * Keeps the running calls and open streams under one mutex together with the stopping flag.
 * Registration tests the flag under the same lock that stop() holds throughout, so each item is
 * either refused or seen by stop().
 */
#include "webdriver/running_calls.h"

#include <utility>

namespace corvane::webdriver {

RunningCalls::Call::Call(RunningCalls& calls, CallCancellation& cancellation)
    : calls_(calls), cancellation_(cancellation), admitted_(calls.begin(cancellation)) {}

RunningCalls::Call::~Call() {
  // A refused call was never inserted, so it has nothing to take out.
  if (admitted_) calls_.end(cancellation_);
}

bool RunningCalls::begin(CallCancellation& cancellation) {
  MutexLock lock(mutex_);
  if (stopping_) return false;
  calls_.insert(&cancellation);
  return true;
}

void RunningCalls::end(CallCancellation& cancellation) {
  MutexLock lock(mutex_);
  calls_.erase(&cancellation);
}

std::optional<RunningCalls::StreamId> RunningCalls::add_stream(std::function<void()> stop) {
  MutexLock lock(mutex_);
  if (stopping_) return std::nullopt;
  const StreamId id = next_stream_++;
  streams_.emplace(id, std::move(stop));
  return id;
}

void RunningCalls::remove_stream(StreamId stream) {
  std::function<void()> removed;  // dropped outside the lock: it may own its stream
  MutexLock lock(mutex_);
  if (auto found = streams_.find(stream); found != streams_.end()) {
    removed = std::move(found->second);
    streams_.erase(found);
  }
}

bool RunningCalls::stopping() const {
  MutexLock lock(mutex_);
  return stopping_;
}

void RunningCalls::stop() {
  MutexLock lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  // The pointers stay valid during this loop: an admitted Call's destructor waits in end() for the
  // lock before its scope can go on.
  for (CallCancellation* running : calls_) running->cancel();
  for (const auto& [id, stop_stream] : streams_) stop_stream();
}

}  // namespace corvane::webdriver
