#include "server/recording.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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
#include "wrapper/snapshot/tree.h"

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

// An entry of a menu's popup (an item, a check box or radio button item, a submenu): a child of a
// menu in the snapshot, as the menu lists its popup's entries.
bool in_menu(const Tree& tree, const Node& node) {
  const Node* parent = node.parent() ? tree.get(*node.parent()) : nullptr;
  return parent != nullptr && parent->role() == "menu";
}

// The menus a menu entry lies in, the outermost first.
std::vector<const Node*> menu_path(const Tree& tree, const Node& node) {
  std::vector<const Node*> path;
  for (const Node* up = node.parent() ? tree.get(*node.parent()) : nullptr; up != nullptr && up->role() == "menu";
       up = up->parent() ? tree.get(*up->parent()) : nullptr) {
    path.insert(path.begin(), up);
  }
  return path;
}

// The snapshot's node of a reference the bridge handed out: among the nodes at its place (bounds and
// index in its parent), then, since the snapshot does not follow the bounds of what a popup shows
// (a menu's entries, a drop-down's list are read while closed), among every node with its index in
// its parent; nullptr when the snapshot does not hold it.
const Node* node_of(const Tree& tree, const JabObject& object, const jabapi::AccessibleContextInfo& info) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> placed, indexed;
  for (const auto& [id, node] : tree.nodes()) {
    if (node->index_in_parent() != info.indexInParent || node->handle().vm_id() != object.vm_id()) continue;
    const bool same_place =
        node->x() == info.x && node->y() == info.y && node->width() == info.width && node->height() == info.height;
    (same_place ? placed : indexed).emplace_back(node->handle().object(), id);
  }
  for (const auto& pairs : {std::cref(placed), std::cref(indexed)}) {
    if (pairs.get().empty()) continue;
    if (auto found = find_same_object(*object.runtime(), object.vm_id(), object.object(), pairs.get())) {
      return tree.get(*found);
    }
  }
  return nullptr;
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
      take_names(*state_->tree);
    }
    // One recording in the whole server, whichever snapshot (a session's) it records: the updater
    // hands the user's input to one sink.
    std::optional<JabRuntime::InputListening> listening = runtime_->listen_to_input_alone();
    if (!listening) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kRecordingRunning);
    follow_windows(Look::Start);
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
  // A Java window the recording knows of. Its root is held: the bridges tell a window's closing to
  // whoever holds its root (the Linux agent listens to a window only through a context it handed
  // out), so a window that closes wakes the recording even when nothing else happens.
  struct FollowedWindow {
    std::uint64_t hwnd;
    std::string title;
    JabObject root;
    // Whether its WAIT_FOR_WINDOW was recorded (or it was open when the recording began).
    bool recorded = false;
    // Whether the last look at the list missed it.
    bool missed = false;
    // For a window that opened during the recording, its snapshot when it was found: an act that
    // closes a window is often heard once it is gone, when what it held may have been taken out
    // of it (a file chooser's dialog empties itself).
    std::optional<Tree> first_seen;
  };

  // Where an act took place: the element's node in the selected snapshot or in a snapshot of
  // another window (`window` its title), taken for this act.
  struct ActPlace {
    const Tree* tree = nullptr;
    const Node* node = nullptr;
    std::string window;
  };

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
      if (is_input_event(event)) {
        if (!hear(event)) return;
      } else {
        heard_closing(event);
      }
    }
    follow_windows(Look::AfterBatch);
  }

  // The window list is looked at after each batch, and when an act takes place in a window the
  // recording does not know yet. The list tells what is open now, which may be after acts not yet
  // heard (the events of the updater's next batch): a window found after a batch is recorded as
  // opened at the next look that still finds it, after the act that opened it, or at once when an
  // act takes place in it; a window closes when its closing is told (heard_closing, in the order
  // of the acts), or, for one that closed without a word, at the second look in a row that misses
  // it.
  enum class Look { Start, AfterBatch, ForAnAct };
  void follow_windows(Look look) {
    std::vector<WindowEntry> now = list_java_windows(*runtime_);
    auto listed = [&now](std::uint64_t hwnd) {
      return std::any_of(now.begin(), now.end(), [hwnd](const WindowEntry& w) { return w.hwnd == hwnd; });
    };
    std::vector<FollowedWindow> kept;
    for (FollowedWindow& window : windows_) {
      if (listed(window.hwnd)) {
        window.missed = false;
        if (!window.recorded && look == Look::AfterBatch) record_opened(window);
        kept.push_back(std::move(window));
      } else if (look == Look::AfterBatch && window.missed) {
        if (window.recorded) add_window_step(jab::RecordedStep::WINDOW_CLOSED, window.title);
      } else {
        // Acts being heard may be in it (a dialog's button that closed it).
        if (look == Look::AfterBatch) window.missed = true;
        kept.push_back(std::move(window));
      }
    }
    for (WindowEntry& entry : now) {
      if (std::any_of(kept.begin(), kept.end(), [&](const FollowedWindow& w) { return w.hwnd == entry.hwnd; })) {
        continue;
      }
      // A window that closed again before its root was read, or whose application does not answer,
      // is looked at again at the next batch.
      OpenedWindow opened = open_java_window(runtime_, entry.hwnd);
      auto* root = std::get_if<JabObject>(&opened);
      if (root == nullptr) continue;
      FollowedWindow found{entry.hwnd,  std::move(entry.title), std::move(*root), look == Look::Start, false,
                           std::nullopt};
      if (look != Look::Start) {
        OpenedWindow again = open_java_window(runtime_, entry.hwnd);
        if (auto* own = std::get_if<JabObject>(&again)) found.first_seen.emplace(Tree::build(std::move(*own)));
      }
      kept.push_back(std::move(found));
    }
    windows_ = std::move(kept);
  }

  void record_opened(FollowedWindow& window) {
    window.recorded = true;
    add_window_step(jab::RecordedStep::WAIT_FOR_WINDOW, window.title);
  }

  // A state change that took "visible" away: on the root of a window the recording follows, and
  // with the window gone from the list, that window's closing.
  void heard_closing(JabEvent& event) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> roots;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      const JabObject& root = windows_[i].root;
      if (root.object() != 0 && root.vm_id() == event.vm_id()) roots.emplace_back(root.object(), i);
    }
    if (roots.empty()) return;
    auto found = find_same_object(*runtime_, event.vm_id(), event.source(), roots);
    if (!found || is_java_window(*runtime_, windows_[*found].hwnd)) return;
    // Every act before the closing has been heard: a window not recorded yet opened before them.
    if (!windows_[*found].recorded) record_opened(windows_[*found]);
    add_window_step(jab::RecordedStep::WINDOW_CLOSED, windows_[*found].title);
    windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(*found));
  }

  // The names of the snapshot's elements now: a later step's selector names nothing by a name
  // that has changed since (see suggest_for).
  void take_names(const Tree& tree) {
    names_serial_ = tree.serial();
    names_.clear();
    for (const auto& [id, node] : tree.nodes()) names_.emplace(id, node->name());
  }

  // One input event; false once the stream has ended.
  bool hear(JabEvent& event) {
    SharedSnapshotLock lock(state_->mutex);
    if (!state_->tree) {
      end(no_snapshot_status(*state_));
      return false;
    }
    const Tree& tree = *state_->tree;
    // Another snapshot (another window selected, a rebuild): its names are where changes count from.
    if (tree.serial() != names_serial_) take_names(tree);
    JabObject source(runtime_, event.vm_id(), event.take_source());
    auto info = read_context_info(source);
    if (!info) return true;
    std::optional<Tree> other;
    // Another application's act is no part of this one's script.
    if (event.vm_id() != tree.vm_id()) return true;
    ActPlace place{&tree, node_of(tree, source, **info), {}};
    if (place.node == nullptr) {
      // An element of another window that the recording follows (a dialog that opened), named in a
      // snapshot of that window, or one the snapshot does not hold (an act on its ancestor would be
      // another act): left out.
      FollowedWindow* window = window_of(source, tree);
      if (window == nullptr) {
        follow_windows(Look::ForAnAct);
        window = window_of(source, tree);
      }
      // An element that its act took out of its window (a file chooser's button, once the
      // chooser left its dialog) is found in the window as it was.
      for (std::size_t i = 0; window == nullptr && i < windows_.size(); ++i) {
        if (windows_[i].first_seen && node_of(*windows_[i].first_seen, source, **info) != nullptr) {
          window = &windows_[i];
        }
      }
      if (window == nullptr) return true;
      // The window's step comes before the act in it.
      if (!window->recorded) record_opened(*window);
      OpenedWindow opened = open_java_window(runtime_, window->hwnd);
      if (auto* root = std::get_if<JabObject>(&opened)) {
        other.emplace(Tree::build(std::move(*root)));
        place = ActPlace{&*other, node_of(*other, source, **info), window->title};
      }
      if (place.tree != &tree && place.node != nullptr) {
        // Found in the window as it is now.
      } else if (window->first_seen) {
        // Closed already, as the act closed it, or changed by it: the window as it was found. Its
        // closing is recorded at the end of the batch.
        place = ActPlace{&*window->first_seen, node_of(*window->first_seen, source, **info), window->title};
        if (!std::holds_alternative<JabObject>(opened)) window->missed = true;
      } else if (!std::holds_alternative<JabObject>(opened) && window->root.object() != 0) {
        // A window open since the recording began, closed already: its held root still reads what
        // it holds.
        other.emplace(Tree::build(std::move(window->root)));
        place = ActPlace{&*other, node_of(*other, source, **info), window->title};
        window->missed = true;
      }
      if (place.node == nullptr) return true;
    }
    const Tree& in = *place.tree;
    const Node& node = *place.node;
    const JabEvent::Payload& payload = event.payload();
    if (std::holds_alternative<FocusGained>(payload)) {
      if (is_editable_text(node)) {
        if (auto text = read_text(node.handle())) focus_texts_[run_key(place)] = std::move(*text);
      }
      return true;
    }
    if (std::holds_alternative<MouseClicked>(payload)) {
      if (is_editable_text(node)) return true;  // its text is the step, when it changes
      // Opening a drop-down is no step: the entry chosen in it is.
      if (node.role() == "combo_box") return true;
      text_run_.reset();
      if (node.role() == "menu") {
        add_element_step(place, node, jab::RecordedStep::CLICK, "", false);
        open_menus_.push_back(node.id());
        return true;
      }
      if (in_menu(in, node)) {
        // A menu entry replays through its menu path: each menu the recording did not just open
        // is opened first, as the user's pointer did, then the entry is clicked.
        for (const Node* menu : menu_path(in, node)) {
          if (std::find(open_menus_.begin(), open_menus_.end(), menu->id()) != open_menus_.end()) continue;
          add_element_step(place, *menu, jab::RecordedStep::CLICK, "", false);
        }
        open_menus_.clear();
        add_element_step(place, node, jab::RecordedStep::CLICK, "", false);
        return true;
      }
      open_menus_.clear();
      const Node* target = &node;
      auto kind = jab::RecordedStep::CLICK;
      if (chooses_children(node)) {
        for (NodeId child : node.children()) {
          const Node* item = in.get(child);
          if (item != nullptr && has_state(*item, "selected")) {
            target = item;
            kind = jab::RecordedStep::SELECT;
            break;
          }
        }
      }
      add_element_step(place, *target, kind, "", false);
      return true;
    }
    if (const auto* key = std::get_if<KeyPressed>(&payload)) {
      std::optional<std::string> chord = recorded_chord(*key);
      if (!chord) return true;
      // Keys typed into the field after this one are a step of their own, after the key.
      text_run_.reset();
      open_menus_.clear();
      add_element_step(place, node, jab::RecordedStep::PRESS_KEYS, "", false, std::move(*chord));
      return true;
    }
    if (std::holds_alternative<CaretChange>(payload) && is_editable_text(node)) {
      auto text = read_text(node.handle());
      if (!text) return true;
      const std::string key = run_key(place);
      const bool same_run = text_run_ == key;
      // A caret moved by a click or an arrow key, the text as it was when the field got the focus.
      if (!same_run) {
        auto focused = focus_texts_.find(key);
        if (focused != focus_texts_.end() && focused->second == *text) return true;
      }
      // Several carets read after the last key: one step.
      if (same_run && *text == run_text_) return true;
      text_run_ = key;
      run_text_ = *text;
      open_menus_.clear();
      add_element_step(place, node, jab::RecordedStep::SET_TEXT, std::move(*text), same_run);
    }
    return true;
  }

  // What names an editable text across events: its node in the selected snapshot, its selector in
  // another window's (whose snapshot is taken anew for each act).
  std::string run_key(const ActPlace& place) const {
    if (place.window.empty()) return "#" + std::to_string(place.node->id());
    std::vector<std::string> selectors = selector::suggest_selectors(*place.tree, *place.node, 1);
    return place.window + "\n" + (selectors.empty() ? std::string() : selectors.front());
  }

  // The window other than the selected one whose root is the element or one of its ancestors;
  // nullptr when none the recording follows is.
  FollowedWindow* window_of(const JabObject& element, const Tree& selected) {
    const Node* selected_root = selected.get(0);
    std::vector<std::pair<std::int64_t, std::uint64_t>> roots;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      const JabObject& root = windows_[i].root;
      if (root.object() == 0 || root.vm_id() != element.vm_id()) continue;
      if (selected_root != nullptr && selected_root->handle().vm_id() == root.vm_id() &&
          runtime_->bridge().IsSameObject(root.vm_id(), root.object(), selected_root->handle().object())) {
        continue;
      }
      roots.emplace_back(root.object(), i);
    }
    if (roots.empty()) return nullptr;
    if (auto found = find_same_object(*runtime_, element.vm_id(), element.object(), roots)) return &windows_[*found];
    std::optional<JabObject> current;
    for (std::size_t step = 0; step < kMostPlacedAncestors; ++step) {
      JabObject parent = parent_of(current ? *current : element);
      if (parent.object() == 0) return nullptr;
      if (auto found = find_same_object(*runtime_, element.vm_id(), parent.object(), roots)) {
        return &windows_[*found];
      }
      current.emplace(std::move(parent));
    }
    return nullptr;
  }

  // The best selector of the element that names nothing by a name that changed since the
  // recording began (or since the snapshot was last replaced): such a name was made by an earlier
  // step or by this one (a label that counts the presses of the button clicked, a button that
  // renames itself), and the replay reaches the step before it holds. The element's own
  // ancestors and the labels before it are the elements a suggestion names. When every
  // suggestion names a changed name, the best one is kept.
  std::string suggest_for(const ActPlace& place, const Node& node) const {
    std::vector<std::string> selectors = selector::suggest_selectors(*place.tree, node);
    if (selectors.empty()) return {};
    if (!place.window.empty()) return selectors.front();  // a snapshot taken for this act
    const Tree& tree = *place.tree;
    std::vector<std::string> changed;
    auto look_at = [&](const Node& seen) {
      auto before = names_.find(seen.id());
      if (before != names_.end() && before->second != seen.name() && !seen.name().empty()) {
        changed.push_back("[name=" + selector::quote_value(seen.name()) + "]");
      }
    };
    look_at(node);
    for (const Node* up = node.parent() ? tree.get(*node.parent()) : nullptr; up != nullptr;
         up = up->parent() ? tree.get(*up->parent()) : nullptr) {
      look_at(*up);
    }
    if (const Node* parent = node.parent() ? tree.get(*node.parent()) : nullptr) {
      for (NodeId sibling : parent->children()) {
        if (sibling == node.id()) break;
        if (const Node* before = tree.get(sibling)) look_at(*before);
      }
    }
    for (const std::string& selector : selectors) {
      if (std::none_of(changed.begin(), changed.end(),
                       [&](const std::string& name) { return selector.find(name) != std::string::npos; })) {
        return selector;
      }
    }
    return selectors.front();
  }

  void add_element_step(const ActPlace& place, const Node& node, jab::RecordedStep::Kind kind, std::string text,
                        bool replaces_previous, std::string keys = {}) {
    std::string selector = suggest_for(place, node);
    if (selector.empty()) return;  // nothing names it alone
    jab::RecordedStep step;
    step.set_kind(kind);
    step.set_selector(std::move(selector));
    step.set_text(std::move(text));
    fill_element_info(node, step.mutable_element());
    step.set_replaces_previous(replaces_previous);
    step.set_keys(std::move(keys));
    step.set_window(place.window);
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
          steps_.back().selector() == step.selector() && steps_.back().window() == step.window()) {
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
  std::vector<FollowedWindow> windows_;
  std::uint64_t names_serial_ = 0;
  std::unordered_map<NodeId, std::string> names_;   // the names at the recording's start
  std::map<std::string, std::string> focus_texts_;  // an editable text's text when it gained the focus
  std::optional<std::string> text_run_;             // the text whose SET_TEXT the next one of it replaces
  std::string run_text_;                            // what its last SET_TEXT said
  std::vector<NodeId> open_menus_;                  // the menus clicked since the last other step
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
