// The runtime's pump thread, its start-up handshake, the bridge's event
// handlers and the process-wide event-sender slot.
//
// The slot is the one piece of global mutable state of this module: the
// bridge calls handlers through plain C function pointers, which cannot
// carry a runtime. Handlers hold the slot's lock while they build and send
// an event; the pump thread holds it while it fills or empties the slot.
#include "wrapper/access/jab_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "wrapper/access/loaded_bridge.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

// The most events the channel holds before the tree updater takes them. A
// JVM that sends faster than they are applied (a flood, or an updater held up
// by a long rebuild) must not take the server's memory: beyond the bound its
// events are dropped (releasing their references), and each JVM that lost
// events is told once (EventsLost) so that its snapshot is rebuilt.
constexpr std::size_t kMaxPendingEvents = 20000;

// The sending end of the event channel while a pump thread runs its
// message loop; empty otherwise.
struct EventSenderSlot {
  Mutex mutex;
  std::optional<Sender<JabEvent>> sender ABSL_GUARDED_BY(mutex);
  // The bridge the events release their references through.
  std::shared_ptr<Bridge> bridge ABSL_GUARDED_BY(mutex);
  // The JVMs told of lost events since the channel last took one.
  std::vector<std::int32_t> told_of_loss ABSL_GUARDED_BY(mutex);
};

EventSenderSlot& event_sender_slot() {
  static EventSenderSlot* const slot = new EventSenderSlot;  // never destroyed: handlers may run during exit
  return *slot;
}

void fill_slot(Sender<JabEvent> sender, std::shared_ptr<Bridge> bridge) {
  EventSenderSlot& slot = event_sender_slot();
  MutexLock lock(slot.mutex);
  slot.sender = std::move(sender);
  slot.bridge = std::move(bridge);
}

void empty_slot() {
  EventSenderSlot& slot = event_sender_slot();
  MutexLock lock(slot.mutex);
  slot.sender.reset();
  slot.bridge.reset();
}

// A text passed by the bridge: "" for null, else the units before the first
// NUL, bounded as every bridge text is.
std::string event_text(const jabapi::JabChar* text) {
  if (text == nullptr) return {};
  return decode_bridge_text(text, kMaxBridgeTextUnits);
}

template <class MakePayload>
void send_event(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source, MakePayload&& make_payload) {
  EventSenderSlot& slot = event_sender_slot();
  MutexLock lock(slot.mutex);
  // An event reported while the slot is empty is ignored, as the bridge's
  // contract with a handler that is being removed allows.
  if (!slot.sender) return;
  // When every receiving end is gone the event is dropped here, which
  // releases its references at once.
  JabEvent made(slot.bridge, vm_id, event, source, make_payload());
  if (std::holds_alternative<JavaShutdown>(made.payload())) {
    slot.sender->send(std::move(made));  // an ending JVM is never dropped
    return;
  }
  switch (slot.sender->send_within(std::move(made), kMaxPendingEvents)) {
    case Sender<JabEvent>::Sent::Queued:
      slot.told_of_loss.clear();
      break;
    case Sender<JabEvent>::Sent::Full:
      if (std::find(slot.told_of_loss.begin(), slot.told_of_loss.end(), vm_id) == slot.told_of_loss.end()) {
        slot.told_of_loss.push_back(vm_id);
        slot.sender->send(JabEvent(nullptr, vm_id, 0, 0, EventsLost{}));
      }
      break;
    case Sender<JabEvent>::Sent::Closed:
      break;
  }
}

void on_name_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                    const jabapi::JabChar* old_value, const jabapi::JabChar* new_value) {
  send_event(vm_id, event, source, [&] { return NameChange{event_text(old_value), event_text(new_value)}; });
}

void on_description_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                           const jabapi::JabChar* old_value, const jabapi::JabChar* new_value) {
  send_event(vm_id, event, source, [&] { return DescriptionChange{event_text(old_value), event_text(new_value)}; });
}

void on_state_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                     const jabapi::JabChar* old_value, const jabapi::JabChar* new_value) {
  send_event(vm_id, event, source, [&] { return StateChange{event_text(old_value), event_text(new_value)}; });
}

void on_text_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source) {
  send_event(vm_id, event, source, [] { return TextChange{}; });
}

void on_child_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source, jabapi::JOBJECT64 old_child,
                     jabapi::JOBJECT64 new_child) {
  send_event(vm_id, event, source, [&] { return ChildChange{old_child, new_child}; });
}

void on_visible_data_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source) {
  send_event(vm_id, event, source, [] { return VisibleDataChange{}; });
}

void on_selection_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source) {
  send_event(vm_id, event, source, [] { return SelectionChange{}; });
}

void on_active_descendant_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                                 jabapi::JOBJECT64 old_descendant, jabapi::JOBJECT64 new_descendant) {
  send_event(vm_id, event, source, [&] { return ActiveDescendantChange{old_descendant, new_descendant}; });
}

