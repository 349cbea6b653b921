// Mutex, MutexLock and CondVar: std::mutex and std::condition_variable with
// the capability annotations of clang's thread-safety analysis (Abseil's
// thread_annotations.h), so that what a member declared
// `ABSL_GUARDED_BY(mutex_)` promises is checked when the code is compiled
// with clang and -Wthread-safety (the standard types carry no annotations, so
// a member guarded by a plain std::mutex is checked by nobody).
//
// MutexLock holds a Mutex for its scope, like std::lock_guard; unlock() and
// lock() let a scope drop the mutex for a while (the analysis follows both).
// A MutexLock made with std::adopt_lock takes over a mutex its caller already
// holds (after a successful try_lock). CondVar waits on a MutexLock as
// std::condition_variable waits on a std::unique_lock, with the same
// wake-up rules. A predicate that reads guarded members says so:
//   changed_.wait(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return ready_; });
//
// Thread safety: as the standard types they wrap. Neither type is recursive.
#ifndef CORVANE_PLATFORM_MUTEX_H_
#define CORVANE_PLATFORM_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

namespace corvane {

class CondVar;

class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) { mutex_.lock(); }
  MutexLock(Mutex& mutex, std::adopt_lock_t) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) : mutex_(mutex) {}
  ~MutexLock() ABSL_UNLOCK_FUNCTION() {
    if (owns_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    mutex_.lock();
    owns_ = true;
  }
  void unlock() ABSL_UNLOCK_FUNCTION() {
    owns_ = false;
    mutex_.unlock();
  }

 private:
  friend class CondVar;
  Mutex& mutex_;
  bool owns_ = true;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  // Every wait needs `lock` holding its mutex, and returns (or throws) with it held again.
  void wait(MutexLock& lock) {
    with_std_lock(lock, [&](std::unique_lock<std::mutex>& held) { cv_.wait(held); });
  }
  template <class Predicate>
  void wait(MutexLock& lock, Predicate ready) {
    with_std_lock(lock, [&](std::unique_lock<std::mutex>& held) { cv_.wait(held, ready); });
  }
  template <class Rep, class Period>
  std::cv_status wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& time) {
    return with_std_lock(lock, [&](std::unique_lock<std::mutex>& held) { return cv_.wait_for(held, time); });
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& time, Predicate ready) {
    return with_std_lock(lock, [&](std::unique_lock<std::mutex>& held) { return cv_.wait_for(held, time, ready); });
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return with_std_lock(lock, [&](std::unique_lock<std::mutex>& held) { return cv_.wait_until(held, deadline); });
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    return with_std_lock(lock,
                         [&](std::unique_lock<std::mutex>& held) { return cv_.wait_until(held, deadline, ready); });
  }

 private:
  // Lends the mutex that `lock` holds to a std::unique_lock for one wait and
  // takes it back afterwards, still locked, whether the wait returns or throws.
  // The predicates run here, under the mutex, out of the analysis' sight:
  // their own annotations say what they read.
  template <class Wait>
  static std::invoke_result_t<Wait&, std::unique_lock<std::mutex>&> with_std_lock(MutexLock& lock, Wait wait)
      ABSL_NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> held(lock.mutex_.mutex_, std::adopt_lock);
    struct Release {
      std::unique_lock<std::mutex>& held;
      ~Release() { held.release(); }
    } release{held};
    return wait(held);
  }

  std::condition_variable cv_;
};

}  // namespace corvane

#endif  // CORVANE_PLATFORM_MUTEX_H_
