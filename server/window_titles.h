// Java windows found by their titles: the title matching that WaitForWindow
// and WaitForWindowGone share, and the wait on the list of windows that both
// run.
//
// A WindowTitleMatch compares a title with the request's text exactly, as a
// part, or as an RE2 pattern found somewhere in the title; with `ignore_case`
// without regard to case (full Unicode case folding for the exact and part
// comparisons, RE2's case-insensitive mode for patterns).
//
// The list of windows (list_java_windows) is the truth of a wait. It is looked
// at again (without the snapshot's lock: the applications are asked) whenever
// the tree updater has applied a batch of the bridge's events (a window that closes or hides reports it on its root,
// and a dialog that opens usually changes the state of the window it covers), when the call is cancelled, and at the
// latest after the caller's fallback interval, because no event tells of every window that opens, and a window whose
// root nobody holds tells nothing.
//
// Thread safety: a WindowTitleMatch is immutable and may be used from any
// number of threads; wait_on_windows may run on any number of threads at once.
#ifndef CORVANE_SERVER_WINDOW_TITLES_H_
#define CORVANE_SERVER_WINDOW_TITLES_H_

#include <grpcpp/support/status.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proto/jab.pb.h"
#include "wrapper/snapshot/tree_state.h"

namespace re2 {
class RE2;
}

namespace corvane {

class WindowTitleMatch {
 public:
  // INVALID_ARGUMENT for an empty title ("title argument must be specified"),
  // an unknown match kind or a pattern RE2 refuses.
  static std::expected<WindowTitleMatch, grpc::Status> from_request(const jab::WindowLocator& request);

  WindowTitleMatch(WindowTitleMatch&&) noexcept;
  WindowTitleMatch& operator=(WindowTitleMatch&&) noexcept;
  ~WindowTitleMatch();

  bool matches(std::string_view title) const;

  // How the title is wanted, as the time-out texts say it:
  // `with a title equal to "Save"`, `... containing "Save"`, `... matching
  // "^Save"`, followed by ` (ignoring case)` when case does not count.
  std::string description() const;

 private:
  WindowTitleMatch(jab::TitleMatch kind, std::string text, bool ignore_case, std::unique_ptr<re2::RE2> pattern);

  jab::TitleMatch kind_;
  std::string text_;    // as the request wrote it
  std::string wanted_;  // text_, case-folded when case does not count
  bool ignore_case_;
  std::unique_ptr<re2::RE2> pattern_;  // for REGEX
};

enum class WindowWaitEnd { Done, TimedOut, Cancelled };

// Calls `look` until it answers true (Done), the deadline passes (TimedOut;
// `look` ran once more at or after it) or the call that runs this is
// cancelled (Cancelled). No deadline waits for ever. Between looks it sleeps
// on `tree_changed` with the snapshot's mutex held shared, for at most
// `fallback`; `look` runs without the mutex (it may take it).
WindowWaitEnd wait_on_windows(TreeState& state, std::optional<std::chrono::steady_clock::time_point> deadline,
                              std::chrono::milliseconds fallback, const std::function<bool()>& look);

}  // namespace corvane

#endif  // CORVANE_SERVER_WINDOW_TITLES_H_
