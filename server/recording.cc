#include "server/recording.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "server/jab_service.h"
#include "server/status_texts.h"
#include "server/waiting.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/java_windows.h"
#include "wrapper/selector/suggest.h"
#include "wrapper/snapshot/placed_reference.h"

namespace corvane {
namespace {

bool has_state(const Node& node, std::string_view state) {
  return std::find(node.states_en_us().begin(), node.states_en_us().end(), state) != node.states_en_us().end();
}

bool is_editable_text(const Node& node) { return node.accessible_text() && has_state(node, "editable"); }

// The containers whose click is a choice among their children.
bool chooses_children(const Node& node) {
  static constexpr std::string_view kRoles[] = {"list", "table", "page_tab_list", "tree"};
  return std::find(std::begin(kRoles), std::end(kRoles), node.role()) != std::end(kRoles);
}

// The chord a key press is replayed with, in the names key_chords.h reads; nullopt for a key the
// recorder does not keep (a bridge reports only these three).
std::optional<std::string> recorded_chord(const KeyPressed& key) {
  std::string_view name;
  switch (key.virtual_key) {
    case 0x0D:
      name = "Enter";
      break;
    case 0x1B:
      name = "Escape";
      break;
    case 0x09:
      name = "Tab";
      break;
    default:
      return std::nullopt;
  }
  static constexpr std::pair<jabapi::jint, std::string_view> kModifiers[] = {{jabapi::kCorvaneControl, "Ctrl+"},
                                                                             {jabapi::kCorvaneAlt, "Alt+"},
                                                                             {jabapi::kCorvaneShift, "Shift+"},
                                                                             {jabapi::kCorvaneMeta, "Meta+"}};
  std::string chord;
  for (const auto& [bit, prefix] : kModifiers) {
    if ((key.modifiers & bit) != 0) chord += prefix;
  }
  return chord + std::string(name);
}

class Recording final : public RecordFeed, public std::enable_shared_from_this<Recording> {
 public:
  Recording(std::shared_ptr<JabRuntime> runtime, std::shared_ptr<TreeState> state, std::function<void()> ready)
      : runtime_(std::move(runtime)), state_(std::move(state)), ready_(std::move(ready)) {}

  // Becomes the snapshot's input sink; the status that refuses the call otherwise.
  std::optional<grpc::Status> begin() {
    {
      SharedSnapshotLock lock(state_->mutex);
      if (!state_->tree) return no_snapshot_status(*state_);
    }
    windows_ = list_java_windows(*runtime_);
    // One recording in the whole server, whichever snapshot (a session's) it records: the updater
    // hands the user's input to one sink.
    std::optional<JabRuntime::InputListening> listening = runtime_->listen_to_input_alone();
    if (!listening) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kRecordingRunning);
    MutexLock lock(state_->input_mutex);
    if (state_->input_sink) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kRecordingRunning);
    std::weak_ptr<Recording> weak = weak_from_this();
    // The gRPC layer stops the feed before it lets go of it, so the last share is never dropped here,
    // under the input mutex, on the updater's thread.
    state_->input_sink = [weak](std::vector<JabEvent> events) {
      if (auto recording = weak.lock()) recording->heard(std::move(events));
    };
    MutexLock own(mutex_);
    sink_set_ = true;
    listening_ = std::move(listening);
    return std::nullopt;
  }

  Step take() override {
    MutexLock lock(mutex_);
    Step step;
    step.events.assign(std::make_move_iterator(steps_.begin()), std::make_move_iterator(steps_.end()));
    steps_.clear();
    step.end = end_;
    return step;
  }

  void stop() override {
    bool was_set = false;
    {
      MutexLock lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      was_set = sink_set_;
    }
    if (!was_set) return;
    {
      // Waits for a sink call under way: no step is made after the stop.
      MutexLock lock(state_->input_mutex);
      state_->input_sink = nullptr;
    }
    // At once, not with the last share of the feed: a new recording may start as soon as this one stopped.
    std::optional<JabRuntime::InputListening> listening;
    {
      MutexLock lock(mutex_);
      listening.swap(listening_);
    }
  }

 private:
  // On the updater's thread, after a batch of the selected snapshot was applied.
  void heard(std::vector<JabEvent> events) {
    {
      SharedSnapshotLock lock(state_->mutex);
      if (!state_->tree) {
        end(no_snapshot_status(*state_));
        return;
      }
    }
    for (JabEvent& event : events) {
      if (!hear(event)) return;
    }
    std::vector<WindowEntry> now = list_java_windows(*runtime_);
    auto has = [](const std::vector<WindowEntry>& list, std::uint64_t hwnd) {
      return std::any_of(list.begin(), list.end(), [hwnd](const WindowEntry& w) { return w.hwnd == hwnd; });
    };
    for (const WindowEntry& window : now) {
      if (!has(windows_, window.hwnd)) add_window_step(jab::RecordedStep::WAIT_FOR_WINDOW, window.title);
    }
    for (const WindowEntry& window : windows_) {
      if (!has(now, window.hwnd)) add_window_step(jab::RecordedStep::WINDOW_CLOSED, window.title);
    }
    windows_ = std::move(now);
  }

