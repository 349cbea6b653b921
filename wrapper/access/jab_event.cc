#include "wrapper/access/jab_event.h"

#include <utility>

#include "wrapper/access/bridge.h"

namespace corvane {

JabEvent::JabEvent(std::shared_ptr<Bridge> bridge, std::int32_t vm_id, std::int64_t event, std::int64_t source,
                   Payload payload)
    : bridge_(std::move(bridge)), vm_id_(vm_id), event_(event), source_(source), payload_(std::move(payload)) {}

JabEvent::JabEvent(JabEvent&& other) noexcept
    : bridge_(other.bridge_),
      vm_id_(other.vm_id_),
      event_(std::exchange(other.event_, 0)),
      source_(std::exchange(other.source_, 0)),
      payload_(std::exchange(other.payload_, TextChange{})) {}

JabEvent& JabEvent::operator=(JabEvent&& other) noexcept {
  if (this != &other) {
    release();
    bridge_ = other.bridge_;
    vm_id_ = other.vm_id_;
    event_ = std::exchange(other.event_, 0);
    source_ = std::exchange(other.source_, 0);
    payload_ = std::exchange(other.payload_, TextChange{});
  }
  return *this;
}

JabEvent::~JabEvent() { release(); }

bool is_input_event(const JabEvent& event) {
  const JabEvent::Payload& payload = event.payload();
  return std::holds_alternative<FocusGained>(payload) || std::holds_alternative<MouseClicked>(payload) ||
         std::holds_alternative<CaretChange>(payload) || std::holds_alternative<KeyPressed>(payload);
}

void JabEvent::release() {
  auto release_one = [this](std::int64_t& reference) {
    if (reference != 0) bridge_->ReleaseJavaObject(vm_id_, reference);
    reference = 0;
  };
  if (auto* change = std::get_if<ChildChange>(&payload_)) {
    release_one(change->old_child);
    release_one(change->new_child);
  } else if (auto* descendant = std::get_if<ActiveDescendantChange>(&payload_)) {
    release_one(descendant->old_descendant);
    release_one(descendant->new_descendant);
  }
  release_one(event_);
  release_one(source_);
}

}  // namespace corvane
