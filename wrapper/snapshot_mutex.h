// SnapshotMutex: the lock of the selected window's snapshot (TreeState).
// Readers share it (lock_shared, through std::shared_lock); the tree updater,
// SelectWindow and RefreshTree take it alone (lock, through std::lock_guard or
// std::unique_lock). A writer that asks is served before readers that come
// after it: with many clients reading all the time, the updater still gets its
// turn (the system's reader-writer lock on Linux prefers readers and would let
// it starve). Not recursive: a thread holding it in either mode must not ask
// for it again. Works with std::condition_variable_any in both modes.
//
// Thread safety: every member may be called from any thread.
#ifndef CORVANE_WRAPPER_SNAPSHOT_MUTEX_H_
#define CORVANE_WRAPPER_SNAPSHOT_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvane {

class ABSL_LOCKABLE SnapshotMutex {
 public:
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    std::unique_lock guard(mutex_);
    ++writers_waiting_;
    writer_turn_.wait(guard, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    std::lock_guard guard(mutex_);
    if (writer_ || readers_ != 0) return false;
    writer_ = true;
    return true;
  }
  void unlock() ABSL_UNLOCK_FUNCTION() {
    {
      std::lock_guard guard(mutex_);
      writer_ = false;
    }
    writer_turn_.notify_one();
    reader_turn_.notify_all();
  }

  void lock_shared() ABSL_SHARED_LOCK_FUNCTION() {
    std::unique_lock guard(mutex_);
    reader_turn_.wait(guard, [&] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
  }
  bool try_lock_shared() ABSL_SHARED_TRYLOCK_FUNCTION(true) {
    std::lock_guard guard(mutex_);
    if (writer_ || writers_waiting_ != 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() ABSL_UNLOCK_FUNCTION() {
    bool last = false;
    {
      std::lock_guard guard(mutex_);
      last = --readers_ == 0 && writers_waiting_ != 0;
    }
    if (last) writer_turn_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable writer_turn_;
  std::condition_variable reader_turn_;
  std::size_t readers_ = 0;          // guarded by mutex_
  std::size_t writers_waiting_ = 0;  // guarded by mutex_
  bool writer_ = false;              // guarded by mutex_
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_SNAPSHOT_MUTEX_H_