void on_table_model_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                           const jabapi::JabChar* old_value, const jabapi::JabChar* new_value) {
  send_event(vm_id, event, source, [&] { return TableModelChange{event_text(old_value), event_text(new_value)}; });
}

void on_value_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source,
                     const jabapi::JabChar* old_value, const jabapi::JabChar* new_value) {
  send_event(vm_id, event, source, [&] { return ValueChange{event_text(old_value), event_text(new_value)}; });
}

void on_focus_gained(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source) {
  send_event(vm_id, event, source, [] { return FocusGained{}; });
}

void on_mouse_clicked(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source) {
  send_event(vm_id, event, source, [] { return MouseClicked{}; });
}

void on_caret_change(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source, jabapi::jint old_position,
                     jabapi::jint new_position) {
  send_event(vm_id, event, source, [&] { return CaretChange{old_position, new_position}; });
}

void on_key_pressed(jabapi::VmId vm_id, jabapi::JOBJECT64 event, jabapi::JOBJECT64 source, jabapi::jint virtual_key,
                    jabapi::jint modifiers) {
  send_event(vm_id, event, source, [&] { return KeyPressed{virtual_key, modifiers}; });
}

// The input handlers, registered only while someone listens: every focus
// change, click and caret move of every Java application would otherwise
// travel to the server and through the updater for nobody.
void set_input_handlers(Bridge& bridge, bool on) {
  auto pick = [on](auto handler) { return on ? handler : nullptr; };
  bridge.SetFocusGainedFP(pick(&on_focus_gained));
  bridge.SetMouseClickedFP(pick(&on_mouse_clicked));
  bridge.SetPropertyCaretChangeFP(pick(&on_caret_change));
  bridge.CorvaneSetKeyPressedFP(pick(&on_key_pressed));  // a bridge without key events records none
}

void on_java_shutdown(jabapi::VmId vm_id) {
  send_event(vm_id, 0, 0, [] { return JavaShutdown{}; });
}

// Registers (with the handlers) or removes (with null) every handler, in one
// order.
void set_handlers(Bridge& bridge, bool on) {
  auto pick = [on](auto handler) { return on ? handler : nullptr; };
  bridge.SetPropertyNameChangeFP(pick(&on_name_change));
  bridge.SetPropertyDescriptionChangeFP(pick(&on_description_change));
  bridge.SetPropertyStateChangeFP(pick(&on_state_change));
  bridge.SetPropertyTextChangeFP(pick(&on_text_change));
  bridge.SetPropertyChildChangeFP(pick(&on_child_change));
  bridge.SetPropertyVisibleDataChangeFP(pick(&on_visible_data_change));
  bridge.SetPropertySelectionChangeFP(pick(&on_selection_change));
  bridge.SetPropertyActiveDescendentChangeFP(pick(&on_active_descendant_change));
  bridge.SetPropertyTableModelChangeFP(pick(&on_table_model_change));
  bridge.SetPropertyValueChangeFP(pick(&on_value_change));
  bridge.SetJavaShutdownFP(pick(&on_java_shutdown));
}

void register_handlers(Bridge& bridge) { set_handlers(bridge, true); }

// The input handlers are gone already: no InputListening outlives the runtime.
void unregister_handlers(Bridge& bridge) { set_handlers(bridge, false); }

// Undoes what a successful initialisation set up, also when the pump body
// is left by an exception: empty the slot, remove the handlers, stop.
struct PumpCleanup {
  Bridge& bridge;
  bool initialized = false;
  ~PumpCleanup() {
    if (!initialized) return;
    empty_slot();
    unregister_handlers(bridge);
    bridge.stop();
  }
};

void run_message_loop(Bridge& bridge) {
  for (;;) {
    const int result = bridge.next_message();
    if (result > 0) continue;  // the platform layer has dispatched it
    if (result < 0) std::fprintf(stderr, "Message pump error: %d\n", result);
    return;
  }
}

// The pump thread's body. The three senders are dropped when it returns, so
// an early exit shows as a closed channel to `start`.
void pump_main(Sender<bool> init_tx, Sender<std::uint32_t> thread_id_tx, Sender<Receiver<JabEvent>> cb_tx,
               std::shared_ptr<Bridge> bridge) {
  thread_id_tx.send(platform::current_thread_id());
  // The quit message posted when the runtime ends needs this queue.
  platform::create_message_queue();
  PumpCleanup cleanup{*bridge};
  cleanup.initialized = bridge->start();
  init_tx.send(cleanup.initialized);
  if (!cleanup.initialized) return;

  auto [event_tx, event_rx] = make_channel<JabEvent>();
  fill_slot(std::move(event_tx), bridge);
  register_handlers(*bridge);
  cb_tx.send(std::move(event_rx));
  run_message_loop(*bridge);
}

