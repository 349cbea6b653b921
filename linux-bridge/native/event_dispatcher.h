// Delivers the agents' events to the handlers registered through the
// set...FP entry points, on the library's own event thread.
//
// The reader threads of the connections queue event frames here and return at
// once; the event thread decodes each frame and calls the handler registered
// for its kind at that moment. The handler receives the event's references and
// owns them. When no handler is registered any more (it was removed while the
// event travelled), the dispatcher releases the references itself, so nothing
// leaks in the agent. A closed connection is reported to the JavaShutdown
// handler, if any.
//
// At most kMaxQueuedEvents of one JVM wait in the queue: beyond that on_event
// refuses, and that JVM's connection ends (see EventSink), so that a JVM that
// floods takes neither the memory nor the delivery of the others' events.
//
// Thread-safe: handlers may be set from any thread; the event thread runs for
// the life of the process (the library is never unloaded, see CMakeLists).
#ifndef CORVANE_LINUX_BRIDGE_NATIVE_EVENT_DISPATCHER_H_
#define CORVANE_LINUX_BRIDGE_NATIVE_EVENT_DISPATCHER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bridge/jab_api.h"
#include "linux-bridge/native/vm_connection.h"
#include "platform/mutex.h"

namespace corvane::linux_bridge {

class EventDispatcher final : public EventSink {
 public:
  // Finds the live connection of a vm (without connecting) to release
  // references of events nobody takes.
  using ConnectionLookup = std::function<std::shared_ptr<VmConnection>(std::int32_t vm_id)>;

  explicit EventDispatcher(ConnectionLookup lookup);
  ~EventDispatcher() override;

  static constexpr std::size_t kMaxQueuedEvents = 65536;

  bool on_event(std::int32_t vm_id, std::vector<std::byte> body) override;
  void on_closed(std::int32_t vm_id) override;

  std::atomic<jabapi::PropertyTextChangeFP> name_changed{nullptr};
  std::atomic<jabapi::PropertyTextChangeFP> description_changed{nullptr};
  std::atomic<jabapi::PropertyTextChangeFP> state_changed{nullptr};
  std::atomic<jabapi::EventFP> text_changed{nullptr};
  std::atomic<jabapi::PropertyObjectChangeFP> child_changed{nullptr};
  std::atomic<jabapi::EventFP> visible_data_changed{nullptr};
  std::atomic<jabapi::EventFP> selection_changed{nullptr};
  std::atomic<jabapi::PropertyObjectChangeFP> active_descendant_changed{nullptr};
  std::atomic<jabapi::PropertyTextChangeFP> table_model_changed{nullptr};
  std::atomic<jabapi::PropertyTextChangeFP> value_changed{nullptr};
  std::atomic<jabapi::JavaShutdownFP> java_shutdown{nullptr};
  std::atomic<jabapi::EventFP> focus_gained{nullptr};
  std::atomic<jabapi::EventFP> mouse_clicked{nullptr};
  std::atomic<jabapi::PropertyCaretChangeFP> caret_changed{nullptr};
  std::atomic<jabapi::CorvaneKeyPressedFP> key_pressed{nullptr};

  // The wire subscription mask of the handlers registered now.
  std::uint32_t subscription_mask() const;

 private:
  struct Item {
    std::int32_t vm_id;
    bool closed;
    std::vector<std::byte> body;
  };

  void run();
  void deliver(const Item& item);

  ConnectionLookup lookup_;
  Mutex mutex_;
  CondVar queue_changed_;
  std::deque<Item> queue_ ABSL_GUARDED_BY(mutex_);
  std::unordered_map<std::int32_t, std::size_t> queued_ ABSL_GUARDED_BY(mutex_);  // events per JVM
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace corvane::linux_bridge

#endif  // CORVANE_LINUX_BRIDGE_NATIVE_EVENT_DISPATCHER_H_
