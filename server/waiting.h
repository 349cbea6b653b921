// Finding and waiting: the find operation that every element method uses, the
// wait that retries it whenever the snapshot changes until a deadline, and the
// request time-out with its text form.
//
// A wait holds `TreeState::mutex` shared except while it sleeps on
// `tree_changed` (and takes it alone only to rebuild the snapshot for
// `refresh_before_fail`);
// it wakes only when the tree updater signals (after every batch of bridge
// events), when its deadline passes, or when the call it serves is cancelled
// (CallCancellation; it then ends with CANCELLED kCallCancelled); there is no
// polling. A wait ends at once with FAILED_PRECONDITION kSelectedWindowClosed
// when the selected window has closed (before or during the wait). On success
// `wait_for_element` hands the still-held lock to its caller; every status is
// returned with the lock released.
//
// Thread safety: every function may be called from any number of threads at
// once; `find_element` needs the caller to hold the snapshot's mutex (shared
// is enough).
#ifndef CORVANE_SERVER_WAITING_H_
#define CORVANE_SERVER_WAITING_H_

#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "server/act_target.h"
#include "server/status_texts.h"
#include "wrapper/selector/ast.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_state.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {

// How long a request waits for its element: `timeout_ms` when the request
// carries one (0 included), 60 seconds otherwise.
class RequestTimeout {
 public:
  static constexpr std::uint64_t kDefaultMilliseconds = 60000;

  static RequestTimeout from_request(std::optional<std::uint64_t> timeout_ms);

  // The time-out in milliseconds as messages show it.
  std::string text() const;
  // The steady-clock deadline `now` + the time-out, or nothing when that
  // instant cannot be represented (the wait then lasts until the element
  // exists).
  std::optional<std::chrono::steady_clock::time_point> deadline_from(std::chrono::steady_clock::time_point now) const;

 private:
  explicit RequestTimeout(std::uint64_t milliseconds) : milliseconds_(milliseconds) {}
  std::uint64_t milliseconds_;
};

// Counts a wait in TreeState::parked_waits for as long as it sleeps on
// `tree_changed`: made under the mutex the wait then sleeps with, so that a
// change applied after the count was seen wakes the wait (JabServiceImpl::
// parked_calls).
class ParkedWait {
 public:
  explicit ParkedWait(TreeState& state) : state_(state) { state_.parked_waits.fetch_add(1); }
  ~ParkedWait() { state_.parked_waits.fetch_sub(1); }
  ParkedWait(const ParkedWait&) = delete;
  ParkedWait& operator=(const ParkedWait&) = delete;

 private:
  TreeState& state_;
};

// The FAILED_PRECONDITION of a request that needs the snapshot when there is
// none: kSelectedWindowClosed when the selected window has closed, else
// kNoWindowSelected. The caller holds the state's mutex.
grpc::Status no_snapshot_status(const TreeState& state) ABSL_SHARED_LOCKS_REQUIRED(state.mutex);

// The status of a failed rebuild_from_root; for WindowClosed the state is
// marked closed and every wait woken. The caller holds the state's mutex.
// UNAVAILABLE: the selected window's application does not answer; names the
// call that found it out.
grpc::Status not_answering_status(const std::optional<JabError>& failed_call);
grpc::Status rebuild_failure_status(TreeState& state, const RebuildFailure& failure)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(state.mutex);

// The first matching node of the snapshot in document order,
// FAILED_PRECONDITION without a snapshot, or NOT_FOUND "No element matches
// selector " + the canonical selector text. The caller holds the snapshot's
// mutex.
std::expected<const Node*, grpc::Status> find_element(const std::optional<Tree>& tree,
                                                      const selector::Selector& selector);

// Waits until `selector` matches, then returns the held lock (the caller calls
// find_element again under it, after state.mutex.assert_shared_held()). On time-out: with `refresh_before_fail` the
// snapshot is rebuilt once (its failure is the status), then one more attempt;
// then DEADLINE_EXCEEDED "No element matched selector ... within timeout of
// ...ms".
std::expected<SharedSnapshotLock, grpc::Status> wait_for_element(TreeState& state, const selector::Selector& selector,
                                                                 RequestTimeout timeout, bool refresh_before_fail);

// How an act waits for its element (act_target.h).
struct ActWait {
  ActNeeds needs;
  // Under strict, several actionable matches end the wait at once with
  // ambiguous_status.
  bool strict = false;
  // When the deadline passes with matches none of which is actionable, the
  // first match is the target instead of unfit_status (an action such as a
  // menu item's may be done without its menu open).
  bool first_match_at_deadline = false;
  // The time-out with matches none of which is actionable is DEADLINE_EXCEEDED
  // kNoActionableMatchPrefix + selector + ... + unfit_status's text, for a
  // wait that is the whole request (WaitFor).
  bool ran_out_is_deadline = false;
};

// The target an act goes to, with the lock that keeps it valid.
struct HeldTarget {
  SharedSnapshotLock lock;
  ActTarget target;
};

// Waits until `selector` has an actionable match (choose_act_target), woken as
// wait_for_element is; FAILED_PRECONDITION with ActNeeds::refuses's text at
// once when it refuses every match. On time-out, after refresh_before_fail: with matches,
// unfit_status (or the first match, see ActWait); without, the
// DEADLINE_EXCEEDED of wait_for_element. A held target's node is never null.
std::expected<HeldTarget, grpc::Status> wait_for_act_target(TreeState& state, const selector::Selector& selector,
                                                            RequestTimeout timeout, bool refresh_before_fail,
                                                            ActWait how);

// wait_for_element for only matches a user could act on (showing, on the
// screen; enabled or not): the lock, or the statuses of wait_for_act_target
// with ran_out_is_deadline.
std::expected<SharedSnapshotLock, grpc::Status> wait_for_actionable(TreeState& state,
                                                                    const selector::Selector& selector,
                                                                    RequestTimeout timeout, bool refresh_before_fail);

// Waits until nothing matches `selector` (with `actionable_only`, nothing a
// user could act on), woken as wait_for_element is. OK also when the selected
// window has closed meanwhile (its elements went with it);
// FAILED_PRECONDITION kNoWindowSelected when no window was selected to begin
// with; DEADLINE_EXCEEDED kStillMatchedPrefix + selector + " after timeout of
// Nms" when something still matches (after refresh_before_fail's rebuild).
grpc::Status wait_until_gone(TreeState& state, const selector::Selector& selector, RequestTimeout timeout,
                             bool refresh_before_fail, bool actionable_only);

// Waits until one of `selectors` matches and returns the position of the first
// that does in the pass that found one. Time-out as wait_for_element, with the
// message "No element matched any of selectors " + the structural dump list.
std::expected<std::size_t, grpc::Status> wait_for_any(TreeState& state,
                                                      const std::vector<selector::Selector>& selectors,
                                                      RequestTimeout timeout, bool refresh_before_fail);

}  // namespace corvane

#endif  // CORVANE_SERVER_WAITING_H_
