// BlockingExecutor: runs tasks that may block for a long time, one thread per running task.
//
// submit() hands a task to an idle thread if there is one and otherwise starts a new thread, so a
// task never waits behind blocked tasks: with a hundred tasks blocked, the next one still starts at
// once. A thread that has found no work for `idle_timeout` ends. The number of threads is bounded
// only by the number of tasks running at once.
//
// Ownership: the executor owns its threads. The destructor lets every submitted task run to its end
// and joins every thread; it must not run on one of the executor's own threads.
//
// Thread safety: submit() may be called from any thread, concurrently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class BlockingExecutor {
 public:
  using Task = std::move_only_function<void()>;

  explicit BlockingExecutor(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~BlockingExecutor();
  BlockingExecutor(const BlockingExecutor&) = delete;
  BlockingExecutor& operator=(const BlockingExecutor&) = delete;

  void submit(Task task);

  // Threads that exist now (running or idle); for tests and diagnosis.
  std::size_t thread_count() const;

 private:
  void worker_loop(std::size_t worker_id);
  void join_retired_locked(std::vector<std::thread>& to_join);

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_available_;
  // Invariants, under mutex_: idle_ counts the workers waiting on work_available_ (or woken and not
  // yet holding the lock again); a task queued while queue_.size() <= idle_ is taken by one of them.
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::size_t next_worker_id_ = 0;
  std::map<std::size_t, std::thread> workers_;
  std::vector<std::size_t> retired_;  // ended workers not yet joined
};

}  // namespace corvane
