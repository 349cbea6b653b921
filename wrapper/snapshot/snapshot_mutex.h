// SnapshotMutex: the lock of the selected window's snapshot (TreeState).
// Readers share it (lock_shared, through SharedSnapshotLock); the tree updater,
// SelectWindow and RefreshTree take it alone (lock, through
// ExclusiveSnapshotLock). Both scoped locks carry the annotations of clang's
// thread-safety analysis, as the mutex does. A writer that asks is served before readers that come
// after it: with many clients reading all the time, the updater still gets its
// turn (the system's reader-writer lock on Linux prefers readers and would let
// it starve). Not recursive: a thread holding it in either mode must not ask
// for it again. Works with std::condition_variable_any in both modes (wait
// on the scoped lock).
//
// Thread safety: every member may be called from any thread.
#ifndef CORVANE_WRAPPER_SNAPSHOT_MUTEX_H_
#define CORVANE_WRAPPER_SNAPSHOT_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <cstddef>
#include <utility>

#include "platform/mutex.h"

namespace corvane {

class ABSL_LOCKABLE SnapshotMutex {
 public:
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    MutexLock guard(mutex_);
    ++writers_waiting_;
    writer_turn_.wait(guard, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    MutexLock guard(mutex_);
    if (writer_ || readers_ != 0) return false;
    writer_ = true;
    return true;
  }
  void unlock() ABSL_UNLOCK_FUNCTION() {
    {
      MutexLock guard(mutex_);
      writer_ = false;
    }
    writer_turn_.notify_one();
    reader_turn_.notify_all();
  }

  void lock_shared() ABSL_SHARED_LOCK_FUNCTION() {
    MutexLock guard(mutex_);
    reader_turn_.wait(guard, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
  }
  bool try_lock_shared() ABSL_SHARED_TRYLOCK_FUNCTION(true) {
    MutexLock guard(mutex_);
    if (writer_ || writers_waiting_ != 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() ABSL_UNLOCK_FUNCTION() {
    bool last = false;
    {
      MutexLock guard(mutex_);
      last = --readers_ == 0 && writers_waiting_ != 0;
    }
    if (last) writer_turn_.notify_one();
  }

  // Whether a writer waits for its turn: a long reader may give way (drop its shared hold and
  // take it again), so that neither the writer nor the readers behind it wait for the reader.
  bool writer_waiting() const {
    MutexLock guard(mutex_);
    return writers_waiting_ != 0;
  }

  // Whether a reader taking the mutex now would have it at once: no writer holds it or waits. The
  // answer may be out of date as soon as it is given; for choosing where a short read runs.
  bool readable_now() const {
    MutexLock guard(mutex_);
    return !writer_ && writers_waiting_ == 0;
  }

  // Tells the analysis that the caller holds the mutex at least shared (a
  // SharedSnapshotLock handed over by a function); no check at run time.
  void assert_shared_held() const ABSL_ASSERT_SHARED_LOCK() {}

 private:
  mutable Mutex mutex_;
  CondVar writer_turn_;
  CondVar reader_turn_;
  std::size_t readers_ ABSL_GUARDED_BY(mutex_) = 0;
  std::size_t writers_waiting_ ABSL_GUARDED_BY(mutex_) = 0;
  bool writer_ ABSL_GUARDED_BY(mutex_) = false;
};

// Holds a SnapshotMutex alone for its scope; unlock() and lock() drop and
// retake it (std::condition_variable_any waits through them).
class ABSL_SCOPED_LOCKABLE ExclusiveSnapshotLock {
 public:
  explicit ExclusiveSnapshotLock(SnapshotMutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~ExclusiveSnapshotLock() ABSL_UNLOCK_FUNCTION() {
    if (owns_) mutex_.unlock();
  }
  ExclusiveSnapshotLock(const ExclusiveSnapshotLock&) = delete;
  ExclusiveSnapshotLock& operator=(const ExclusiveSnapshotLock&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    mutex_.lock();
    owns_ = true;
  }
  void unlock() ABSL_UNLOCK_FUNCTION() {
    owns_ = false;
    mutex_.unlock();
  }

 private:
  SnapshotMutex& mutex_;
  bool owns_ = true;
};

// Shares a SnapshotMutex for its scope; unlock() and lock() as above. Movable,
// so that a wait can hand the held lock to its caller; the analysis does not
// follow the move, so the caller states what it holds with
// SnapshotMutex::assert_shared_held.
class ABSL_SCOPED_LOCKABLE SharedSnapshotLock {
 public:
  explicit SharedSnapshotLock(SnapshotMutex& mutex) ABSL_SHARED_LOCK_FUNCTION(mutex) : mutex_(&mutex) {
    mutex_->lock_shared();
  }
  SharedSnapshotLock(SharedSnapshotLock&& other) noexcept
      : mutex_(other.mutex_), owns_(std::exchange(other.owns_, false)) {}
  ~SharedSnapshotLock() ABSL_UNLOCK_FUNCTION() {
    if (owns_) mutex_->unlock_shared();
  }
  SharedSnapshotLock(const SharedSnapshotLock&) = delete;
  SharedSnapshotLock& operator=(const SharedSnapshotLock&) = delete;
  SharedSnapshotLock& operator=(SharedSnapshotLock&&) = delete;

  void lock() ABSL_SHARED_LOCK_FUNCTION() {
    mutex_->lock_shared();
    owns_ = true;
  }
  void unlock() ABSL_UNLOCK_FUNCTION() {
    owns_ = false;
    mutex_->unlock_shared();
  }

 private:
  SnapshotMutex* mutex_;
  bool owns_ = true;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_SNAPSHOT_MUTEX_H_
