// The tree updater: a thread that receives the bridge's events in batches and
// patches the selected window's snapshot, and the rebuild of a snapshot from
// its root.
//
// The updater holds only a weak reference to the `TreeState`, so it never keeps
// the state alive; it ends when the event stream closes or at the first event
// after the state is gone. For each batch it takes `TreeState::mutex`, applies
// the batch (or rebuilds the whole snapshot for bursts of 151 events or more),
// notifies every waiter of `tree_changed` and releases every event reference.
// Locating a batch's events shares the lock with the readers, and so does
// each reload of a subtree, which reads the bridge beside them
// (SubtreeReload::read) and takes the lock alone only to put its result in;
// the other changes are applied alone. Readers may therefore see a batch
// applied in part, up to a reload, but the waiters hear of it once, when the
// whole batch is in. A reload whose read the snapshot outdated meanwhile is
// made again, alone; when another snapshot took the place of the one the
// batch was located in, the batch is located and applied again there. A rebuild walks
// holding no lock, from a reference of its own to the window's root, and
// takes the lock alone only to put the new snapshot in place (a
// window that does not open again or a walk that stops early is rebuilt under
// the lock, as `rebuild_from_root` does, to tell why).
//
// The selected window counts as closed, and its snapshot is dropped
// (`TreeState::window_closed`), when a batch carries the shutdown of its Java
// VM, or when its root no longer holds up (`window_gone`) after a state
// change on the root, before a full rebuild, or at `rebuild_from_root`.
//
// Besides the selected window's snapshot the updater keeps up to date every
// snapshot in its FollowedSnapshots (the WebDriver sessions' own): each batch
// is located and applied in each of them in turn, under that snapshot's own
// lock, so an event reaches every snapshot it concerns and no other.
//
// Thread safety: run_tree_updater is the body of one thread. apply_batch and
// rebuild_from_root change a snapshot and need exclusive access to it (the
// caller holds TreeState::mutex when the snapshot lives there).
#ifndef CORVANE_WRAPPER_TREE_UPDATER_H_
#define CORVANE_WRAPPER_TREE_UPDATER_H_

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "wrapper/access/jab_event.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_state.h"
#include "wrapper/util/channel.h"

namespace corvane {

// A batch with this many events of the snapshot's JVM or more rebuilds the
// snapshot instead of being applied, as does one that says events of it were
// lost (EventsLost).
inline constexpr std::size_t kFullRebuildThreshold = 151;

enum class WindowFate { Open, Closed };

// What became of the window whose root is `root`:
//   Closed: its context can no longer be read although its Java VM answers
//     (the VM dropped it), its Java VM is gone, or it reported "showing" when
//     last read (`was_showing`) and no longer does (Swing reports a window
//     that is hidden or disposed as neither visible nor showing, on every
//     bridge);
//   NotAnswering: its context could not be read because its Java VM does
//     not answer (stopped or stuck): nothing can be said about the window;
//   Open: otherwise.
// One getAccessibleContextInfo call, and vm_answer after a failure; any thread.
enum class RootFate { Open, Closed, NotAnswering };
RootFate root_fate(const JabObject& root, bool was_showing);
// root_fate(root, was_showing) == RootFate::Closed.
bool window_gone(const JabObject& root, bool was_showing);

// Whether normalised states include "showing".
bool has_showing(const std::vector<std::string>& states);

// Drops the snapshot and marks the selected window closed; the caller holds
// the state's mutex and notifies `tree_changed`.
void mark_window_closed(TreeState& state) ABSL_EXCLUSIVE_LOCKS_REQUIRED(state.mutex);

// The further snapshots one updater follows. Held weakly: a snapshot whose
// owner let it go drops out. Thread-safe.
class FollowedSnapshots {
 public:
  void add(std::weak_ptr<TreeState> state);
  // The snapshots still alive, in the order they were added.
  std::vector<std::shared_ptr<TreeState>> alive();

 private:
  Mutex mutex_;
  std::vector<std::weak_ptr<TreeState>> states_ ABSL_GUARDED_BY(mutex_);
};

void run_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> state,
                      std::shared_ptr<FollowedSnapshots> followed = nullptr);
