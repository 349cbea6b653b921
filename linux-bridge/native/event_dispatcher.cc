/*
 * Moves events from the threads that read the sockets to one thread that runs the handlers.
 * VmConnection calls on_event and on_closed, which append to one first-in, first-out queue under
 * mutex_; run() takes items off the front and passes each to deliver() with the mutex released.
 * The handler slots are atomics outside that mutex, so deliver() reads its slot at the moment of
 * the call. An event that reaches no handler ends with its references posted back over the
 * connection that lookup_ finds.
 */
#include "linux-bridge/native/event_dispatcher.h"

#include <optional>
#include <string>

#include "linux-bridge/native/wire_requests.h"

namespace corvane::linux_bridge {

EventDispatcher::EventDispatcher(ConnectionLookup lookup) : lookup_(std::move(lookup)) {
  // Started in the body, once every member that run() uses has been constructed.
  thread_ = std::thread([this] { run(); });
}

// Blocks until the queue is drained: run() returns only when stopping_ is set and nothing is left,
// so handlers can still be called during destruction.
EventDispatcher::~EventDispatcher() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  thread_.join();
}

// The body starts at the kind byte, because VmConnection strips the length and request id. Counts
// are kept per vm_id, so one JVM at the limit does not make another's events be refused.
bool EventDispatcher::on_event(std::int32_t vm_id, std::vector<std::byte> body) {
  {
    MutexLock lock(mutex_);
    std::size_t& queued = queued_[vm_id];
    if (queued >= kMaxQueuedEvents) return false;
    ++queued;
    queue_.push_back(Item{vm_id, false, std::move(body)});
  }
  queue_changed_.notify_one();
  return true;
}

// Takes no part in the per-JVM count, so it is accepted even when that JVM is at its limit. Being
// queued last, it reaches java_shutdown after the events already waiting.
void EventDispatcher::on_closed(std::int32_t vm_id) {
  {
    MutexLock lock(mutex_);
    queue_.push_back(Item{vm_id, true, {}});
  }
  queue_changed_.notify_one();
}

// Each slot is loaded separately, so a handler set meanwhile may or may not be included.
// java_shutdown has no bit, since it is driven by on_closed and not by an event frame.
std::uint32_t EventDispatcher::subscription_mask() const {
  std::uint32_t mask = 0;
  if (name_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kName);
  if (description_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kDescription);
  if (state_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kState);
  if (text_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kText);
  if (child_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kChild);
  if (visible_data_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kVisibleData);
  if (selection_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kSelection);
  if (active_descendant_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kActiveDescendant);
  if (table_model_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kTableModel);
  if (value_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kValue);
  if (focus_gained.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kFocusGained);
  if (mouse_clicked.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kMouseClicked);
  if (caret_changed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kCaret);
  if (key_pressed.load() != nullptr) mask |= wire::mask_bit(wire::EventKind::kKeyPressed);
  return mask;
}

