// BlockingExecutor: runs tasks that may block for a long time, one thread per running task.
//
// submit() hands a task to an idle thread if there is one and otherwise starts a new thread, so a
// task never waits behind blocked tasks: with a hundred tasks blocked, the next one still starts at
// once. A thread that has found no work for `idle_timeout` ends. The number of threads is bounded
// by `max_threads`: a task that would need one more thread is refused (submit answers why, and the
// task is dropped without running), as is a task whose thread the system would not start.
//
// Idle work: when given, `when_idle` runs on one of the executor's threads once the last running
// task has ended and no task has arrived for `idle_work_delay` (the server gives freed memory back to
// the system then). It runs at most once per quiet spell, only after a task has ended since its last
// run, and only when no task is running as it starts; a task submitted while it runs starts at once
// on another thread as usual.
//
// Ownership: the executor owns its threads. The destructor lets every submitted task run to its end
// and joins every thread; it must not run on one of the executor's own threads.
//
// Thread safety: submit() may be called from any thread, concurrently.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace corvane {

class BlockingExecutor {
 public:
  using Task = std::move_only_function<void()>;
  // Starts a thread running `body`; throws std::system_error when the system refuses (as
  // std::thread does). Replaceable for tests.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  static constexpr std::size_t kDefaultMaxThreads = 512;

  static constexpr std::chrono::milliseconds kDefaultIdleWorkDelay{500};

  explicit BlockingExecutor(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                            std::size_t max_threads = kDefaultMaxThreads, ThreadStarter start_thread = {},
                            std::function<void()> when_idle = {},
                            std::chrono::milliseconds idle_work_delay = kDefaultIdleWorkDelay);
  ~BlockingExecutor();
  BlockingExecutor(const BlockingExecutor&) = delete;
  BlockingExecutor& operator=(const BlockingExecutor&) = delete;

  // Runs the task, or refuses it with a text that says why: "All N threads for calls are busy" or
  // "No thread could be started for the call: <system text>".
  std::expected<void, std::string> submit(Task task);

  // Threads that exist now (running or idle); for tests and diagnosis.
  std::size_t thread_count() const;
  // Tasks running now; for tests and diagnosis.
  std::size_t running_count() const;

 private:
  void worker_loop(std::size_t worker_id);
  void join_retired_locked(std::vector<std::thread>& to_join) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::chrono::milliseconds idle_timeout_;
  const std::size_t max_threads_;
  const ThreadStarter start_thread_;
  const std::function<void()> when_idle_;
  const std::chrono::milliseconds idle_work_delay_;
  mutable Mutex mutex_;
  CondVar work_available_;
  // Invariants, under mutex_: idle_ counts the workers waiting on work_available_ (or woken and not
  // yet holding the lock again); a task queued while queue_.size() <= idle_ is taken by one of them.
  std::deque<Task> queue_ ABSL_GUARDED_BY(mutex_);
  std::size_t idle_ ABSL_GUARDED_BY(mutex_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  bool ran_since_idle_work_ ABSL_GUARDED_BY(mutex_) = false;  // a task has ended since when_idle last ran
  std::size_t next_worker_id_ ABSL_GUARDED_BY(mutex_) = 0;
  std::map<std::size_t, std::thread> workers_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::size_t> retired_ ABSL_GUARDED_BY(mutex_);  // ended workers not yet joined
};

}  // namespace corvane
