#include "wrapper/snapshot/tree_updater.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/access/java_windows.h"
#include "wrapper/snapshot/subtree_reload.h"
#include "wrapper/util/utf16.h"

namespace corvane {

bool has_showing(const std::vector<std::string>& states) {
  return std::find(states.begin(), states.end(), "showing") != states.end();
}

namespace {

using ChangeKind = LocatedBatch::ChangeKind;
using ChangeRecord = LocatedBatch::Change;

// How often a batch is located again when other snapshots keep taking the place of the one it was
// located in before it could be applied beside the readers.
constexpr int kBesideReadersAttempts = 3;

ChangeKind kind_of(const JabEvent::Payload& payload) {
  struct Visitor {
    ChangeKind operator()(const NameChange&) const { return ChangeKind::Name; }
    ChangeKind operator()(const DescriptionChange&) const { return ChangeKind::Description; }
    ChangeKind operator()(const StateChange&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const ValueChange&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const TextChange&) const { return ChangeKind::Text; }
    ChangeKind operator()(const ChildChange&) const { return ChangeKind::Subtree; }
    ChangeKind operator()(const VisibleDataChange&) const { return ChangeKind::Subtree; }
    ChangeKind operator()(const SelectionChange&) const { return ChangeKind::Subtree; }
    ChangeKind operator()(const ActiveDescendantChange&) const { return ChangeKind::Subtree; }
    ChangeKind operator()(const TableModelChange&) const { return ChangeKind::Subtree; }
    // Handled before any node is looked for; never applied to a node.
    ChangeKind operator()(const JavaShutdown&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const EventsLost&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const FocusGained&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const MouseClicked&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const KeyPressed&) const { return ChangeKind::Reload; }
    ChangeKind operator()(const CaretChange&) const { return ChangeKind::Reload; }
  };
  return std::visit(Visitor{}, payload);
}

std::string new_text_of(const JabEvent::Payload& payload) {
  if (const auto* name = std::get_if<NameChange>(&payload)) return name->new_value;
  if (const auto* description = std::get_if<DescriptionChange>(&payload)) return description->new_value;
  return {};
}

void apply_change(Tree& tree, ChangeRecord& change) {
  Node* node = tree.get_mutable(change.node);
  if (node == nullptr) return;  // removed by an earlier child change
  switch (change.kind) {
    case ChangeKind::Name:
      node->set_name(std::move(change.text));
      break;
    case ChangeKind::Description:
      node->set_description(std::move(change.text));
      break;
    case ChangeKind::Reload:
      tree.refresh_node(*node);
      break;
    case ChangeKind::Text:
      node->reset_text();
      break;
    case ChangeKind::Subtree:
      SubtreeReload::reload(tree, change.node);
      break;
  }
}

// Whether a batch carries the shutdown of the snapshot's Java VM.
bool shuts_down(const std::vector<JabEvent>& batch, std::int32_t vm_id) {
  return std::any_of(batch.begin(), batch.end(), [vm_id](const JabEvent& event) {
    return event.vm_id() == vm_id && std::holds_alternative<JavaShutdown>(event.payload());
  });
}

// The root's showing state as the snapshot last read it (false without a
// root).
bool root_was_showing(const Tree& tree) {
  const Node* root = tree.get(0);
  return root != nullptr && has_showing(root->states_en_us());
}

}  // namespace

bool window_gone(const JabObject& root, bool was_showing) { return root_fate(root, was_showing) == RootFate::Closed; }

RootFate root_fate(const JabObject& root, bool was_showing) {
  jabapi::AccessibleContextInfo info{};
  if (!root.runtime()->bridge().GetAccessibleContextInfo(root.vm_id(), root.object(), &info)) {
    return vm_answer(root) == VmAnswer::NotAnswering ? RootFate::NotAnswering : RootFate::Closed;
  }
  if (!was_showing) return RootFate::Open;
  const std::string states = decode_fixed_utf16(info.states_en_US, jabapi::SHORT_STRING_SIZE);
  std::size_t start = 0;
  while (start <= states.size()) {
    std::size_t comma = states.find(',', start);
    if (comma == std::string::npos) comma = states.size();
    std::string_view state(states.data() + start, comma - start);
    while (!state.empty() && state.front() == ' ') state.remove_prefix(1);
    while (!state.empty() && state.back() == ' ') state.remove_suffix(1);
    if (state.size() == 7 && std::equal(state.begin(), state.end(), "showing", [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return RootFate::Open;
    }
    start = comma + 1;
  }
  return RootFate::Closed;
}

namespace {}  // namespace

LocatedBatch locate_batch(const Tree& tree, const std::vector<JabEvent>& batch, LocateHints* hints) {
  LocatedBatch located;
  located.serial = tree.serial();
  if (shuts_down(batch, tree.vm_id())) {
    located.closes = true;
    return located;
  }
  located.root_was_showing = root_was_showing(tree);
  // Every node, by reference: made when a source is not among the few asked about first.
  std::vector<std::pair<std::int64_t, std::uint64_t>> objects;
  // The snapshot's references, all of one runtime, are asked through it; a snapshot without nodes has
  // nothing an event could concern.
  const JabRuntime* runtime = nullptr;
  for (const auto& [id, node] : tree.nodes()) {
    runtime = node->handle().runtime().get();
    break;
  }
  if (runtime == nullptr) return located;
  // Bursts usually concern a few elements. A source already located in this
  // batch is found among the few located sources first, which saves a search
  // over the whole snapshot; their events are kept (with their references)
  // until every event is located.
  std::vector<std::pair<std::int64_t, std::uint64_t>> located_sources;
  // The nodes of the latest batches, by the references the snapshot holds (the events' own are
  // released with their batches).
  std::vector<std::pair<std::int64_t, std::uint64_t>> hinted;
  if (hints != nullptr && hints->serial == tree.serial()) {
    for (NodeId id : hints->nodes) {
      if (const Node* node = tree.get(id)) hinted.emplace_back(node->handle().object(), id);
    }
  }
  std::vector<NodeId> located_nodes;
  std::map<std::pair<ChangeKind, NodeId>, ChangeRecord> changes;
  for (std::size_t sequence = 0; sequence < batch.size(); ++sequence) {
    const JabEvent& event = batch[sequence];
    if (event.vm_id() != tree.vm_id()) continue;
    if (std::holds_alternative<JavaShutdown>(event.payload())) continue;  // another VM's
    if (std::holds_alternative<EventsLost>(event.payload())) continue;    // see run_tree_updater
    // The property changes that come with an act tell the snapshot what it changed.
    if (is_input_event(event)) continue;
    std::optional<std::uint64_t> node = find_same_object(*runtime, tree.vm_id(), event.source(), located_sources);
    if (!node) node = find_same_object(*runtime, tree.vm_id(), event.source(), hinted);
    if (!node && objects.empty()) objects.assign(tree.by_object().begin(), tree.by_object().end());
    if (!node) node = find_same_object(*runtime, tree.vm_id(), event.source(), objects);
    if (!node) continue;
    const ChangeKind kind = kind_of(event.payload());
    if (*node == 0 && std::holds_alternative<StateChange>(event.payload())) located.root_state_changed = true;
    changes.insert_or_assign(std::pair{kind, *node}, ChangeRecord{kind, *node, sequence, new_text_of(event.payload())});
    located_sources.emplace_back(event.source(), *node);
    located_nodes.push_back(*node);
  }
  if (hints != nullptr) {
    if (hints->serial != tree.serial()) hints->nodes.clear();
    hints->serial = tree.serial();
    std::vector<NodeId> recent;
    for (auto id = located_nodes.rbegin(); id != located_nodes.rend(); ++id) recent.push_back(*id);
    recent.insert(recent.end(), hints->nodes.begin(), hints->nodes.end());
    hints->nodes.clear();
    for (NodeId id : recent) {
      if (hints->nodes.size() == LocateHints::kMost) break;
      if (std::find(hints->nodes.begin(), hints->nodes.end(), id) == hints->nodes.end()) hints->nodes.push_back(id);
    }
  }
  // A subtree reloaded within another reloaded subtree is read again by the outer reload.
  std::vector<NodeId> reloaded;
  for (const auto& [key, change] : changes) {
    if (key.first == ChangeKind::Subtree) reloaded.push_back(key.second);
  }
  std::sort(reloaded.begin(), reloaded.end());
  auto within_another = [&](NodeId id) {
    if (reloaded.size() < 2) return false;
    for (NodeId up = tree.stored_parent(id); up != Tree::kNoNode; up = tree.stored_parent(up)) {
      if (std::binary_search(reloaded.begin(), reloaded.end(), up)) return true;
    }
    return false;
  };
  located.changes.reserve(changes.size());
  for (auto& [key, change] : changes) {
    if (key.first == ChangeKind::Subtree && within_another(key.second)) continue;
    located.changes.push_back(std::move(change));
  }
  std::sort(located.changes.begin(), located.changes.end(),
            [](const ChangeRecord& a, const ChangeRecord& b) { return a.sequence < b.sequence; });
  return located;
}

WindowFate apply_located(Tree& tree, LocatedBatch located) {
  if (located.closes) return WindowFate::Closed;
  for (ChangeRecord& change : located.changes) apply_change(tree, change);
  if (located.root_state_changed) {
    if (const Node* root = tree.get(0); root != nullptr && window_gone(root->handle(), located.root_was_showing)) {
      return WindowFate::Closed;
    }
  }
  return WindowFate::Open;
}

WindowFate apply_batch(Tree& tree, std::vector<JabEvent> batch) {
  return apply_located(tree, locate_batch(tree, batch));  // the batch is dropped on return
}

std::expected<void, RebuildFailure> rebuild_from_root(std::optional<Tree>& tree) {
  if (!tree) return std::unexpected(RebuildFailure{RebuildFailure::Kind::NoWindowSelected});
  if (const Node* root = tree->get(0); root != nullptr) {
    switch (root_fate(root->handle(), root_was_showing(*tree))) {
      case RootFate::Closed:
        tree.reset();
        return std::unexpected(RebuildFailure{RebuildFailure::Kind::WindowClosed});
      case RootFate::NotAnswering:
        // Nothing is dropped: the snapshot stays what it was until the application answers.
        return std::unexpected(RebuildFailure{RebuildFailure::Kind::NotAnswering,
                                              JabError(JabCallFailed{"GetAccessibleContextInfo", std::nullopt})});
      case RootFate::Open:
        break;
    }
  }
  Tree old = std::move(*tree);
  tree.reset();
  std::optional<JabObject> root = Tree::into_root(std::move(old));
  if (!root) return std::unexpected(RebuildFailure{RebuildFailure::Kind::RootNodeMissing});
  tree.emplace(Tree::build(std::move(*root)));
  if (const std::optional<Tree::WalkFailure>& failure = tree->walk_failure()) {
    if (failure->answer == VmAnswer::Gone) {
      tree.reset();
      return std::unexpected(RebuildFailure{RebuildFailure::Kind::WindowClosed});
    }
    return std::unexpected(RebuildFailure{RebuildFailure::Kind::NotAnswering, failure->error});
  }
  return {};
}

namespace {

// A snapshot walked afresh beside the one it is to replace (serial), from a reference of its own to the
// same window.
struct FreshSnapshot {
  std::uint64_t serial;
  std::int32_t vm_id;
  std::shared_ptr<JabRuntime> runtime;
  std::uint64_t window;
  bool was_showing;
  std::optional<Tree> tree;
};

// The walk of a FreshSnapshot; nullopt when the window cannot be opened again, no longer holds up or
// the walk stopped early (the rebuild under the lock then tells a closed window from a silent
// application, as before).
std::optional<Tree> build_fresh(const FreshSnapshot& fresh) {
  ReleaseBatch releases;  // what a walk that stopped early holds goes in one message
  if (fresh.window == 0) return std::nullopt;
  OpenedWindow opened = open_java_window(fresh.runtime, fresh.window);
  JabObject* root = std::get_if<JabObject>(&opened);
  if (root == nullptr || root->vm_id() != fresh.vm_id) return std::nullopt;
  if (root_fate(*root, fresh.was_showing) != RootFate::Open) return std::nullopt;
  Tree tree = Tree::build(std::move(*root));
  if (tree.walk_failure()) return std::nullopt;
  return tree;
}

// Applies a batch located in the snapshot change by change, taking the lock alone only to put in what
// was read: the changes up to the next reload of a subtree are applied alone; that reload then reads the
// bridge sharing the lock with the readers (SubtreeReload::read) and is spliced in alone. A read that
// the snapshot outdated meanwhile without replacing it is made again, alone (as before, a reload in
// place). False, with the rest of the batch not applied, once another snapshot takes the place of the
// one located in (a selection, a refresh) or none is left: the caller locates the batch again. On true
// the waiters have heard of the change.
bool apply_beside_readers(TreeState& state, LocatedBatch& located) {
  std::vector<ChangeRecord>& changes = located.changes;
  std::size_t next = 0;  // the first change not applied yet
  while (true) {
    std::size_t reload = next;
    while (reload < changes.size() && changes[reload].kind != ChangeKind::Subtree) ++reload;
    ReleaseBatch stale_releases;  // a read not put in goes after the lock, in one message
    if (reload < changes.size() && next < reload) {
      // The changes before the reload go in first, so that the read sees the tree it is put into
      // and the splice writes only what the read found changed.
      ExclusiveSnapshotLock lock(state.mutex);
      if (!state.tree || state.tree->serial() != located.serial) return false;
      ReleaseBatch releases;
      for (; next < reload; ++next) apply_change(*state.tree, changes[next]);
    }
    std::optional<SubtreeReload::Fresh> read;
    if (reload < changes.size()) {
      SharedSnapshotLock lock(state.mutex);
      if (!state.tree || state.tree->serial() != located.serial) return false;
      read = SubtreeReload::read(*state.tree, changes[reload].node);
    }
    ExclusiveSnapshotLock lock(state.mutex);
    if (!state.tree || state.tree->serial() != located.serial) return false;
    bool closed = false;
    {
      // What the changes drop (replaced subtrees) is released in one message, before the waiters hear
      // of the change.
      ReleaseBatch releases;
      Tree& tree = *state.tree;
      for (; next < reload; ++next) apply_change(tree, changes[next]);
      if (reload < changes.size()) {
        if (!read || !SubtreeReload::splice(tree, std::move(*read))) apply_change(tree, changes[reload]);
        next = reload + 1;
        continue;
      }
      if (located.root_state_changed) {
        const Node* root = tree.get(0);
        closed = root != nullptr && window_gone(root->handle(), located.root_was_showing);
      }
      if (closed) mark_window_closed(state);
    }
    state.tree_changed.notify_all();
    return true;
  }
}

// Applies one batch to one snapshot and wakes its waiters. The events keep their references.
void update_snapshot(TreeState& state, const std::vector<JabEvent>& batch, LocateHints& hints) {
  // Finding which nodes the events concern asks the bridge about the snapshot's objects, which
  // takes time in proportion to the snapshot: it is done sharing the lock with the readers, and
  // only what changes is done alone.
  // A large batch of the snapshot's JVM rebuilds the snapshot from its root, when it has one, and so
  // do events of it that were lost on their way. Another JVM's flood costs it nothing.
  auto rebuilds = [&](const Tree& tree) {
    if (tree.get(0) == nullptr) return false;
    std::size_t own = 0;
    for (const JabEvent& event : batch) {
      if (event.vm_id() != tree.vm_id()) continue;
      if (std::holds_alternative<EventsLost>(event.payload())) return true;
      if (!is_input_event(event)) ++own;
    }
    return own >= kFullRebuildThreshold;
  };
  std::optional<LocatedBatch> located;
  std::optional<FreshSnapshot> fresh;
  {
    SharedSnapshotLock lock(state.mutex);
    if (state.tree && !shuts_down(batch, state.tree->vm_id())) {
      if (!rebuilds(*state.tree)) {
        located = locate_batch(*state.tree, batch, &hints);
      } else if (const Node* root = state.tree->get(0); root != nullptr) {
        fresh = FreshSnapshot{state.tree->serial(),        state.tree->vm_id(),           root->handle().runtime(),
                              root_window(root->handle()), root_was_showing(*state.tree), std::nullopt};
      }
    }
  }
  // A rebuild walks the whole window, seconds for a large one: it walks beside the readers, from a
  // reference of its own to the window's root, and takes the lock only to put the new snapshot in.
  if (fresh) fresh->tree = build_fresh(*fresh);
  // A located batch is applied beside the readers; should another snapshot take the place of the one
  // it was located in, it is located again in that one (a few times: then it is applied alone below).
  bool applied = false;
  for (int attempt = 0; located && attempt < kBesideReadersAttempts; ++attempt) {
    if (apply_beside_readers(state, *located)) {
      applied = true;
      break;
    }
    located.reset();
    SharedSnapshotLock lock(state.mutex);
    if (state.tree && !shuts_down(batch, state.tree->vm_id()) && !rebuilds(*state.tree)) {
      located = locate_batch(*state.tree, batch, &hints);
    }
  }
  std::optional<Tree> replaced;  // released after the lock, with its references in one message
  if (!applied) {
    ExclusiveSnapshotLock lock(state.mutex);
    if (state.tree) {
      // What the batch drops (replaced subtrees, a rebuilt snapshot) is released in one message,
      // before the waiters hear of the change.
      ReleaseBatch releases;
      WindowFate fate = WindowFate::Open;
      if (shuts_down(batch, state.tree->vm_id())) {
        fate = WindowFate::Closed;
      } else if (!rebuilds(*state.tree)) {
        // Another snapshot since (a selection, a refresh): the events are located in it.
        if (!located || located->serial != state.tree->serial()) located = locate_batch(*state.tree, batch, &hints);
        fate = apply_located(*state.tree, std::move(*located));
      } else if (fresh && fresh->serial != state.tree->serial()) {
        // A selection or a refresh made another snapshot while the walk ran: it is newer than the batch.
      } else if (fresh && fresh->tree) {
        replaced = std::move(state.tree);
        state.tree = std::move(fresh->tree);
      } else {
        // Node 0 exists, so the rebuild fails only when the window is gone or its application does not
        // answer; the latter keeps what the rebuild kept.
        auto rebuilt = rebuild_from_root(state.tree);
        if (!rebuilt && rebuilt.error().kind == RebuildFailure::Kind::WindowClosed) fate = WindowFate::Closed;
      }
      if (fate == WindowFate::Closed) mark_window_closed(state);
    }
    state.tree_changed.notify_all();
  }
  ReleaseBatch releases;
  replaced.reset();
  fresh.reset();  // a walk that came too late (another snapshot since) goes too
}

}  // namespace

void FollowedSnapshots::add(std::weak_ptr<TreeState> state) {
  MutexLock lock(mutex_);
  std::erase_if(states_, [](const std::weak_ptr<TreeState>& held) { return held.expired(); });
  states_.push_back(std::move(state));
}

std::vector<std::shared_ptr<TreeState>> FollowedSnapshots::alive() {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<TreeState>> alive;
  for (const std::weak_ptr<TreeState>& held : states_) {
    if (std::shared_ptr<TreeState> state = held.lock()) alive.push_back(std::move(state));
  }
  return alive;
}

namespace {

bool has_visible(std::string_view states) {
  for (std::size_t begin = 0; begin <= states.size();) {
    std::size_t end = states.find(',', begin);
    if (end == std::string_view::npos) end = states.size();
    if (states.substr(begin, end - begin) == "visible") return true;
    begin = end + 1;
  }
  return false;
}

// A state change that takes "visible" away: the bridges tell so on the root of a window that
// closed or hid, to whoever holds that root.
bool tells_visible_lost(const JabEvent& event) {
  const auto* change = std::get_if<StateChange>(&event.payload());
  return change != nullptr && has_visible(change->old_value) && !has_visible(change->new_value);
}

// Gives the snapshot's input sink, if it has one, the batch's input events and the state changes
// that take "visible" away (taken out of it); false without a sink.
bool hand_input_to_sink(TreeState& state, std::vector<JabEvent>& batch) {
  MutexLock lock(state.input_mutex);
  if (!state.input_sink) return false;
  std::vector<JabEvent> input;
  for (JabEvent& event : batch) {
    if (is_input_event(event) || tells_visible_lost(event)) input.push_back(std::move(event));
  }
  state.input_sink(std::move(input));
  return true;
}

}  // namespace

void run_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> weak_state,
                      std::shared_ptr<FollowedSnapshots> followed) {
  std::unordered_map<const TreeState*, LocateHints> hints;  // of each snapshot followed
  while (true) {
    std::optional<JabEvent> first = events.recv();
    if (!first) return;  // every sender is gone
    std::shared_ptr<TreeState> state = weak_state.lock();
    if (!state) return;  // `first` is dropped with its references
    std::vector<JabEvent> batch;
    batch.push_back(std::move(*first));
    first.reset();
    while (std::optional<JabEvent> more = events.try_recv()) batch.push_back(std::move(*more));
    update_snapshot(*state, batch, hints[state.get()]);
    std::vector<std::shared_ptr<TreeState>> others;
    if (followed) {
      others = followed->alive();
      for (const std::shared_ptr<TreeState>& other : others) update_snapshot(*other, batch, hints[other.get()]);
      // A state gone takes its hints along (a new state at its address would find another serial).
      std::erase_if(hints, [&](const auto& entry) {
        return entry.first != state.get() && std::none_of(others.begin(), others.end(), [&](const auto& other) {
                 return other.get() == entry.first;
               });
      });
    }
    // The input goes to one sink: the server records one snapshot at a time (server/recording.h).
    if (!hand_input_to_sink(*state, batch)) {
      for (const std::shared_ptr<TreeState>& other : others) {
        if (hand_input_to_sink(*other, batch)) break;
      }
    }
    ReleaseBatch releases;
    batch.clear();  // events not applied are released outside the lock
  }
}

void mark_window_closed(TreeState& state) {
  state.tree.reset();
  state.window_closed = true;
}

std::thread start_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> state,
                               std::shared_ptr<FollowedSnapshots> followed) {
  return std::thread(run_tree_updater, std::move(events), std::move(state), std::move(followed));
}

}  // namespace corvane
