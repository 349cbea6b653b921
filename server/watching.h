// Watching: the Watch method's side in the service. A WatchHub follows the
// selected window's snapshot for every open Watch stream at once.
//
// One thread per hub (started with the first watch, ended with the hub) does
// all the following: it sleeps on `TreeState::tree_changed`, the wake-up of
// WaitFor, holding `TreeState::mutex` shared while awake, exactly as a wait
// does; no polling. On every wake-up (after each applied batch of the
// bridge's events, a rebuilt or replaced snapshot, a closed window) it matches
// every watch's selector against the snapshot and stores the result as the
// watch's latest state: each match's element id and the bytes of its
// ElementInfo. A stream's writer takes the difference between what it sent
// last and that latest state (WatchFeed::take), without the snapshot's lock,
// so a slow reader never holds the snapshot, and a watch holds at most two
// states (sent and latest), whatever the number of changes it fell behind.
// The hub follows the snapshot as it is when it wakes: when batches come
// faster than it follows them, it sees only the state after the last, so a
// state that lasted a moment (an element that came and went) may never be
// shown, just as a WaitFor may miss it.
// A stream therefore occupies no thread of its own: the call's executor
// thread only parses the selector and takes the first state; the hub's one
// thread serves every stream, and at most kMaxWatches streams are open at
// once (beyond that RESOURCE_EXHAUSTED).
//
// Bounds: each distinct selector (by its canonical text) is matched once per
// wake-up, whatever the number of streams on it (a stream opened on a followed
// selector while the snapshot is as it was matched takes that match), and its matches are one
// immutable set that every stream on it shares (a stream holds at most two,
// sent and latest, shared with the others where they are the same). What the
// open streams hold together is bounded by a memory budget (kWatchMemoryBudget
// by default: the serialised ElementInfos of the matches, counted once per
// shared set); a new stream that would pass it is refused with
// RESOURCE_EXHAUSTED kWatchMemoryExhausted. A selector whose matching takes
// longer than kWatchMatchBudget (by default) is refused when the stream opens, or ends its
// streams with RESOURCE_EXHAUSTED kWatchTooCostly: the match stops at the
// budget, so that one costly selector does not hold the snapshot's lock, and
// with it the updater and every reader, for long on every change.
//
// The hub gives way to the tree updater: a match under way stops as soon as
// the updater asks for the lock (between chunks of candidates, and between
// matches described), the hub lets go of the lock and follows the snapshot
// again once the change is in. So the updater waits for a watch no longer
// than one chunk, nor do the readers queued behind it. The watches followed
// before it gave way have taken a consistent state; after a few passes in a
// row that gave way the next runs to its end, so that a snapshot that changes
// faster than a selector is matched still reaches the watches.
//
// Element ids: an element's id is the snapshot's node id plus an offset of
// the watch's own. When the watch sees a new snapshot (Tree::serial differs),
// the offset grows by the largest id count it saw of the old one, so ids stay
// the same while a node stays in the snapshot, and are never given to another
// node within the stream (node ids are never reused within one snapshot).
//
// The stream ends, after REMOVED events for every element sent, with
// FAILED_PRECONDITION kSelectedWindowClosed when the selected window closes,
// or with no_snapshot_status when the snapshot goes otherwise.
//
// Thread safety: every member may be called from any thread.
#ifndef CORVANE_SERVER_WATCHING_H_
#define CORVANE_SERVER_WATCHING_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include "server/service_interface.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_state.h"

namespace corvane {

// The most Watch streams one service keeps open at once.
inline constexpr std::size_t kMaxWatches = 1024;
// What the open streams' matches may hold together, and how long matching one
// selector against the snapshot may take.
inline constexpr std::size_t kWatchMemoryBudget = std::size_t{512} << 20;
inline constexpr std::chrono::milliseconds kWatchMatchBudget{500};

struct WatchLimits {
  std::size_t memory = kWatchMemoryBudget;
  std::chrono::milliseconds match = kWatchMatchBudget;
};

class WatchHub {
 public:
  explicit WatchHub(std::shared_ptr<TreeState> state, WatchLimits limits = {});
  // Ends the hub's thread; feeds still held elsewhere stop changing.
  ~WatchHub();
  WatchHub(const WatchHub&) = delete;
  WatchHub& operator=(const WatchHub&) = delete;

  // Parses the selector (INVALID_ARGUMENT with the parser's text), takes the
  // current matches as the feed's first state (FAILED_PRECONDITION without a
  // snapshot) and follows them from then on. See JabServiceInterface::Watch.
  std::expected<std::shared_ptr<WatchFeed>, grpc::Status> watch(const jab::WatchRequest& request,
                                                                std::function<void()> ready);

  // Watches open now; for tests and diagnosis.
  std::size_t open_watches() const;

  struct Shared;

 private:
  std::shared_ptr<TreeState> state_;
  std::shared_ptr<Shared> shared_;
  const WatchLimits limits_;
};

}  // namespace corvane

#endif  // CORVANE_SERVER_WATCHING_H_
