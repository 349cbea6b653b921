// A multi-producer, multi-consumer channel on a mutex and a condition
// variable: unbounded, except for the senders that ask for a bound
// (send_within).
//
// `make_channel<T>()` returns a Sender and a Receiver sharing one queue. Both
// ends are copyable; a copy (a clone) is another end of the same queue, and
// each item goes to exactly one receiver. The channel is closed for
// receivers when every Sender is gone: `recv` then drains what is queued and
// returns nullopt. It is closed for senders when every Receiver is gone:
// `send` then drops its value (destroying it at once) and returns false, and
// the items still queued are destroyed when the last Receiver goes.
//
// All operations on distinct end objects are thread-safe; a single end
// object is used by one thread at a time, like any value. Items are
// destroyed outside the channel's lock, so an item's destructor may itself
// use channels or take other locks.
#ifndef CORVANE_WRAPPER_CHANNEL_H_
#define CORVANE_WRAPPER_CHANNEL_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "platform/mutex.h"

namespace corvane {

namespace channel_detail {

template <class T>
struct SharedQueue {
  Mutex mutex;
  CondVar item_or_close;
  std::deque<T> items ABSL_GUARDED_BY(mutex);
  std::size_t senders ABSL_GUARDED_BY(mutex) = 0;
  std::size_t receivers ABSL_GUARDED_BY(mutex) = 0;
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : queue_(other.queue_) { attach(); }
  Sender(Sender&& other) noexcept : queue_(std::move(other.queue_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  enum class Sent { Queued, Full, Closed };
  // Queues `value` for a receiver unless `bound` items are queued already.
  // Never blocks. Full or Closed destroy the value (outside the lock).
  Sent send_within(T value, std::size_t bound) {
    if (!queue_) return Sent::Closed;
    Sent sent = Sent::Closed;
    {
      MutexLock lock(queue_->mutex);
      if (queue_->receivers == 0) {
        sent = Sent::Closed;
      } else if (queue_->items.size() >= bound) {
        sent = Sent::Full;
      } else {
        queue_->items.push_back(std::move(value));
        queue_->item_or_close.notify_one();
        return Sent::Queued;
      }
    }
    return sent;
  }

  // Queues `value` for a receiver. Never blocks. Returns false, and destroys
  // the value, when no receiver is left.
  bool send(T value) {
    if (!queue_) return false;
    {
      MutexLock lock(queue_->mutex);
      if (queue_->receivers == 0) {
        // Fall through: `value` is destroyed outside the lock.
      } else {
        queue_->items.push_back(std::move(value));
        queue_->item_or_close.notify_one();
        return true;
      }
    }
    return false;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<channel_detail::SharedQueue<T>> queue) : queue_(std::move(queue)) { attach(); }

  void attach() {
    if (!queue_) return;
    MutexLock lock(queue_->mutex);
    ++queue_->senders;
  }
  void detach() {
    if (!queue_) return;
    {
      MutexLock lock(queue_->mutex);
      if (--queue_->senders == 0) queue_->item_or_close.notify_all();
    }
    queue_.reset();
  }

  std::shared_ptr<channel_detail::SharedQueue<T>> queue_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& other) : queue_(other.queue_) { attach(); }
  Receiver(Receiver&& other) noexcept : queue_(std::move(other.queue_)) {}
  Receiver& operator=(const Receiver& other) {
    if (this != &other) {
      Receiver copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      detach();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~Receiver() { detach(); }

  // Blocks until an item arrives; nullopt once every sender is gone and the
  // queue is empty.
  std::optional<T> recv() {
    if (!queue_) return std::nullopt;
    MutexLock lock(queue_->mutex);
    queue_->item_or_close.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(queue_->mutex) {
      return !queue_->items.empty() || queue_->senders == 0;
    });
    return take_front();
  }

  // Never blocks; nullopt when the queue is empty.
  std::optional<T> try_recv() {
    if (!queue_) return std::nullopt;
    MutexLock lock(queue_->mutex);
    return take_front();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<channel_detail::SharedQueue<T>> queue) : queue_(std::move(queue)) { attach(); }

  std::optional<T> take_front() ABSL_EXCLUSIVE_LOCKS_REQUIRED(queue_->mutex) {
    if (queue_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(queue_->items.front()));
    queue_->items.pop_front();
    return item;
  }

  void attach() {
    if (!queue_) return;
    MutexLock lock(queue_->mutex);
    ++queue_->receivers;
  }
  void detach() {
    if (!queue_) return;
    std::deque<T> orphaned;
    {
      MutexLock lock(queue_->mutex);
      if (--queue_->receivers == 0) orphaned.swap(queue_->items);
    }
    queue_.reset();
    // `orphaned` is destroyed here, outside the lock.
  }

  std::shared_ptr<channel_detail::SharedQueue<T>> queue_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto queue = std::make_shared<channel_detail::SharedQueue<T>>();
  Receiver<T> receiver(queue);
  Sender<T> sender(std::move(queue));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace corvane

#endif  // CORVANE_WRAPPER_CHANNEL_H_