void EventDispatcher::run() {
  while (true) {
    Item item;
    {
      MutexLock lock(mutex_);
      queue_changed_.wait(lock, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      // Undoes the increment of on_event, and erases at zero so that the map keeps only JVMs with
      // waiting events: two queued events go 2, 1, then no entry. Close items were never counted.
      if (!item.closed) {
        if (auto queued = queued_.find(item.vm_id); queued != queued_.end() && --queued->second == 0) {
          queued_.erase(queued);
        }
      }
    }
    // Outside the lock, so a slow handler does not hold up the reader threads in on_event.
    deliver(item);
  }
}

namespace {

// Keeps an absent string (null) distinct from an empty one. The pointer is valid only while the
// optional lives, here for the duration of the handler call.
const jabapi::JabChar* text_or_null(const std::optional<std::u16string>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace

void EventDispatcher::deliver(const Item& item) {
  if (item.closed) {
    if (auto handler = java_shutdown.load()) handler(item.vm_id);
    return;
  }
  wire::FrameReader reader(item.body);
  auto kind = static_cast<wire::EventKind>(reader.u8());
  std::int64_t event = reader.i64();
  std::int64_t source = reader.i64();
  // The references to give back if no handler takes them.
  std::vector<std::int64_t> owned{event, source};
  bool delivered = false;
  switch (kind) {
    case wire::EventKind::kName:
    case wire::EventKind::kDescription:
    case wire::EventKind::kState:
    case wire::EventKind::kTableModel:
    case wire::EventKind::kValue: {
      std::optional<std::u16string> old_value = reader.str();
      std::optional<std::u16string> new_value = reader.str();
      auto& slot = kind == wire::EventKind::kName          ? name_changed
                   : kind == wire::EventKind::kDescription ? description_changed
                   : kind == wire::EventKind::kState       ? state_changed
                   : kind == wire::EventKind::kTableModel  ? table_model_changed
                                                           : value_changed;
      // Loaded once, so the pointer tested is the pointer called even if another thread clears the
      // slot in between.
      auto handler = slot.load();
      // Checked after the last field is read, so a body that is cut short never reaches a handler.
      if (reader.ok() && handler != nullptr) {
        handler(item.vm_id, event, source, text_or_null(old_value), text_or_null(new_value));
        delivered = true;
      }
      break;
    }
    case wire::EventKind::kText:
    case wire::EventKind::kVisibleData:
    case wire::EventKind::kSelection:
    case wire::EventKind::kFocusGained:
    case wire::EventKind::kMouseClicked: {
      auto& slot = kind == wire::EventKind::kText           ? text_changed
                   : kind == wire::EventKind::kVisibleData  ? visible_data_changed
                   : kind == wire::EventKind::kFocusGained  ? focus_gained
                   : kind == wire::EventKind::kMouseClicked ? mouse_clicked
                                                            : selection_changed;
      auto handler = slot.load();
      if (reader.ok() && handler != nullptr) {
        handler(item.vm_id, event, source);
        delivered = true;
      }
      break;
    }
    case wire::EventKind::kChild:
    case wire::EventKind::kActiveDescendant: {
      std::int64_t old_child = reader.i64();
      std::int64_t new_child = reader.i64();
      // Added before the handler is tested, so an untaken event gives back all four references.
      owned.push_back(old_child);
      owned.push_back(new_child);
      auto handler = kind == wire::EventKind::kChild ? child_changed.load() : active_descendant_changed.load();
      if (reader.ok() && handler != nullptr) {
        handler(item.vm_id, event, source, old_child, new_child);
        delivered = true;
      }
      break;
    }
    case wire::EventKind::kCaret: {
      // Plain numbers, not references, so they do not join owned.
      std::int32_t old_position = reader.i32();
      std::int32_t new_position = reader.i32();
      auto handler = caret_changed.load();
      if (reader.ok() && handler != nullptr) {
        handler(item.vm_id, event, source, old_position, new_position);
        delivered = true;
      }
      break;
    }
    case wire::EventKind::kKeyPressed: {
      std::int32_t virtual_key = reader.i32();
      std::int32_t modifiers = reader.i32();
      auto handler = key_pressed.load();
      if (reader.ok() && handler != nullptr) {
        handler(item.vm_id, event, source, virtual_key, modifiers);
        delivered = true;
      }
      break;
    }
    // An unknown kind still falls through to the release of event and source.
    default:
      break;
  }
  if (delivered) return;
  // Nobody took the references: give them back.
  if (std::shared_ptr<VmConnection> connection = lookup_(item.vm_id)) {
    for (std::int64_t reference : owned) {
      // Zero means no object, such as a missing child. post() waits for no reply, so the event
      // thread is not held for the agent's answer.
      if (reference != 0) connection->post(wire::requests::release(reference));
    }
  }
}

}  // namespace corvane::linux_bridge
