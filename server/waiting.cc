/*
 * Blocks the thread that serves a request until the snapshot shows what the request asks for, or
 * the wait has to end. Each wait supplies a test of the snapshot and the status of a time-out;
 * wait_until_found does the locking, sleeping, deadline, cancellation and rebuild for them. What
 * they share with the writers is TreeState: its mutex, tree, window_closed flag and tree_changed
 * signal. Results that point into the tree hold only as long as the lock that is handed back.
 */
#include "server/waiting.h"

#include <limits>
#include <utility>

#include "server/call_cancellation.h"
#include "wrapper/selector/canonical.h"
#include "wrapper/selector/dump.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// What a wait does when the selected window has closed.
enum class OnClosed {
  Fail,     // FAILED_PRECONDITION kSelectedWindowClosed
  Succeed,  // the wait is over: what it waited to go has gone with the window
};

// The wait shared by every wait here: `attempt` runs under the lock, is handed
// the snapshot and whether this is the last attempt (after the deadline, and
// after the rebuild of refresh_before_fail), and says whether it found what it
// waits for. Returns the held lock, or a status (lock released) built by
// `timed_out` once the deadline passed.
template <class Attempt, class TimedOut>
std::expected<SharedSnapshotLock, grpc::Status> wait_until_found(TreeState& state, RequestTimeout timeout,
                                                                 bool refresh_before_fail, Attempt attempt,
                                                                 TimedOut timed_out,
                                                                 OnClosed on_closed = OnClosed::Fail) {
  // Registered before the first look, so that a cancellation is either seen or wakes the wait.
  // The waker takes the lock alone: a waiter between its look and its sleep holds it shared.
  // The waker may run just after the wait ended: it keeps the state (a WebDriver session's may go
  // with the call).
  const CallCancellation::WakerScope cancellation([held = state.shared_from_this()] {
    ExclusiveSnapshotLock wake_lock(held->mutex);
    held->tree_changed.notify_all();
  });
  SharedSnapshotLock lock(state.mutex);
  // The time-out counts from here, so time spent blocked behind a writer for the lock is not
  // charged to it.
  const std::optional<Clock::time_point> deadline = timeout.deadline_from(Clock::now());
  auto closed = [&]() -> std::expected<SharedSnapshotLock, grpc::Status> {
    if (on_closed == OnClosed::Succeed) return std::move(lock);
    return std::unexpected(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kSelectedWindowClosed));
  };
  // The order of the checks decides which outcome wins: a closed window before a match, a match
  // before a cancellation, a cancellation before the deadline. With a time-out of 0 the loop looks
  // once, breaks at the deadline check without sleeping, and the last attempt below looks again.
  while (true) {
    if (state.window_closed) return closed();
    if (attempt(state.tree, false)) return lock;
    if (cancellation.cancelled()) return std::unexpected(grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled));
    if (!deadline) {
      const ParkedWait parked(state);
      state.tree_changed.wait(lock);
      continue;
    }
    if (Clock::now() >= *deadline) break;
    const ParkedWait parked(state);
    if (state.tree_changed.wait_until(lock, *deadline) == std::cv_status::timeout) break;
  }
  if (state.window_closed) return closed();
  if (refresh_before_fail) {
    // Rebuilding changes the snapshot: alone, then shared again for the last attempt.
    lock.unlock();
    {
      // This thread's shared hold had to go first: asking for the exclusive lock while keeping it
      // would wait for itself.
      ExclusiveSnapshotLock rebuilding(state.mutex);
      auto rebuilt = rebuild_from_root(state.tree);
      if (!rebuilt) return std::unexpected(rebuild_failure_status(state, rebuilt.error()));
    }
    lock.lock();
  }
  // Passes true whether or not a rebuild took place. The lock is still held while timed_out builds
  // its status, so the message may read nodes.
  if (attempt(state.tree, true)) return lock;
  return std::unexpected(timed_out());
}

std::string timed_out_text(const selector::Selector& selector, RequestTimeout timeout) {
  return kNoElementMatched + selector::to_text(selector) + kWithinTimeoutOf + timeout.text() + kMilliseconds;
}

}  // namespace

grpc::Status no_snapshot_status(const TreeState& state) {
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                      state.window_closed ? kSelectedWindowClosed : kNoWindowSelected);
}

