#include "server/window_titles.h"

#include <re2/re2.h>

#include <utility>

#include "server/call_cancellation.h"
#include "server/status_texts.h"
#include "server/waiting.h"
#include "wrapper/util/text.h"

namespace corvane {

using Clock = std::chrono::steady_clock;

std::expected<WindowTitleMatch, grpc::Status> WindowTitleMatch::from_request(const jab::WindowLocator& request) {
  if (request.title().empty()) {
    return std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kTitleMissing));
  }
  std::unique_ptr<RE2> pattern;
  switch (request.match()) {
    case jab::EXACT:
    case jab::CONTAINS:
      break;
    case jab::REGEX: {
      RE2::Options options;
      options.set_log_errors(false);
      options.set_case_sensitive(!request.ignore_case());
      pattern = std::make_unique<RE2>(request.title(), options);
      if (!pattern->ok()) {
        return std::unexpected(
            grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                         kInvalidTitlePattern + quoted_form(request.title()) + ": " + pattern->error()));
      }
      break;
    }
    default:
      return std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                          kUnknownTitleMatch + std::to_string(static_cast<int>(request.match()))));
  }
  return WindowTitleMatch(request.match(), request.title(), request.ignore_case(), std::move(pattern));
}

WindowTitleMatch::WindowTitleMatch(jab::TitleMatch kind, std::string text, bool ignore_case,
                                   std::unique_ptr<re2::RE2> pattern)
    : kind_(kind),
      text_(std::move(text)),
      wanted_(ignore_case ? fold_case(text_) : text_),
      ignore_case_(ignore_case),
      pattern_(std::move(pattern)) {}

WindowTitleMatch::WindowTitleMatch(WindowTitleMatch&&) noexcept = default;
WindowTitleMatch& WindowTitleMatch::operator=(WindowTitleMatch&&) noexcept = default;
WindowTitleMatch::~WindowTitleMatch() = default;

bool WindowTitleMatch::matches(std::string_view title) const {
  if (kind_ == jab::REGEX) return RE2::PartialMatch(title, *pattern_);
  std::string folded;
  if (ignore_case_) {
    folded = fold_case(title);
    title = folded;
  }
  if (kind_ == jab::EXACT) return title == wanted_;
  return title.find(wanted_) != std::string_view::npos;
}

std::string WindowTitleMatch::description() const {
  const char* how = kind_ == jab::EXACT ? kEqualTo : kind_ == jab::CONTAINS ? kContaining : kMatching;
  return kWithATitle + (how + (" " + quoted_form(text_))) + (ignore_case_ ? kIgnoringCase : "");
}

WindowWaitEnd wait_on_windows(TreeState& state, std::optional<Clock::time_point> deadline,
                              std::chrono::milliseconds fallback, const std::function<bool()>& look) {
  // As in the element waits: registered before the first look, and the waker
  // takes the lock alone, so that a waiter that has seen no cancellation
  // under the lock is asleep before the waker can notify.
  // The waker may run just after the wait ended: it keeps the state (a WebDriver session's may go
  // with the call).
  const CallCancellation::WakerScope cancellation([held = state.shared_from_this()] {
    ExclusiveSnapshotLock wake_lock(held->mutex);
    held->tree_changed.notify_all();
  });
  while (true) {
    // Without the lock: listing the windows and opening their roots asks the
    // applications, and one that does not answer must not hold up the
    // snapshot's other users. A batch applied between this look and the
    // sleep wakes nobody; the fallback bounds what that costs.
    if (look()) return WindowWaitEnd::Done;
    SharedSnapshotLock lock(state.mutex);
    if (cancellation.cancelled()) return WindowWaitEnd::Cancelled;
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) return WindowWaitEnd::TimedOut;
    Clock::time_point wake = now + fallback;
    if (deadline && *deadline < wake) wake = *deadline;
    const ParkedWait parked(state);
    state.tree_changed.wait_until(lock, wake);
  }
}

}  // namespace corvane
