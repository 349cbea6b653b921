#include "server/blocking_executor.h"

#include <system_error>

namespace corvane {

BlockingExecutor::BlockingExecutor(std::chrono::milliseconds idle_timeout, std::size_t max_threads,
                                   ThreadStarter start_thread)
    : idle_timeout_(idle_timeout),
      max_threads_(max_threads),
      start_thread_(start_thread ? std::move(start_thread)
                                 : ThreadStarter([](std::function<void()> body) { return std::thread(std::move(body)); })) {}

BlockingExecutor::~BlockingExecutor() {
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
    if (queue_.size() > idle_) {
      if (workers_.size() >= max_threads_) {
        queue_.pop_back();
        result = std::unexpected("All " + std::to_string(max_threads_) + " threads for calls are busy");
      } else {
        const std::size_t id = next_worker_id_++;
        try {
          workers_.emplace(id, start_thread_([this, id] { worker_loop(id); }));
        } catch (const std::system_error& error) {
          queue_.pop_back();
          result = std::unexpected(std::string("No thread could be started for the call: ") + error.what());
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

std::size_t BlockingExecutor::running_count() const {
  MutexLock lock(mutex_);
  return workers_.size() - retired_.size() - idle_;
}

void BlockingExecutor::worker_loop(std::size_t worker_id) {
  MutexLock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = work_available_.wait_for(
          lock, idle_timeout_, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !queue_.empty() || stopping_; });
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
  }
  if (!stopping_) retired_.push_back(worker_id);
}

}  // namespace corvane