grpc::Status not_answering_status(const std::optional<JabError>& failed_call) {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE,
                      std::string(kApplicationNotResponding) +
                          (failed_call ? " (" + display(*failed_call) + ")" : std::string()) + kRefreshTreeAgain);
}

grpc::Status rebuild_failure_status(TreeState& state, const RebuildFailure& failure) {
  switch (failure.kind) {
    case RebuildFailure::Kind::NoWindowSelected:
      return no_snapshot_status(state);
    case RebuildFailure::Kind::WindowClosed:
      // Marked before the signal and under the caller's exclusive lock: a woken wait gets the
      // mutex only after that lock goes, then finds window_closed set and ends.
      mark_window_closed(state);
      state.tree_changed.notify_all();
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kSelectedWindowClosed);
    case RebuildFailure::Kind::NotAnswering:
      return not_answering_status(failure.error);
    case RebuildFailure::Kind::RootNodeMissing:
      break;
  }
  return grpc::Status(grpc::StatusCode::INTERNAL, kRootNodeMissing);
}

RequestTimeout RequestTimeout::from_request(std::optional<std::uint64_t> timeout_ms) {
  return RequestTimeout(timeout_ms.value_or(kDefaultMilliseconds));
}

std::string RequestTimeout::text() const {
  // Whole seconds × 1000 + the remaining milliseconds: the value itself.
  const std::uint64_t seconds = milliseconds_ / 1000;
  // For 61234 ms: 61 seconds and 234000000 nanoseconds, which give 61000 + 234 = 61234. Splitting
  // first keeps the intermediate values within 64 bits, even for the largest time-out.
  const std::uint64_t nanoseconds = (milliseconds_ % 1000) * 1000000;
  return std::to_string(seconds * 1000 + nanoseconds / 1000000);
}

std::optional<Clock::time_point> RequestTimeout::deadline_from(Clock::time_point now) const {
  using Rep = Clock::duration::rep;
  constexpr std::uint64_t kTicksPerMillisecond =
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1)).count();
  const Rep now_ticks = now.time_since_epoch().count();
  // A negative reading would make the subtraction below overflow the signed type; it counts as no
  // deadline.
  if (now_ticks < 0) return std::nullopt;
  const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() - now_ticks);
  // Compares by division, since multiplying a huge time-out first could wrap around to a short
  // one. With 1000000 ticks to a millisecond and room for 5500000, the quotient is 5: 5 ms gets a
  // deadline, 6 ms gets none. Past this check the product fits the signed type and the sum cannot
  // overflow.
  if (milliseconds_ > room / kTicksPerMillisecond) return std::nullopt;
  return now + Clock::duration(static_cast<Rep>(milliseconds_ * kTicksPerMillisecond));
}

std::expected<const Node*, grpc::Status> find_element(const std::optional<Tree>& tree,
                                                      const selector::Selector& selector) {
  if (!tree) return std::unexpected(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kNoWindowSelected));
  if (const Node* node = selector::find_first_match(*tree, selector)) return node;
  return std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND, kNoElementMatches + selector::to_text(selector)));
}

std::expected<SharedSnapshotLock, grpc::Status> wait_for_element(TreeState& state, const selector::Selector& selector,
                                                                 RequestTimeout timeout, bool refresh_before_fail) {
  return wait_until_found(
      state, timeout, refresh_before_fail,
      [&](const std::optional<Tree>& tree, bool) {
        // A missing tree counts as no match, so a wait begun before a window is selected goes on
        // until one is. Which node matched is not kept: the caller looks up the first in document
        // order itself.
        return tree && selector::find_any_match(*tree, selector) != nullptr;
      },
      [&] { return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, timed_out_text(selector, timeout)); });
}

