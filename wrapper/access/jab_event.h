// One event reported by the Java Access Bridge: a property change on an
// element, an act of the user's own (input events: a focus gained, a mouse
// click, a caret moved), or the shutdown of a whole Java VM.
//
// A JabEvent owns the Java references it carries: the event object, its
// source and, for a child or active-descendant change, the old and new
// object. Dropping it calls its bridge's ReleaseJavaObject(vm_id, ...) once
// for each non-zero reference, in the order old, new, event, source. A
// JavaShutdown carries no reference (event and source are 0), and an event
// without references needs no bridge. It is move-only; a moved-from event owns
// nothing. An event keeps its Bridge object but not the runtime: references of
// an event dropped after the runtime has stopped the bridge are not released
// (the stopped bridge then does nothing).
//
// Events are created by the runtime's bridge handlers and travel through the
// runtime's event channel; a JabEvent is used by one thread at a time.
#ifndef CORVANE_WRAPPER_JAB_EVENT_H_
#define CORVANE_WRAPPER_JAB_EVENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

class Bridge;

struct NameChange {
  std::string old_value, new_value;
};
struct DescriptionChange {
  std::string old_value, new_value;
};
struct StateChange {
  std::string old_value, new_value;
};
struct TextChange {};
// Owned by the enclosing JabEvent; 0 means none.
struct ChildChange {
  std::int64_t old_child = 0, new_child = 0;
};
// What the element shows changed (a label's text, a tree row expanded, a
// list's items repainted).
struct VisibleDataChange {};
// The element's selection changed (list, table, tree).
struct SelectionChange {};
// The element's active descendant changed (the selected list item, table
// cell or combo-box entry). Owned by the enclosing JabEvent; 0 means none.
struct ActiveDescendantChange {
  std::int64_t old_descendant = 0, new_descendant = 0;
};
// A table's data changed; the texts are the bridge's, often empty.
struct TableModelChange {
  std::string old_value, new_value;
};
// The element's accessible value changed (slider, spinner, scroll bar).
struct ValueChange {
  std::string old_value, new_value;
};
// The Java VM `vm_id` ended or its connection to the bridge closed: every
// element of it is gone.
struct JavaShutdown {};
// Input events: what the user did, reported only while someone listens to
// them (JabRuntime::listen_to_input). They change nothing the snapshot holds
// that a property change does not report as well.
//
// The source gained the keyboard focus.
struct FocusGained {};
// The user clicked the source (the deepest component under the pointer that
// listens to the mouse).
struct MouseClicked {};
// The caret of the source's text moved; positions as the bridge reports them.
struct CaretChange {
  std::int32_t old_position = 0, new_position = 0;
};
// The user pressed Enter, Escape or Tab while the source had the keyboard
// focus (a corvane bridge's own event; jab_api.h): a Windows virtual-key code
// and the modifier bits held (jabapi::kCorvaneShift, ...).
struct KeyPressed {
  std::int32_t virtual_key = 0, modifiers = 0;
};
// Events of the Java VM `vm_id` were dropped on their way (they came faster
// than they were applied): what the snapshot holds of it may be out of date.
// Carries no reference.
struct EventsLost {};

class JabEvent;
// Whether the event is one of the input events above.
bool is_input_event(const JabEvent& event);

class JabEvent {
 public:
  using Payload = std::variant<NameChange, DescriptionChange, StateChange, TextChange, ChildChange, VisibleDataChange,
                               SelectionChange, ActiveDescendantChange, TableModelChange, ValueChange, JavaShutdown,
                               EventsLost, FocusGained, MouseClicked, CaretChange, KeyPressed>;

  // Takes ownership of `event`, `source` and the payload's object references,
  // released through `bridge` (null only for an event without references).
  JabEvent(std::shared_ptr<Bridge> bridge, std::int32_t vm_id, std::int64_t event, std::int64_t source,
           Payload payload);
  JabEvent(JabEvent&& other) noexcept;
  JabEvent& operator=(JabEvent&& other) noexcept;
  JabEvent(const JabEvent&) = delete;
  JabEvent& operator=(const JabEvent&) = delete;
  ~JabEvent();

  std::int32_t vm_id() const { return vm_id_; }
  std::int64_t event() const { return event_; }
  std::int64_t source() const { return source_; }
  const Payload& payload() const { return payload_; }
  // Hands the source reference to the caller, who releases it from now on
  // (through a JabObject); the event keeps 0.
  std::int64_t take_source() { return std::exchange(source_, 0); }

 private:
  void release();

  std::shared_ptr<Bridge> bridge_;
  std::int32_t vm_id_;
  std::int64_t event_;
  std::int64_t source_;
  Payload payload_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_JAB_EVENT_H_