  // One input event; false once the stream has ended.
  bool hear(JabEvent& event) {
    SharedSnapshotLock lock(state_->mutex);
    if (!state_->tree) {
      end(no_snapshot_status(*state_));
      return false;
    }
    const Tree& tree = *state_->tree;
    if (event.vm_id() != tree.vm_id()) return true;
    PlacedReference placed = place_reference(tree, JabObject(runtime_, event.vm_id(), event.take_source()));
    // Another window's element, or one the snapshot does not hold (an act on its ancestor would be
    // another act).
    if (placed.node == nullptr || placed.inner != nullptr) return true;
    const Node& node = *placed.node;
    const JabEvent::Payload& payload = event.payload();
    if (std::holds_alternative<FocusGained>(payload)) {
      if (is_editable_text(node)) {
        if (auto text = read_text(node.handle())) focus_texts_[node.id()] = std::move(*text);
      }
      return true;
    }
    if (std::holds_alternative<MouseClicked>(payload)) {
      if (is_editable_text(node)) return true;  // its text is the step, when it changes
      text_run_.reset();
      const Node* target = &node;
      auto kind = jab::RecordedStep::CLICK;
      if (chooses_children(node)) {
        for (NodeId child : node.children()) {
          const Node* item = tree.get(child);
          if (item != nullptr && has_state(*item, "selected")) {
            target = item;
            kind = jab::RecordedStep::SELECT;
            break;
          }
        }
      }
      add_element_step(tree, *target, kind, "", false);
      return true;
    }
    if (const auto* key = std::get_if<KeyPressed>(&payload)) {
      std::optional<std::string> chord = recorded_chord(*key);
      if (!chord) return true;
      // Keys typed into the field after this one are a step of their own, after the key.
      text_run_.reset();
      add_element_step(tree, node, jab::RecordedStep::PRESS_KEYS, "", false, std::move(*chord));
      return true;
    }
    if (std::holds_alternative<CaretChange>(payload) && is_editable_text(node)) {
      auto text = read_text(node.handle());
      if (!text) return true;
      const bool same_run = text_run_ == node.id();
      // A caret moved by a click or an arrow key, the text as it was when the field got the focus.
      if (!same_run) {
        auto focused = focus_texts_.find(node.id());
        if (focused != focus_texts_.end() && focused->second == *text) return true;
      }
      // Several carets read after the last key: one step.
      if (same_run && *text == run_text_) return true;
      text_run_ = node.id();
      run_text_ = *text;
      add_element_step(tree, node, jab::RecordedStep::SET_TEXT, std::move(*text), same_run);
    }
    return true;
  }

  void add_element_step(const Tree& tree, const Node& node, jab::RecordedStep::Kind kind, std::string text,
                        bool replaces_previous, std::string keys = {}) {
    std::vector<std::string> selectors = selector::suggest_selectors(tree, node, 1);
    if (selectors.empty()) return;  // nothing names it alone
    jab::RecordedStep step;
    step.set_kind(kind);
    step.set_selector(std::move(selectors.front()));
    step.set_text(std::move(text));
    fill_element_info(node, step.mutable_element());
    step.set_replaces_previous(replaces_previous);
    step.set_keys(std::move(keys));
    add(std::move(step));
  }

  void add_window_step(jab::RecordedStep::Kind kind, const std::string& title) {
    text_run_.reset();
    jab::RecordedStep step;
    step.set_kind(kind);
    step.set_text(title);
    add(std::move(step));
  }

  void add(jab::RecordedStep step) {
    {
      MutexLock lock(mutex_);
      if (stopped_ || end_) return;
      // Unread steps of one text collapse into the latest.
      if (step.replaces_previous() && !steps_.empty() && steps_.back().kind() == jab::RecordedStep::SET_TEXT &&
          steps_.back().selector() == step.selector()) {
        step.set_replaces_previous(steps_.back().replaces_previous());
        steps_.back() = std::move(step);
      } else {
        steps_.push_back(std::move(step));
      }
    }
    ready_();
  }

  void end(grpc::Status status) {
    {
      MutexLock lock(mutex_);
      if (end_) return;
      end_ = std::move(status);
    }
    ready_();
  }

  const std::shared_ptr<JabRuntime> runtime_;
  const std::shared_ptr<TreeState> state_;
  const std::function<void()> ready_;
  std::optional<JabRuntime::InputListening> listening_ ABSL_GUARDED_BY(mutex_);
  // The updater's thread alone (and begin, before the sink is set).
  std::vector<WindowEntry> windows_;
  std::map<NodeId, std::string> focus_texts_;  // an editable text's text when it gained the focus
  std::optional<NodeId> text_run_;             // the text whose SET_TEXT the next one of it replaces
  std::string run_text_;                       // what its last SET_TEXT said
  Mutex mutex_;
  std::deque<jab::RecordedStep> steps_ ABSL_GUARDED_BY(mutex_);
  std::optional<grpc::Status> end_ ABSL_GUARDED_BY(mutex_);
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  bool sink_set_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace

std::expected<std::shared_ptr<RecordFeed>, grpc::Status> start_recording(std::shared_ptr<JabRuntime> runtime,
                                                                         std::shared_ptr<TreeState> state,
                                                                         std::function<void()> ready) {
  auto recording = std::make_shared<Recording>(std::move(runtime), std::move(state), std::move(ready));
  if (std::optional<grpc::Status> refused = recording->begin()) return std::unexpected(std::move(*refused));
  return recording;
}

}  // namespace corvane
