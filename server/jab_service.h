// JabServiceImpl: the methods of jab.JabService over the shared
// selection (the snapshot of the one selected window, in `TreeState`).
//
// Ownership: the service owns the bridge runtime and the `TreeState`; the
// tree updater thread, started by the service assembly, holds only a weak
// reference to the state. The fields never change after construction.
//
// Status convention of every method: no snapshot where one is needed is
// FAILED_PRECONDITION "No window selected. Call SelectWindow first.", or,
// once the selected window has closed (see tree_updater.h),
// FAILED_PRECONDITION "The selected window has closed. Call SelectWindow to
// select another." until a window is selected again (GetSelectedWindowHwnd
// and RefreshTree check the root themselves, so neither answers for a window
// that has gone); a
// snapshot without its root is INTERNAL "Root node missing"; a bridge error
// is INTERNAL with the error's display text in the twelve original methods,
// and in the methods beyond them (and in GetText and GetActions asked with
// report_bridge_errors, which otherwise answer the empty value) the shared
// mapping of server/bridge_status.h: UNAVAILABLE when the application does not
// answer, the closed window when it has ended, INTERNAL otherwise (DoAction's
// missing action stays INTERNAL); an unparsable selector or another
// bad argument is INVALID_ARGUMENT with its text; a wait that ran out is
// DEADLINE_EXCEEDED. A refused request changes nothing.
//
// Thread safety: every method may run concurrently with every other. Each
// holds `TreeState::mutex` from its first look at the snapshot until its reply
// is built (bridge calls included): shared, so readers never wait for each
// other, but alone in SelectWindow and RefreshTree (and in GetSelectedWindowHwnd
// once it finds the window gone); except while a wait sleeps on `tree_changed`;
// ListJavaWindows takes no lock, and SelectWindow opens the window before it
// takes the lock, so a failed selection keeps the old one.
#ifndef CORVANE_SERVER_JAB_SERVICE_H_
#define CORVANE_SERVER_JAB_SERVICE_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/act_target.h"
#include "server/service_interface.h"
#include "server/watching.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/tree_state.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {

// The debug text of a WindowInfo, as the SelectWindow refusal shows it:
// WindowInfo { hwnd: 0, title: "" }.
std::string window_info_debug_text(const jab::WindowInfo& window);

// The root node of the selected snapshot, FAILED_PRECONDITION without a
// snapshot (no_snapshot_status), or INTERNAL "Root node missing". The caller
// holds the mutex.
std::expected<const Node*, grpc::Status> selected_root(const TreeState& state) ABSL_SHARED_LOCKS_REQUIRED(state.mutex);

// The ElementInfo of a snapshot node, as GetInfo answers it. The caller holds
// the snapshot's mutex.
void fill_element_info(const Node& node, jab::ElementInfo* info);

// How a method uses its element. A read takes the first match in document
// order (under strict: the one actionable match when there is one, and several
// are refused). An act takes the first actionable match (act_target.h),
// waiting for one until its time-out.
struct ElementUse {
  bool acts = false;
  ActNeeds needs;
  bool first_match_at_deadline = false;  // see ActWait
};
inline constexpr ElementUse kReads{};
constexpr ElementUse acts(ActNeeds needs, bool first_match_at_deadline = false) {
  return ElementUse{true, needs, first_match_at_deadline};
}

class JabServiceImpl final : public JabServiceInterface {
 public:
  // `followed`: the updater's further snapshots, where open_session adds its own (without it
  // open_session answers nothing).
  JabServiceImpl(std::shared_ptr<JabRuntime> runtime, std::shared_ptr<TreeState> state, std::thread updater,
                 std::shared_ptr<FollowedSnapshots> followed = nullptr);
  // Drops the snapshot and the runtime; the updater thread is joined when that
  // closed the event stream (the runtime had no other holder), otherwise
  // detached, as the server never ends it.
  ~JabServiceImpl() override;

  // Every unary method of jab.proto (jab_methods.h), each defined in jab_service.cc or in a file
  // of its own (explain_service.cc).
#define CORVANE_DECLARE_OVERRIDE(Method, Request, Response) \
  grpc::Status Method(const jab::Request& request, jab::Response* response) override;
  CORVANE_JAB_UNARY_METHODS(CORVANE_DECLARE_OVERRIDE)
#undef CORVANE_DECLARE_OVERRIDE

  // Follows the selector's matches (watching.h); the stream holds no thread.
  std::expected<std::shared_ptr<WatchFeed>, grpc::Status> Watch(const jab::WatchRequest& request,
                                                                std::function<void()> ready) override;

  // Records the user's acts in the selected window as script steps (recording.h).
  std::expected<std::shared_ptr<StreamFeed<jab::RecordedStep>>, grpc::Status> Record(
      const jab::RecordRequest& request, std::function<void()> ready) override;

  // Watch streams open now; for tests and diagnosis.
  std::size_t open_watches() const { return watches_->open_watches(); }
  // The calls parked in a wait now: asleep until the application changes (or a deadline) in
  // WaitFor, WaitForGone, Race, WaitForWindow, WaitForWindowGone, or an act waiting for an
  // actionable match. A test that has seen it reach N knows those N calls have looked and will
  // look again at the next change; for tests and diagnosis.
  std::size_t parked_calls() const { return state_->parked_waits.load(); }
  std::optional<SessionService> open_session() override;
  bool reads_at_once() const override { return state_->mutex.readable_now(); }

 private:
  // Parses, waits for one element and runs `reply` on it with the lock held.
  template <class Reply>
  grpc::Status with_element(const jab::Locator& locator, ElementUse use, Reply reply);
  template <class Reply>
  grpc::Status with_element_alone(const jab::Locator& locator, ElementUse use, Reply reply);

  // Whether the selected window's application does not answer (its JVM is
  // stopped or stuck); false without a selection.
  bool selected_application_silent();

  // Reloads the snapshot's children of `container` after a selection change.
  void reload_children(NodeId container, std::optional<NodeId> named) ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex);

  std::shared_ptr<JabRuntime> runtime_;
  std::shared_ptr<TreeState> state_;
  std::thread updater_;
  std::shared_ptr<FollowedSnapshots> followed_;
  std::unique_ptr<WatchHub> watches_;
};

}  // namespace corvane

#endif  // CORVANE_SERVER_JAB_SERVICE_H_
