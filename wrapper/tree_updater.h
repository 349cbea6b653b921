// The tree updater: a thread that receives the bridge's property-change
// events in batches and patches the selected window's snapshot, and the
// rebuild of a snapshot from its root.
//
// The updater holds only a weak reference to the `TreeState`, so it never keeps
// the state alive; it ends when the event stream closes or at the first event
// after the state is gone. For each batch it takes `TreeState::mutex`, applies
// the batch (or rebuilds the whole snapshot for bursts of 151 events or more),
// notifies every waiter of `tree_changed` and releases every event reference.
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

#include "wrapper/channel.h"
#include "wrapper/jab_event.h"
#include "wrapper/tree.h"

namespace corvane {

// A batch this long or longer rebuilds the snapshot instead of being applied.
inline constexpr std::size_t kFullRebuildThreshold = 151;

void run_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> state);
std::thread start_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> state);

// Applies one batch (in arrival order) event by event: locates each event's
// node with isSameObject, collapses repeated (kind, node) changes to the
// latest, and applies them in the order of their latest events. Every event
// is dropped (its references released) before this returns.
void apply_batch(Tree& tree, std::vector<JabEvent> batch);

struct RebuildFailure {
  enum class Kind { NoWindowSelected, RootNodeMissing } kind;
};
// The status text of a failure: "No window selected. Call SelectWindow
// first." or "Root node missing".
std::string display(const RebuildFailure& failure);

// Replaces the snapshot by a new build from its root handle. With no snapshot
// the tree stays empty (NoWindowSelected); without node 0 the old snapshot is
// released and the tree stays empty (RootNodeMissing). Does not notify.
std::expected<void, RebuildFailure> rebuild_from_root(std::optional<Tree>& tree);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TREE_UPDATER_H_