std::thread start_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> state,
                               std::shared_ptr<FollowedSnapshots> followed = nullptr);

// A batch of events located in a snapshot (`serial`): the changes to apply,
// each on its node, in the order of their latest events.
struct LocatedBatch {
  // What a change does to its node. Kinds with the same effect share one, so
  // that a burst of them on one node collapses to a single application.
  //   Name, Description: the new text is stored.
  //   Reload: the node's information is reloaded (state and value changes).
  //   Text: the node's text is read again on next use.
  //   Subtree: the node is reloaded and its children fetched anew, with their
  //     own subtrees (child, visible-data, selection, active-descendant and
  //     table-model changes: what changed are the children's states, names and
  //     number).
  enum class ChangeKind { Name, Description, Reload, Text, Subtree };
  struct Change {
    ChangeKind kind;
    NodeId node;
    std::size_t sequence;
    std::string text;  // the new value, for name and description only
  };
  std::uint64_t serial = 0;
  bool closes = false;  // the batch carries the shutdown of the snapshot's VM
  bool root_state_changed = false;
  bool root_was_showing = false;
  std::vector<Change> changes;
};

// The nodes that the latest batches' events concerned, in one snapshot (serial): an application
// that keeps changing one element (a clock, a progress label) sends its events from it, batch after
// batch, and it is asked about first.
struct LocateHints {
  static constexpr std::size_t kMost = 16;
  std::uint64_t serial = 0;
  std::vector<NodeId> nodes;  // the most recent first
};

// Locates a batch's events in the snapshot without changing it (a shared hold
// of the lock is enough): the bridge is asked which node each event's source
// is, among the sources located earlier in the batch first, then among the
// hints' nodes (when given; they are then brought up to date), then among
// every node. The events keep their references. A reload of a subtree (Subtree)
// below another one of the same batch is left out: the outer one reads it again.
LocatedBatch locate_batch(const Tree& tree, const std::vector<JabEvent>& batch, LocateHints* hints = nullptr);
// Applies what locate_batch found to the same snapshot; the caller holds the
// lock alone. A node removed meanwhile is passed over (ids are never given to
// another node).
WindowFate apply_located(Tree& tree, LocatedBatch located);

// Applies one batch (in arrival order) event by event: locates each event's
// node with isSameObject, collapses repeated changes of one effect on one
// node to the latest, and applies them in the order of their latest events.
// A name or description change stores the new text; a state or value change
// reloads the node; a text change resets its text; a child, visible-data,
// selection, active-descendant or table-model change reloads the node and
// its subtree (SubtreeReload, wrapper/snapshot/subtree_reload.h: the children that are
// still the same Java objects keep their ids). Every event is dropped (its references
// released) before this returns. Closed when the batch carries the shutdown
// of the snapshot's VM (nothing is applied then) or when a state change on
// the root leaves `window_gone`; the snapshot is left for the caller to drop.
WindowFate apply_batch(Tree& tree, std::vector<JabEvent> batch);

// Why a rebuild failed; the server words it (server/status_texts.h).
struct RebuildFailure {
  enum class Kind { NoWindowSelected, RootNodeMissing, WindowClosed, NotAnswering } kind;
  // For NotAnswering: the bridge call that failed.
  std::optional<JabError> error = std::nullopt;
};

// Replaces the snapshot by a new build from its root handle. With no snapshot
// the tree stays empty (NoWindowSelected); without node 0 the old snapshot is
// released and the tree stays empty (RootNodeMissing); when the root is
// Closed (root_fate), or the walk finds the Java VM gone, the snapshot is
// released and the tree left empty (WindowClosed: the caller marks the state
// closed). When the root's Java VM does not answer, the snapshot stays as it
// is; when it stops answering during the walk (Tree::build), the snapshot
// holds the root alone, so that a later rebuild can succeed (NotAnswering,
// with the failed call). Does not notify.
std::expected<void, RebuildFailure> rebuild_from_root(std::optional<Tree>& tree);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TREE_UPDATER_H_
