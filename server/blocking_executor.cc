/*
 * Runs tasks on a pool of threads that grows on demand and shrinks when threads stay idle. submit
 * queues a task and either wakes a waiting worker or starts one; worker_loop takes tasks from the
 * front of the queue. The queue, counters and thread map are shared under mutex_, which is
 * released while a task or the idle work runs. A worker cannot join itself, so it leaves its id in
 * retired_ for a later submit to reap.
 */
#include "server/blocking_executor.h"

#include <system_error>

#include "server/status_texts.h"

namespace corvane {

BlockingExecutor::BlockingExecutor(std::chrono::milliseconds idle_timeout, std::size_t max_threads,
                                   ThreadStarter start_thread, std::function<void()> when_idle,
                                   std::chrono::milliseconds idle_work_delay)
    : idle_timeout_(idle_timeout),
      max_threads_(max_threads),
      start_thread_(start_thread ? std::move(start_thread) : ThreadStarter([](std::function<void()> body) {
        return std::thread(std::move(body));
      })),
      when_idle_(std::move(when_idle)),
      idle_work_delay_(idle_work_delay) {}

BlockingExecutor::~BlockingExecutor() {
  // The threads are joined without mutex_, which they need to drain the queue and see stopping_.
  std::map<std::size_t, std::thread> workers;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
    retired_.clear();
  }
  work_available_.notify_all();
  for (auto& [id, thread] : workers) thread.join();
}

void BlockingExecutor::join_retired_locked(std::vector<std::thread>& to_join) {
  for (const std::size_t id : retired_) {
    auto found = workers_.find(id);
    if (found != workers_.end()) {
      to_join.push_back(std::move(found->second));
      workers_.erase(found);
    }
  }
  retired_.clear();
}

std::expected<void, std::string> BlockingExecutor::submit(Task task) {
  std::vector<std::thread> to_join;
  std::expected<void, std::string> result;
  {
    MutexLock lock(mutex_);
    join_retired_locked(to_join);
    queue_.push_back(std::move(task));
    // The new task is already counted: with two idle workers, a second queued task still fits, and
    // a third needs another thread.
    if (queue_.size() > idle_) {
      if (workers_.size() >= max_threads_) {
        queue_.pop_back();
        result = std::unexpected(kAllPrefix + std::to_string(max_threads_) + kCallThreadsBusy);
      } else {
        const std::size_t id = next_worker_id_++;
        try {
          // The new worker first waits for mutex_, held here, so its map entry exists before it
          // can retire.
          workers_.emplace(id, start_thread_([this, id] { worker_loop(id); }));
        } catch (const std::system_error& error) {
          queue_.pop_back();
          result = std::unexpected(kNoThreadStarted + std::string(error.what()));
        }
      }
    } else {
      work_available_.notify_one();
    }
  }
  // Retired workers have left their loop; joining them only reaps them.
  for (auto& thread : to_join) thread.join();
  return result;
}

std::size_t BlockingExecutor::thread_count() const {
  MutexLock lock(mutex_);
  return workers_.size() - retired_.size();
}

// A worker inside when_idle_ counts as running too, since it has left idle_.
std::size_t BlockingExecutor::running_count() const {
  MutexLock lock(mutex_);
  return workers_.size() - retired_.size() - idle_;
}

void BlockingExecutor::worker_loop(std::size_t worker_id) {
  MutexLock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      const auto has_work = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !queue_.empty() || stopping_; };
      ++idle_;
      // The thread that ends the last running task waits a moment before the idle work.
      if (when_idle_ && ran_since_idle_work_ && workers_.size() - retired_.size() == idle_) {
        const bool woken = work_available_.wait_for(lock, idle_work_delay_, has_work);
        if (!woken && ran_since_idle_work_ && workers_.size() - retired_.size() == idle_) {
          // Cleared before the lock is released, so a task that ends during when_idle_ sets it
          // again and earns another run.
          ran_since_idle_work_ = false;
          --idle_;  // busy while it works: a task submitted meanwhile starts on another thread
          lock.unlock();
          when_idle_();
          lock.lock();
          continue;
        }
        if (woken) {
          --idle_;
          continue;
        }
      }
      const bool woken = work_available_.wait_for(lock, idle_timeout_, has_work);
      // On a timeout, idle_ falls and the id is retired under one hold of the lock, so submit
      // never counts on a worker that is leaving.
      --idle_;
      if (!woken) break;  // idle for too long
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures die outside the lock
    lock.lock();
    ran_since_idle_work_ = true;
  }
  // When stopping, the destructor has already taken the thread map and joins the workers itself.
  if (!stopping_) retired_.push_back(worker_id);
}

}  // namespace corvane