std::expected<HeldTarget, grpc::Status> wait_for_act_target(TreeState& state, const selector::Selector& selector,
                                                            RequestTimeout timeout, bool refresh_before_fail,
                                                            ActWait how) {
  // Written by the attempts and read by the time-out lambda and the checks after the wait, so it
  // carries the latest choice out of the loop.
  ActTarget target;
  auto attempt = [&](const std::optional<Tree>& tree, bool last) {
    if (!tree) return false;
    target = choose_act_target(*tree, selector, how.needs, how.strict);
    // True here means only that waiting longer is pointless: a refusal or, under strict, an
    // ambiguity ends the wait as if it had succeeded, and the checks after it turn that into a
    // status.
    if ((how.strict && target.actionable > 1) || target.refused != nullptr) return true;
    if (target.node != nullptr) return true;
    // The fallback is left to the last attempt, so an actionable match that appears earlier is
    // preferred. With two matches, neither actionable, first_match becomes the target instead of
    // unfit_status.
    if (last && how.first_match_at_deadline && target.first_match != nullptr) {
      target.node = target.first_match;
      return true;
    }
    return false;
  };
  auto waited = wait_until_found(state, timeout, refresh_before_fail, attempt, [&] {
    if (target.matched == 0)
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, timed_out_text(selector, timeout));
    grpc::Status unfit = unfit_status(target, selector);
    // Only FAILED_PRECONDITION is rewrapped as a deadline; another code from unfit_status passes
    // through unchanged.
    if (!how.ran_out_is_deadline || unfit.error_code() != grpc::StatusCode::FAILED_PRECONDITION) return unfit;
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                        std::string(kNoActionableMatchPrefix) + selector::to_text(selector) + kWithinTimeoutOf +
                            timeout.text() + kMilliseconds + ": " + unfit.error_message());
  });
  if (!waited) return std::unexpected(waited.error());
  state.mutex.assert_shared_held();
  // A refusal is reported before an ambiguity when both apply. Either return destroys `waited` and
  // so releases the lock.
  if (target.refused != nullptr) {
    return std::unexpected(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, target.refused));
  }
  if (how.strict && target.actionable > 1) return std::unexpected(ambiguous_status(*state.tree, target, selector));
  return HeldTarget{std::move(*waited), target};
}

grpc::Status wait_until_gone(TreeState& state, const selector::Selector& selector, RequestTimeout timeout,
                             bool refresh_before_fail, bool actionable_only) {
  {
    SharedSnapshotLock lock(state.mutex);
    // Needed because the test below takes a missing tree as gone: a request with no window
    // selected would otherwise succeed at once. A closed window is let through for the shared wait
    // to answer with success. The lock is dropped before that wait takes its own.
    if (!state.tree && !state.window_closed) return no_snapshot_status(state);
  }
  auto gone = [&](const std::optional<Tree>& tree, bool) {
    if (!tree) return true;
    // A disabled match still counts as present, since `enabled` is not asked for.
    if (actionable_only) return choose_act_target(*tree, selector, ActNeeds{.enabled = false}, false).node == nullptr;
    return selector::find_any_match(*tree, selector) == nullptr;
  };
  auto waited = wait_until_found(
      state, timeout, refresh_before_fail, gone,
      [&] {
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, kStillMatchedPrefix + selector::to_text(selector) +
                                                                     kAfterTimeoutOf + timeout.text() + kMilliseconds);
      },
      OnClosed::Succeed);
  if (!waited) return waited.error();
  return grpc::Status::OK;
}

std::expected<SharedSnapshotLock, grpc::Status> wait_for_actionable(TreeState& state,
                                                                    const selector::Selector& selector,
                                                                    RequestTimeout timeout, bool refresh_before_fail) {
  // Reuses the act wait for its choice of match but drops the target: only the lock is moved out.
  auto held = wait_for_act_target(state, selector, timeout, refresh_before_fail,
                                  ActWait{.needs = {.enabled = false}, .ran_out_is_deadline = true});
  if (!held) return std::unexpected(held.error());
  return std::move(held->lock);
}

std::expected<std::size_t, grpc::Status> wait_for_any(TreeState& state,
                                                      const std::vector<selector::Selector>& selectors,
                                                      RequestTimeout timeout, bool refresh_before_fail) {
  std::size_t winner = 0;
  auto pass = [&](const std::optional<Tree>& tree, bool) {
    // The list order decides, not the document's: if the second selector alone matches the result
    // is 1, if the first does as well it is 0. An empty list never matches, so its wait can only
    // end with an error.
    for (std::size_t i = 0; i < selectors.size(); ++i) {
      if (tree && selector::find_any_match(*tree, selectors[i]) != nullptr) {
        winner = i;
        return true;
      }
    }
    return false;
  };
  auto waited = wait_until_found(state, timeout, refresh_before_fail, pass, [&] {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, kNoElementMatchedAny + selector::dump_list(selectors) +
                                                                 kWithinTimeoutOf + timeout.text() + kMilliseconds);
  });
  if (!waited) return std::unexpected(waited.error());
  // The lock goes with `waited`, so the match may have gone by the time the caller uses the
  // position.
  return winner;
}

}  // namespace corvane
