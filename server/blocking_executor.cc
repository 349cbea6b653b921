#include "server/blocking_executor.h"

namespace corvane {

BlockingExecutor::BlockingExecutor(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

BlockingExecutor::~BlockingExecutor() {
  std::map<std::size_t, std::thread> workers;
  {
    std::lock_guard lock(mutex_);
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

void BlockingExecutor::submit(Task task) {
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    join_retired_locked(to_join);
    if (queue_.size() > idle_) {
      const std::size_t id = next_worker_id_++;
      workers_.emplace(id, std::thread([this, id] { worker_loop(id); }));
    } else {
      work_available_.notify_one();
    }
  }
  // Retired workers have left their loop; joining them only reaps them.
  for (auto& thread : to_join) thread.join();
}

std::size_t BlockingExecutor::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size() - retired_.size();
}

void BlockingExecutor::worker_loop(std::size_t worker_id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = work_available_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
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
