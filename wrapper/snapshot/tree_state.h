// TreeState: the selected window's snapshot, shared by the requests and the
// tree updater.
//
// Reading requests (matching, info, text and action fetches, whose lazy
// values synchronise themselves) hold `mutex` shared from their first look at
// `tree` until their reply is built, so they never wait for each other; the
// tree updater (while applying a batch, after which it notifies
// `tree_changed`), SelectWindow and RefreshTree hold it alone. An absent tree
// means no window is selected, or, with `window_closed`, that the selected
// window has closed since (until the next successful selection).
//
// `input_sink`, when set (a recording), is handed by the updater the user's
// input events of each batch it applied to this snapshot and its state changes
// that take "visible" away (how a window's closing is told, on its root), in
// their order (maybe none, so that it also sees each batch), after applying
// it, on the updater's thread and
// holding `input_mutex` (not `mutex`); the sink owns the events. It must not
// block for long: the snapshot's next batch waits for it.
#ifndef CORVANE_WRAPPER_TREE_STATE_H_
#define CORVANE_WRAPPER_TREE_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "platform/mutex.h"
#include "wrapper/access/jab_event.h"
#include "wrapper/snapshot/snapshot_mutex.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

struct TreeState : std::enable_shared_from_this<TreeState> {
  SnapshotMutex mutex;
  std::optional<Tree> tree ABSL_GUARDED_BY(mutex);
  bool window_closed ABSL_GUARDED_BY(mutex) = false;
  std::condition_variable_any tree_changed;
  // The calls asleep on `tree_changed` in a wait of the server, each counted from under the mutex
  // it sleeps with until it wakes: a change applied after a reader saw the count reach N reaches
  // those N. For tests and diagnosis.
  std::atomic<std::size_t> parked_waits{0};
  Mutex input_mutex;
  std::function<void(std::vector<JabEvent>)> input_sink ABSL_GUARDED_BY(input_mutex);
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TREE_STATE_H_
