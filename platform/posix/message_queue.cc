// A small emulation of Win32 thread message queues.
//
// A process-wide registry maps thread ids to queues (state the Win32 model
// forces: any thread may post to any other by id). A queue is created on its
// own thread by create_message_queue and unregistered when that thread ends,
// so posting to an ended thread fails as PostThreadMessageW does.
#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/posix/thread_messages.h"

namespace corvane::platform {
namespace {

using posix_queue::Message;

struct MessageQueue {
  Mutex mutex;
  CondVar posted;
  std::deque<Message> messages ABSL_GUARDED_BY(mutex);
};

struct QueueRegistry {
  Mutex mutex;
  std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>> queues ABSL_GUARDED_BY(mutex);
};

QueueRegistry& registry() {
  static QueueRegistry* const instance = new QueueRegistry;  // never destroyed: threads may outlive statics
  return *instance;
}

std::atomic<ThreadId> next_thread_id{1};

// Unregisters the thread's queue when the thread ends.
struct ThreadQueueOwner {
  ThreadId id = 0;
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueOwner() {
    if (!queue) return;
    QueueRegistry& r = registry();
    MutexLock lock(r.mutex);
    r.queues.erase(id);
  }
};

thread_local ThreadId this_thread_id = 0;
thread_local ThreadQueueOwner this_thread_queue;

std::shared_ptr<MessageQueue> find_queue(ThreadId thread) {
  QueueRegistry& r = registry();
  MutexLock lock(r.mutex);
  auto it = r.queues.find(thread);
  return it == r.queues.end() ? nullptr : it->second;
}

}  // namespace

namespace posix_queue {

bool post(ThreadId thread, Message message) {
  std::shared_ptr<MessageQueue> queue = find_queue(thread);
  if (!queue) return false;
  MutexLock lock(queue->mutex);
  queue->messages.push_back(message);
  queue->posted.notify_one();
  return true;
}

}  // namespace posix_queue

ThreadId current_thread_id() {
  if (this_thread_id == 0) this_thread_id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return this_thread_id;
}

void create_message_queue() {
  if (this_thread_queue.queue) return;
  auto queue = std::make_shared<MessageQueue>();
  const ThreadId id = current_thread_id();
  {
    QueueRegistry& r = registry();
    MutexLock lock(r.mutex);
    r.queues[id] = queue;
  }
  this_thread_queue.id = id;
  this_thread_queue.queue = std::move(queue);
}

int get_message() {
  // Like GetMessageW, a thread without a queue gets one on first use.
  create_message_queue();
  MessageQueue& queue = *this_thread_queue.queue;
  MutexLock lock(queue.mutex);
  queue.posted.wait(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(queue.mutex) { return !queue.messages.empty(); });
  const Message message = queue.messages.front();
  queue.messages.pop_front();
  switch (message) {
    case Message::kQuit:
      return 0;
    case Message::kRetrievalFailure:
      return -1;
    case Message::kWakeup:
      break;
  }
  return 1;
}

bool post_quit(ThreadId thread) { return posix_queue::post(thread, Message::kQuit); }

}  // namespace corvane::platform