void pump_thread_entry(Sender<bool> init_tx, Sender<std::uint32_t> thread_id_tx, Sender<Receiver<JabEvent>> cb_tx,
                       std::shared_ptr<Bridge> bridge) {
  try {
    pump_main(std::move(init_tx), std::move(thread_id_tx), std::move(cb_tx), std::move(bridge));
  } catch (...) {
    // A crashed pump shows to `start` as a closed start-up channel.
  }
}

}  // namespace

JabRuntime::JabRuntime(std::shared_ptr<Bridge> bridge, Receiver<JabEvent> events, std::thread pump_thread,
                       std::uint32_t thread_id)
    : bridge_(std::move(bridge)),
      events_(std::move(events)),
      pump_thread_(std::move(pump_thread)),
      thread_id_(thread_id) {}

std::expected<std::shared_ptr<JabRuntime>, JabError> JabRuntime::start() {
  return start(std::make_unique<LoadedBridge>());
}

std::expected<std::shared_ptr<JabRuntime>, JabError> JabRuntime::start(const std::string& library_path) {
  return start(std::make_unique<LoadedBridge>(library_path));
}

std::expected<std::shared_ptr<JabRuntime>, JabError> JabRuntime::start(std::unique_ptr<Bridge> owned_bridge) {
  std::shared_ptr<Bridge> bridge = std::move(owned_bridge);
  auto [init_tx, init_rx] = make_channel<bool>();
  auto [thread_id_tx, thread_id_rx] = make_channel<std::uint32_t>();
  auto [cb_tx, cb_rx] = make_channel<Receiver<JabEvent>>();

  std::thread pump;
  try {
    pump = std::thread(&pump_thread_entry, std::move(init_tx), std::move(thread_id_tx), std::move(cb_tx), bridge);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::fflush(stderr);
    std::exit(101);
  }

  // On failure the pump thread finishes by itself; it is not waited for.
  auto fail = [&pump](JabRuntimeInitError cause) -> std::expected<std::shared_ptr<JabRuntime>, JabError> {
    pump.detach();
    return std::unexpected(JabError(RuntimeInitError{std::move(cause)}));
  };

  const std::optional<bool> initialized = init_rx.recv();
  if (!initialized) return fail(MessagePumpThreadCrashed{"init_rx.recv()"});
  if (!*initialized) return fail(InitializeAccessBridgeFailed{});
  const std::optional<std::uint32_t> thread_id = thread_id_rx.recv();
  if (!thread_id) return fail(MessagePumpThreadCrashed{"thread_id_rx.recv()"});
  std::optional<Receiver<JabEvent>> events = cb_rx.recv();
  if (!events) return fail(MessagePumpThreadCrashed{"cb_rx.recv()"});

  return std::shared_ptr<JabRuntime>(
      new JabRuntime(std::move(bridge), std::move(*events), std::move(pump), *thread_id));
}

JabRuntime::~JabRuntime() {
  // The runtime's own receiving end goes first, while the bridge is still
  // loaded: if it is the last one, the events still queued release their
  // references now instead of leaking them after the unload.
  events_.reset();
  (void)bridge_->end_messages(thread_id_);
  if (pump_thread_.joinable()) {
    if (pump_thread_.get_id() == std::this_thread::get_id()) {
      pump_thread_.detach();
    } else {
      pump_thread_.join();
    }
  }
}

Receiver<JabEvent> JabRuntime::events() const { return *events_; }

JabRuntime::InputListening::InputListening(InputListening&& other) noexcept
    : runtime_(std::exchange(other.runtime_, nullptr)) {}

JabRuntime::InputListening& JabRuntime::InputListening::operator=(InputListening&& other) noexcept {
  if (this != &other) {
    if (runtime_ != nullptr) runtime_->stop_listening_to_input();
    runtime_ = std::exchange(other.runtime_, nullptr);
  }
  return *this;
}

JabRuntime::InputListening::~InputListening() {
  if (runtime_ != nullptr) runtime_->stop_listening_to_input();
}

JabRuntime::InputListening JabRuntime::listen_to_input() {
  MutexLock lock(input_mutex_);
  if (input_listeners_++ == 0) set_input_handlers(*bridge_, true);
  return InputListening(this);
}

std::optional<JabRuntime::InputListening> JabRuntime::listen_to_input_alone() {
  MutexLock lock(input_mutex_);
  if (input_listeners_ != 0) return std::nullopt;
  ++input_listeners_;
  set_input_handlers(*bridge_, true);
  return InputListening(this);
}

void JabRuntime::stop_listening_to_input() {
  MutexLock lock(input_mutex_);
  if (--input_listeners_ == 0) set_input_handlers(*bridge_, false);
}

int JabRuntime::input_listeners() const {
  MutexLock lock(input_mutex_);
  return input_listeners_;
}

}  // namespace corvane
