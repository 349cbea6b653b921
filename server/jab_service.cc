#include "server/jab_service.h"
#include "server/recording.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/key_chords.h"
#include "wrapper/access/keyboard_focus.h"

#include "server/bridge_status.h"
#include "server/call_cancellation.h"
#include "server/click_request.h"
#include "server/ended_call.h"
#include "server/screenshot.h"
#include "server/status_texts.h"
#include "server/waiting.h"
#include "server/window_titles.h"
#include "wrapper/access/java_windows.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/snapshot/tree_updater.h"
#include "wrapper/util/text.h"

namespace corvane {
namespace {

// Used for bridge failures that have no more specific status. Callers that can tell a closed
// window or a silent application apart do so before falling back to this.
grpc::Status bridge_error_status(const JabError& error) {
  return grpc::Status(grpc::StatusCode::INTERNAL, display(error));
}

grpc::Status parse_error_status(const selector::SelectorError& error) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error.message);
}

grpc::Status missing_argument(const char* text) { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, text); }

grpc::Status not_a_java_window(const jab::WindowInfo& window) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, window_info_debug_text(window) + kNotAJavaWindow);
}

grpc::Status unable(const std::string& text) { return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, text); }

bool has_state(const Node& node, std::string_view state) {
  return std::find(node.states().begin(), node.states().end(), state) != node.states().end();
}

// What the acts need of their element's kind (ActNeeds::refuses).
const char* refuses_unless_editable(const Tree&, const Node& node) {
  return node.accessible_text() && has_state(node, "editable") ? nullptr : kNoEditableText;
}

const char* refuses_unless_focusable(const Tree&, const Node& node) {
  return has_state(node, "focusable") ? nullptr : kCannotTakeFocus;
}

const char* refuses_unless_selectable(const Tree& tree, const Node& node) {
  const Node* parent = node.parent() ? tree.get(*node.parent()) : nullptr;
  if (parent == nullptr || !parent->accessible_selection()) return kParentOffersNoSelection;
  return node.index_in_parent() < 0 ? kNoIndexInParent : nullptr;
}

const char* refuses_unless_selection(const Tree&, const Node& node) {
  return node.accessible_selection() ? nullptr : kOffersNoSelection;
}

// The most selected children GetSelection answers.
constexpr std::int32_t kMaxSelectedChildren = 10000;

// Up to this many children, a selection change reloads every child of the
// container in the snapshot; beyond it only the element that was named.
constexpr std::size_t kMaxChildrenReloaded = 1000;

// The most key strokes one PressKeys request sends.
constexpr std::size_t kMaxKeyStrokes = 4096;

// How often WaitForWindow looks at the list of windows between the bridge's
// events: nothing tells of every window that opens.
constexpr std::chrono::milliseconds kWindowPollInterval{50};
// The same for WaitForWindowGone, which holds the roots of the windows it
// waits for, so that their closing wakes it: the list is looked at
// meanwhile only for a window that goes without a word (its application
// killed, a bridge that does not tell).
constexpr std::chrono::milliseconds kWindowGonePollInterval{250};

// Keeps an absent timeout apart from an explicit 0: nullopt leaves the choice to
// RequestTimeout::from_request, while 0 is passed on as a real value.
std::optional<std::uint64_t> timeout_of(const jab::Locator& locator) {
  if (!locator.has_timeout_ms()) return std::nullopt;
  return locator.timeout_ms();
}

}  // namespace

std::string window_info_debug_text(const jab::WindowInfo& window) {
  return "WindowInfo { hwnd: " + std::to_string(window.hwnd()) + ", title: " + quoted_form(window.title()) + " }";
}

// The two state lists are appended to while the scalar fields are overwritten, so `info` must be a
// fresh message or the states of an earlier node would remain in it. Text and action names are not
// copied; GetText and GetActions answer those.
void fill_element_info(const Node& node, jab::ElementInfo* info) {
  info->set_name(node.name());
  info->set_role(node.role());
  for (const std::string& state : node.states()) info->add_states(state);
  for (const std::string& state : node.states_en_us()) info->add_states_en_us(state);
  info->set_description(node.description());
  info->set_x(node.x());
  info->set_y(node.y());
  info->set_width(node.width());
  info->set_height(node.height());
  info->set_accessible_action(node.accessible_action());
  info->set_accessible_text(node.accessible_text());
  info->set_accessible_selection(node.accessible_selection());
  info->set_children_count(node.children_count());
  info->set_index_in_parent(node.index_in_parent());
  info->set_depth(node.depth());
}

// The caller must hold the snapshot's mutex, shared or alone, and keep it while using the result:
// the pointer leads into the tree and dangles once the tree is reset or rebuilt. Having no
// snapshot is reported through no_snapshot_status; a snapshot without node 0 is an INTERNAL error.
std::expected<const Node*, grpc::Status> selected_root(const TreeState& state) {
  if (!state.tree) return std::unexpected(no_snapshot_status(state));
  const Node* root = state.tree->get(0);
  if (root == nullptr) return std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, kRootNodeMissing));
  return root;
}

JabServiceImpl::JabServiceImpl(std::shared_ptr<JabRuntime> runtime, std::shared_ptr<TreeState> state,
                               std::thread updater, std::shared_ptr<FollowedSnapshots> followed)
    : runtime_(std::move(runtime)),
      state_(std::move(state)),
      updater_(std::move(updater)),
      followed_(std::move(followed)),
      watches_(std::make_unique<WatchHub>(state_)) {}

std::optional<SessionService> JabServiceImpl::open_session() {
  if (!followed_) return std::nullopt;
  auto state = std::make_shared<TreeState>();
  followed_->add(state);
  return SessionService{std::make_unique<JabServiceImpl>(runtime_, state, std::thread(), followed_), state};
}

// The order of release matters: each step drops shares that would keep the next thing alive.
// Joining the updater first would wait for an event stream that is still held open by the runtime.
JabServiceImpl::~JabServiceImpl() {
  // The watches' thread holds a share of the state; it ends first.
  watches_.reset();
  // The snapshot's objects hold shares of the runtime; drop them first so that
  // dropping ours can end the pump thread, which closes the event stream and
  // so ends the updater.
  state_.reset();
  // The count has to be read before our share is dropped, since afterwards runtime_ is empty and
  // tells nothing about other holders.
  const bool last_holder = runtime_.use_count() == 1;
  runtime_.reset();
  if (updater_.joinable()) {
    // With the last share gone the event stream closes and the updater returns, so joining ends.
    // If someone else still holds the runtime, the stream may stay open for as long as they like
    // and a join could block the destructor, so the thread is left to finish by itself.
    if (last_holder) {
      updater_.join();
    } else {
      updater_.detach();
    }
  }
}

grpc::Status JabServiceImpl::ListJavaWindows(const jab::Empty&, jab::ListJavaWindowsResponse* response) {
  for (const WindowEntry& entry : list_java_windows(*runtime_)) {
    jab::WindowInfo* window = response->add_windows();
    window->set_hwnd(entry.hwnd);
    window->set_title(entry.title);
  }
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::SelectWindow(const jab::WindowInfo& request, jab::Empty*) {
  OpenedWindow opened = open_java_window(runtime_, request.hwnd());
  if (const auto* not_java = std::get_if<NotJavaWindow>(&opened)) {
    // A window of an application that does not answer cannot say that it is a Java window.
    if (not_java->silent) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, kApplicationOf + window_info_debug_text(request) +
                                                             kDoesNotRespond + " (" + kIsJavaWindowFailed + ")" +
                                                             kSelectWindowAgain);
    }
    return not_a_java_window(request);
  }
  if (const auto* error = std::get_if<JabError>(&opened)) return bridge_error_status(*error);
  grpc::Status status = grpc::Status::OK;
  // The old snapshot is released once the lock is given up: its application may not answer (a
  // stopped JVM takes its releases only when it goes on), and the readers need not wait for that.
  std::optional<Tree> replaced;
  {
    ExclusiveSnapshotLock lock(state_->mutex);
    replaced = std::move(state_->tree);
    state_->tree.reset();
    state_->window_closed = false;
    state_->tree.emplace(Tree::build(std::get<JabObject>(std::move(opened))));
    // Waits and watches see the new window (or that there is none) at once, not at its first event.
    state_->tree_changed.notify_all();
    if (const std::optional<Tree::WalkFailure>& failure = state_->tree->walk_failure()) {
      // The walk stopped at a call the application failed: no window is selected then.
      if (failure->answer == VmAnswer::Gone) {
        status = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                              window_info_debug_text(request) + kHasClosed + " (" + display(failure->error) + ")");
      } else {
        status = grpc::Status(grpc::StatusCode::UNAVAILABLE, kApplicationOf + window_info_debug_text(request) +
                                                                 kDoesNotRespond + " (" + display(failure->error) +
                                                                 ")" + kSelectWindowAgain);
      }
      state_->tree.reset();
    }
  }
  replaced.reset();
  // The old snapshot's memory goes back to the system, not only to the allocator.
  platform::release_free_memory();
  return status;
}

grpc::Status JabServiceImpl::GetSelectedWindowHwnd(const jab::Empty&, jab::GetSelectedWindowHwndResponse* response) {
  {
    SharedSnapshotLock lock(state_->mutex);
    auto root = selected_root(*state_);
    if (!root) return root.error();
    // The handle of a window that has gone (and whatever the bridge answers
    // for it) is no answer.
    switch (root_fate((*root)->handle(), has_showing((*root)->states_en_us()))) {
      case RootFate::Open:
        response->set_hwnd(root_window((*root)->handle()));
        return grpc::Status::OK;
      case RootFate::NotAnswering:
        return not_answering_status(JabCallFailed{"GetAccessibleContextInfo", std::nullopt});
      case RootFate::Closed:
        break;
    }
  }
  // Marking the window closed changes the snapshot, so it is done alone, after
  // looking again: another request may have replaced the snapshot meanwhile.
  ExclusiveSnapshotLock alone(state_->mutex);
  auto root = selected_root(*state_);
  if (!root) return root.error();
  switch (root_fate((*root)->handle(), has_showing((*root)->states_en_us()))) {
    case RootFate::Closed:
      mark_window_closed(*state_);
      state_->tree_changed.notify_all();
      return no_snapshot_status(*state_);
    case RootFate::NotAnswering:
      return not_answering_status(JabCallFailed{"GetAccessibleContextInfo", std::nullopt});
    case RootFate::Open:
      break;
  }
  response->set_hwnd(root_window((*root)->handle()));
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::RefreshTree(const jab::Empty&, jab::Empty*) {
  {
    // Whether the application answers is asked sharing the lock: when it does not, the call that
    // finds out may wait out the bridge's time-out, and readers of the snapshot need not wait with it.
    SharedSnapshotLock lock(state_->mutex);
    if (const Node* root = state_->tree ? state_->tree->get(0) : nullptr;
        root != nullptr && root_fate(root->handle(), has_showing(root->states_en_us())) == RootFate::NotAnswering) {
      return not_answering_status(JabCallFailed{"GetAccessibleContextInfo", std::nullopt});
    }
  }
  grpc::Status status = grpc::Status::OK;
  {
    // The old snapshot's references are released in one message once the lock is given up: readers
    // need not wait for it, and the contexts the new snapshot holds again keep their listeners.
    ReleaseBatch releases;
    ExclusiveSnapshotLock lock(state_->mutex);
    auto rebuilt = rebuild_from_root(state_->tree);
    if (!rebuilt) status = rebuild_failure_status(*state_, rebuilt.error());
    state_->tree_changed.notify_all();
  }
  platform::release_free_memory();
  return status;
}

grpc::Status JabServiceImpl::GetVersionInfo(const jab::Empty&, jab::VersionInfo* response) {
  SharedSnapshotLock lock(state_->mutex);
  auto root = selected_root(*state_);
  if (!root) return root.error();
  auto versions = version_info((*root)->handle());
  if (!versions) {
    if (vm_answer((*root)->handle()) == VmAnswer::NotAnswering) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE,
                          std::string(kApplicationNotResponding) + " (" + display(versions.error()) + ").");
    }
    return bridge_error_status(versions.error());
  }
  response->set_vm_version(versions->vm_version);
  response->set_bridge_java_class_version(versions->bridge_java_class_version);
  response->set_bridge_java_dll_version(versions->bridge_java_dll_version);
  response->set_bridge_win_dll_version(versions->bridge_win_dll_version);
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::WaitFor(const jab::Locator& request, jab::Empty*) {
  auto parsed = selector::parse_selector(request.selector());
  if (!parsed) return parse_error_status(parsed.error());
  const RequestTimeout timeout = RequestTimeout::from_request(timeout_of(request));
  auto waited = request.actionable() ? wait_for_actionable(*state_, *parsed, timeout, request.refresh_before_fail())
                                     : wait_for_element(*state_, *parsed, timeout, request.refresh_before_fail());
  if (!waited) return waited.error();
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::WaitForGone(const jab::Locator& request, jab::Empty*) {
  auto parsed = selector::parse_selector(request.selector());
  if (!parsed) return parse_error_status(parsed.error());
  return wait_until_gone(*state_, *parsed, RequestTimeout::from_request(timeout_of(request)),
                         request.refresh_before_fail(), request.actionable());
}

std::expected<std::shared_ptr<WatchFeed>, grpc::Status> JabServiceImpl::Watch(const jab::WatchRequest& request,
                                                                              std::function<void()> ready) {
  return watches_->watch(request, std::move(ready));
}

std::expected<std::shared_ptr<StreamFeed<jab::RecordedStep>>, grpc::Status> JabServiceImpl::Record(
    const jab::RecordRequest&, std::function<void()> ready) {
  return start_recording(runtime_, state_, std::move(ready));
}

grpc::Status JabServiceImpl::Race(const jab::RaceRequest& request, jab::RaceResponse* response) {
  std::vector<selector::Selector> selectors;
  selectors.reserve(static_cast<std::size_t>(request.selectors_size()));
  for (const std::string& text : request.selectors()) {
    auto parsed = selector::parse_selector(text);
    if (!parsed) return parse_error_status(parsed.error());
    selectors.push_back(std::move(*parsed));
  }
  std::optional<std::uint64_t> timeout_ms;
  if (request.has_timeout_ms()) timeout_ms = request.timeout_ms();
  auto winner =
      wait_for_any(*state_, selectors, RequestTimeout::from_request(timeout_ms), request.refresh_before_fail());
  if (!winner) return winner.error();
  response->set_index(static_cast<std::uint32_t>(*winner));
  return grpc::Status::OK;
}

template <class Reply>
grpc::Status JabServiceImpl::with_element(const jab::Locator& locator, ElementUse use, Reply reply) {
  auto parsed = selector::parse_selector(locator.selector());
  if (!parsed) return parse_error_status(parsed.error());
  const RequestTimeout timeout = RequestTimeout::from_request(timeout_of(locator));
  if (use.acts) {
    auto held = wait_for_act_target(*state_, *parsed, timeout, locator.refresh_before_fail(),
                                    ActWait{use.needs, locator.strict(), use.first_match_at_deadline});
    if (!held) return held.error();
    state_->mutex.assert_shared_held();
    return reply(*held->target.node);
  }
  auto lock = wait_for_element(*state_, *parsed, timeout, locator.refresh_before_fail());
  if (!lock) return lock.error();
  state_->mutex.assert_shared_held();
  if (locator.strict() && state_->tree) {
    const ActTarget target = choose_act_target(*state_->tree, *parsed, ActNeeds{.enabled = false}, true);
    if (target.actionable > 1) return ambiguous_status(*state_->tree, target, *parsed);
    if (target.node != nullptr) return reply(*target.node);
  }
  auto node = find_element(state_->tree, *parsed);
  if (!node) return node.error();
  return reply(**node);
}

// As with_element for acts that also change the snapshot: the wait shares the
// lock like every reader, then the target is chosen again with the lock held
// alone, so that the change never races with a reader.
template <class Reply>
grpc::Status JabServiceImpl::with_element_alone(const jab::Locator& locator, ElementUse use, Reply reply) {
  auto parsed = selector::parse_selector(locator.selector());
  if (!parsed) return parse_error_status(parsed.error());
  {
    auto held = wait_for_act_target(*state_, *parsed, RequestTimeout::from_request(timeout_of(locator)),
                                    locator.refresh_before_fail(),
                                    ActWait{use.needs, locator.strict(), use.first_match_at_deadline});
    if (!held) return held.error();
  }  // the shared lock ends here
  ExclusiveSnapshotLock alone(state_->mutex);
  if (!state_->tree) return no_snapshot_status(*state_);
  ActTarget target = choose_act_target(*state_->tree, *parsed, use.needs, locator.strict());
  if (target.refused != nullptr) return unable(target.refused);
  if (locator.strict() && target.actionable > 1) return ambiguous_status(*state_->tree, target, *parsed);
  if (target.node == nullptr && use.first_match_at_deadline) target.node = target.first_match;
  if (target.node == nullptr) {
    if (target.matched > 0) return unfit_status(target, *parsed);
    return find_element(state_->tree, *parsed).error();
  }
  return reply(*target.node);
}

grpc::Status JabServiceImpl::GetInfo(const jab::Locator& request, jab::ElementInfo* response) {
  return with_element(request, kReads, [&](const Node& node) {
    fill_element_info(node, response);
    return grpc::Status::OK;
  });
}

// Does not wait: it reads the snapshot as it is, ignores the locator's timeout and
// refresh_before_fail, and answers OK with an empty list when nothing matches.
grpc::Status JabServiceImpl::GetInfoFromAll(const jab::Locator& request, jab::GetInfoFromAllResponse* response) {
  auto parsed = selector::parse_selector(request.selector());
  if (!parsed) return parse_error_status(parsed.error());
  SharedSnapshotLock lock(state_->mutex);
  if (!state_->tree) return no_snapshot_status(*state_);
  for (const Node* node : selector::find_all_matches(*state_->tree, *parsed)) {
    fill_element_info(*node, response->add_elements());
  }
  return grpc::Status::OK;
}

// Without report_bridge_errors a failed fetch answers the empty value, as it always has; either way
// the failure is not kept, and the next read fetches again.
grpc::Status JabServiceImpl::GetText(const jab::Locator& request, jab::GetTextResponse* response) {
  return with_element(request, kReads, [&](const Node& node) {
    auto text = node.try_text();
    if (!text && request.report_bridge_errors()) return bridge_failure_status(text.error());
    if (text) response->set_text(text->get());
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::GetActions(const jab::Locator& request, jab::GetActionsResponse* response) {
  return with_element(request, kReads, [&](const Node& node) {
    auto actions = node.try_actions();
    if (!actions && request.report_bridge_errors()) return bridge_failure_status(actions.error());
    if (!actions) return grpc::Status::OK;
    for (const std::string& name : actions->get()) response->add_actions()->set_name(name);
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::DoAction(const jab::DoActionRequest& request, jab::Empty*) {
  if (!request.has_locator()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kLocatorMissing);
  }
  if (!request.has_action()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kActionMissing);
  }
  // Invoking a menu item without opening its menu is done on purpose: when no
  // match shows by the deadline, the action goes to the first match.
  return with_element(request.locator(), acts({.enabled = true}, true), [&](const Node& node) {
    auto done = do_action(node.handle(), request.action().name());
    if (!done) return bridge_error_status(done.error());
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::Screenshot(const jab::ScreenshotRequest& request, jab::ScreenshotResponse* response) {
  // The bounds are read live (a snapshot does not follow moves and resizes)
  // under the lock; the screen is read after it is let go.
  std::int32_t vm_id = 0;
  std::expected<ScreenBounds, JabError> bounds = ScreenBounds{};  // every case below sets it or returns
  ShotTarget target = ShotTarget::Window;
  switch (request.target_case()) {
    case jab::ScreenshotRequest::kLocator: {
      target = ShotTarget::Element;
      auto parsed = selector::parse_selector(request.locator().selector());
      if (!parsed) return parse_error_status(parsed.error());
      auto held = wait_for_act_target(*state_, *parsed, RequestTimeout::from_request(timeout_of(request.locator())),
                                      request.locator().refresh_before_fail(),
                                      ActWait{.needs = {.enabled = false}, .strict = request.locator().strict()});
      if (!held) return held.error();
      state_->mutex.assert_shared_held();
      const JabObject& element = held->target.node->handle();
      vm_id = element.vm_id();
      bounds = fetch_screen_bounds(element);
      if (!bounds) return bridge_failure_status(bounds.error(), element);
      break;
    }
    case jab::ScreenshotRequest::kWindow: {
      OpenedWindow opened = open_java_window(runtime_, request.window().hwnd());
      if (std::holds_alternative<NotJavaWindow>(opened)) {
        return not_a_java_window(request.window());
      }
      if (const auto* error = std::get_if<JabError>(&opened)) return bridge_error_status(*error);
      const JabObject& root = std::get<JabObject>(opened);
      vm_id = root.vm_id();
      bounds = fetch_screen_bounds(root);
      // A window named by handle need not be the selected one, which the shared texts speak of.
      if (!bounds) return bridge_error_status(bounds.error());
      break;
    }
    case jab::ScreenshotRequest::TARGET_NOT_SET: {
      SharedSnapshotLock lock(state_->mutex);
      auto root = selected_root(*state_);
      if (!root) return root.error();
      vm_id = (*root)->handle().vm_id();
      bounds = fetch_screen_bounds((*root)->handle());
      if (!bounds) return bridge_failure_status(bounds.error(), (*root)->handle());
      break;
    }
  }
  return photograph(target, vm_id, *bounds, response);
}

}  // namespace corvane

namespace corvane {

namespace {

// The keyboard focus moved to the element, verified by reading the owner
// back (focus_element); FAILED_PRECONDITION when it stayed elsewhere. The
// one check of Focus, PressKeys and SetText, so that no key is sent before
// the focus is on the element.
grpc::Status focus_verified(const Node& node, const Node& root) {
  auto arrived = focus_element(node.handle(), root_window(root.handle()));
  if (!arrived) return bridge_failure_status(arrived.error(), node.handle());
  if (*arrived != FocusArrival::kArrived) return unable(kFocusDidNotMove);
  return grpc::Status::OK;
}

grpc::Status send_keys(const Node& root, std::span<const jabapi::CorvaneKeyStroke> strokes) {
  if (!platform::post_keys(jabapi::hwnd_from_u64(root_window(root.handle())), strokes)) {
    return delivery_failure_status(kKeysNotSent, root.handle());
  }
  return grpc::Status::OK;
}

}  // namespace

grpc::Status JabServiceImpl::SetText(const jab::SetTextRequest& request, jab::Empty*) {
  if (!request.has_locator()) return missing_argument(kLocatorMissing);
  // The bridge's text ends at its first NUL: the rest would be lost.
  if (const std::size_t nul = request.text().find('\0'); nul != std::string::npos) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kNulInSetText + (kAtByte + std::to_string(nul)) + ")");
  }
  std::optional<jabapi::CorvaneKeyStroke> commit;
  switch (request.commit()) {
    case jab::COMMIT_NONE:
      break;
    case jab::COMMIT_ENTER:
      commit = jabapi::CorvaneKeyStroke{0x0D, 0, 0x0D};
      break;
    case jab::COMMIT_TAB:
      commit = jabapi::CorvaneKeyStroke{0x09, 0, 0x09};
      break;
    default:
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          kUnknownCommit + std::to_string(static_cast<int>(request.commit())));
  }
  std::optional<NodeId> changed;
  // Under the shared lock: the focus may take a moment to arrive, and readers
  // need not wait for it.
  grpc::Status status = with_element(request.locator(), acts({.enabled = true, .refuses = refuses_unless_editable}),
                                     [&](const Node& node) ABSL_SHARED_LOCKS_REQUIRED(state_->mutex) {
                                       const bool focusable = has_state(node, "focusable");
                                       if (commit && !focusable) return unable(kCannotTakeFocus);
                                       auto root = selected_root(*state_);
                                       if (!root) return root.error();
                                       // An application may commit a field only when it loses the focus, or
                                       // read it only while it has the focus: a user types into a focused field.
                                       if (focusable) {
                                         if (grpc::Status focused = focus_verified(node, **root); !focused.ok())
                                           return focused;
                                       }
                                       auto done = set_text_contents(node.handle(), request.text());
                                       if (!done) return bridge_failure_status(done.error(), node.handle());
                                       changed = node.id();
                                       if (commit) return send_keys(**root, std::span(&*commit, 1));
                                       return grpc::Status::OK;
                                     });
  if (changed) {
    // The text event reaches the snapshot later; a GetText that follows
    // must not answer the old text meanwhile. (Should a new snapshot have
    // replaced the old meanwhile, the id may name another node, whose text
    // is then read afresh: no harm.)
    ExclusiveSnapshotLock alone(state_->mutex);
    if (state_->tree) {
      if (Node* node = state_->tree->get_mutable(*changed)) node->reset_text();
    }
  }
  return status;
}

grpc::Status JabServiceImpl::Focus(const jab::Locator& request, jab::Empty*) {
  return with_element(request, acts({.enabled = true, .refuses = refuses_unless_focusable}),
                      [&](const Node& node) ABSL_SHARED_LOCKS_REQUIRED(state_->mutex) {
                        auto root = selected_root(*state_);
                        if (!root) return root.error();
                        return focus_verified(node, **root);
                      });
}

// After a selection change the children's states (selected or not) are
// reloaded into the snapshot, so that selectors see the new selection at once
// (the bridge reports the change on the container, not on each child), and
// the waiting requests are woken. The caller holds the snapshot's mutex alone.
void JabServiceImpl::reload_children(NodeId container, std::optional<NodeId> named) {
  // Null when the id is not in the tree; then there is nothing to reload and nobody is woken.
  const Node* parent = state_->tree->get(container);
  if (parent == nullptr) return;
  std::vector<NodeId> reloaded;
  if (parent->children().size() <= kMaxChildrenReloaded) {
    // The ids are copied, so the loop below does not walk the parent's own list while nodes of the
    // tree are being refreshed. With 1000 children all are reloaded; with 1001 only `named` is,
    // and when none is named, as from ClearSelection, the list stays empty.
    reloaded = parent->children();
  } else if (named) {
    reloaded.push_back(*named);
  }
  for (NodeId id : reloaded) {
    // An id without a node is skipped, which also covers a named element that is no longer in the
    // tree.
    if (Node* child = state_->tree->get_mutable(id)) state_->tree->refresh_node(*child);
  }
  state_->tree_changed.notify_all();
}

grpc::Status JabServiceImpl::Select(const jab::SelectRequest& request, jab::Empty*) {
  if (!request.has_locator()) return missing_argument(kLocatorMissing);
  SelectionEdit change;
  switch (request.mode()) {
    case jab::REPLACE:
      change = SelectionEdit::kReplace;
      break;
    case jab::ADD:
      change = SelectionEdit::kAdd;
      break;
    case jab::REMOVE:
      change = SelectionEdit::kRemove;
      break;
    default:
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          kUnknownSelectMode + std::to_string(static_cast<int>(request.mode())));
  }
  return with_element_alone(
      request.locator(), acts({.enabled = false, .refuses = refuses_unless_selectable, .through_container = true}),
      [&](const Node& node) ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) {
        const Node* parent = state_->tree->get(*node.parent());
        auto done = change_selection(parent->handle(), node.index_in_parent(), change);
        // The JVM's state is asked before the reload calls it again.
        const grpc::Status failed = done ? grpc::Status::OK : bridge_failure_status(done.error(), parent->handle());
        // Even a change that did not take as asked may have changed something.
        reload_children(parent->id(), node.id());
        if (!done) return failed;
        return grpc::Status::OK;
      });
}

grpc::Status JabServiceImpl::ClearSelection(const jab::Locator& request, jab::Empty*) {
  return with_element_alone(request, acts({.enabled = false, .refuses = refuses_unless_selection}),
                            [&](const Node& node) ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mutex) {
                              auto done = clear_selection(node.handle());
                              const grpc::Status failed =
                                  done ? grpc::Status::OK : bridge_failure_status(done.error(), node.handle());
                              reload_children(node.id(), std::nullopt);
                              if (!done) return failed;
                              return grpc::Status::OK;
                            });
}

grpc::Status JabServiceImpl::GetSelection(const jab::Locator& request, jab::GetInfoFromAllResponse* response) {
  return with_element(request, kReads, [&](const Node& node) {
    if (!node.accessible_selection()) return unable(kOffersNoSelection);
    auto children = selected_children(node.handle(), kMaxSelectedChildren);
    if (!children) return bridge_failure_status(children.error(), node.handle());
    // Each selected child is read afresh (a list's items are made anew on
    // every request, so they need not be the snapshot's nodes); its depth is
    // one below the container's.
    for (JabObject& child : *children) {
      auto info = Node::create(std::move(child), node.depth() + 1, 0, node.id());
      fill_element_info(*info, response->add_elements());
    }
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::GetValue(const jab::Locator& request, jab::ValueResponse* response) {
  return with_element(request, kReads, [&](const Node& node) {
    auto interfaces = interfaces_of(node.handle());
    if (!interfaces) return bridge_failure_status(interfaces.error(), node.handle());
    if ((*interfaces & jabapi::cAccessibleValueInterface) == 0) return unable(kHasNoValue);
    auto values = read_value(node.handle());
    if (!values) return bridge_failure_status(values.error(), node.handle());
    response->set_current(values->current);
    response->set_minimum(values->minimum);
    response->set_maximum(values->maximum);
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::GetTable(const jab::TableRequest& request, jab::TableResponse* response) {
  if (!request.has_locator()) return missing_argument(kLocatorMissing);
  if (auto refused = check_table_page(request.first_row(), request.row_count())) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, refused->message);
  }
  return with_element(request.locator(), kReads, [&](const Node& node) {
    auto interfaces = interfaces_of(node.handle());
    if (!interfaces) return bridge_failure_status(interfaces.error(), node.handle());
    if ((*interfaces & jabapi::cAccessibleTableInterface) == 0) return unable(kNotATable);
    const CallCancellation* call = CallCancellation::current();
    auto table = read_table(node.handle(), request.first_row(), request.row_count(),
                            [call] { return call != nullptr && call->cancelled(); });
    if (!table) {
      if (const auto* range = std::get_if<TableRangeError>(&table.error())) {
        return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, range->message);
      }
      if (std::holds_alternative<TableReadStopped>(table.error())) return ended_call_status(*call);
      return bridge_failure_status(std::get<JabError>(table.error()), node.handle());
    }
    response->set_row_count(table->row_count);
    response->set_column_count(table->column_count);
    response->set_caption(table->caption);
    response->set_summary(table->summary);
    for (const std::string& header : table->column_headers) response->add_column_headers(header);
    std::int32_t index = table->first_row;
    for (const auto& cells : table->rows) {
      jab::TableRow* row = response->add_rows();
      row->set_index(index++);
      for (const TableCellText& cell : cells) {
        jab::TableCell* out = row->add_cells();
        out->set_text(cell.text);
        out->set_selected(cell.selected);
      }
    }
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::WaitForWindow(const jab::WindowLocator& request, jab::WindowInfo* response) {
  auto match = WindowTitleMatch::from_request(request);
  if (!match) return match.error();
  std::optional<std::uint64_t> timeout_ms;
  if (request.has_timeout_ms()) timeout_ms = request.timeout_ms();
  const RequestTimeout timeout = RequestTimeout::from_request(timeout_ms);
  const WindowWaitEnd end =
      wait_on_windows(*state_, timeout.deadline_from(std::chrono::steady_clock::now()), kWindowPollInterval, [&] {
        for (const WindowEntry& entry : list_java_windows(*runtime_)) {
          if (match->matches(entry.title)) {
            response->set_hwnd(entry.hwnd);
            response->set_title(entry.title);
            return true;
          }
        }
        return false;
      });
  switch (end) {
    case WindowWaitEnd::Done:
      return grpc::Status::OK;
    case WindowWaitEnd::Cancelled:
      return grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled);
    case WindowWaitEnd::TimedOut:
      break;
  }
  const std::string appeared = kNoJavaWindow + match->description() + kAppearedWithin + timeout.text() + kMilliseconds;
  // The selected window's application, stopped, lists no window: the one waited for may be its.
  if (selected_application_silent()) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE,
                        std::string(kApplicationNotResponding) + " (" + appeared + ")" + kWaitForWindowAgain);
  }
  return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, appeared);
}

bool JabServiceImpl::selected_application_silent() {
  std::int32_t vm_id = 0;
  {
    SharedSnapshotLock lock(state_->mutex);
    const Node* root = state_->tree ? state_->tree->get(0) : nullptr;
    if (root == nullptr) return false;
    vm_id = root->handle().vm_id();
  }
  return vm_answer(*runtime_, vm_id) == VmAnswer::NotAnswering;
}

grpc::Status JabServiceImpl::WaitForWindowGone(const jab::WindowLocator& request, jab::Empty*) {
  auto match = WindowTitleMatch::from_request(request);
  if (!match) return match.error();
  std::optional<std::uint64_t> timeout_ms;
  if (request.has_timeout_ms()) timeout_ms = request.timeout_ms();
  const RequestTimeout timeout = RequestTimeout::from_request(timeout_ms);
  // The roots of the windows that still match are held while waiting: the
  // bridge tells the closing of a window whose root context someone holds.
  std::map<std::uint64_t, JabObject> held;
  std::optional<WindowEntry> open;
  const WindowWaitEnd end =
      wait_on_windows(*state_, timeout.deadline_from(std::chrono::steady_clock::now()), kWindowGonePollInterval, [&] {
        open.reset();
        std::map<std::uint64_t, JabObject> still_open;
        for (WindowEntry& entry : list_java_windows(*runtime_)) {
          if (!match->matches(entry.title)) continue;
          if (auto kept = held.extract(entry.hwnd)) {
            still_open.insert(std::move(kept));
          } else if (!still_open.contains(entry.hwnd)) {
            OpenedWindow opened = open_java_window(runtime_, entry.hwnd);
            if (auto* root = std::get_if<JabObject>(&opened)) still_open.emplace(entry.hwnd, std::move(*root));
          }
          if (!open) open = std::move(entry);
        }
        held = std::move(still_open);  // the roots of windows that have gone are released here
        return !open;
      });
  switch (end) {
    case WindowWaitEnd::Done:
      return grpc::Status::OK;
    case WindowWaitEnd::Cancelled:
      return grpc::Status(grpc::StatusCode::CANCELLED, kCallCancelled);
    case WindowWaitEnd::TimedOut:
      break;
  }
  return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                      kAJavaWindow + match->description() + kWindowStillOpen + timeout.text() + kMilliseconds + ": " +
                          quoted_form(open->title) + kHwnd + std::to_string(open->hwnd) + ")");
}

grpc::Status JabServiceImpl::CloseWindow(const jab::WindowInfo& request, jab::Empty*) {
  const jabapi::JabHwnd hwnd = jabapi::hwnd_from_u64(request.hwnd());
  if (request.hwnd() == 0 || !is_java_window(*runtime_, request.hwnd())) {
    return not_a_java_window(request);
  }
  if (!platform::close_window(hwnd)) {
    return grpc::Status(grpc::StatusCode::INTERNAL, kWindowNotClosed);
  }
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::PressKeys(const jab::KeysRequest& request, jab::Empty*) {
  if (request.keys().empty() && request.text().empty()) return missing_argument(kKeysMissing);
  std::vector<jabapi::CorvaneKeyStroke> strokes;
  auto add = [&](std::expected<std::vector<jabapi::CorvaneKeyStroke>, std::string> parsed) {
    if (!parsed) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, parsed.error());
    strokes.insert(strokes.end(), parsed->begin(), parsed->end());
    if (strokes.size() > kMaxKeyStrokes) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          kAtMost + std::to_string(kMaxKeyStrokes) + kKeyStrokesPerRequest);
    }
    return grpc::Status::OK;
  };
  for (const std::string& chord : request.keys()) {
    if (grpc::Status added = add(parse_key_chord(chord)); !added.ok()) return added;
  }
  if (grpc::Status added = add(parse_typed_text(request.text())); !added.ok()) return added;
  if (!request.has_locator()) {
    SharedSnapshotLock lock(state_->mutex);
    auto root = selected_root(*state_);
    if (!root) return root.error();
    return send_keys(**root, strokes);
  }
  return with_element(request.locator(), acts({.enabled = true, .refuses = refuses_unless_focusable}),
                      [&](const Node& node) ABSL_SHARED_LOCKS_REQUIRED(state_->mutex) {
                        auto root = selected_root(*state_);
                        if (!root) return root.error();
                        if (grpc::Status focused = focus_verified(node, **root); !focused.ok()) return focused;
                        return send_keys(**root, strokes);
                      });
}

grpc::Status JabServiceImpl::Click(const jab::ClickRequest& request, jab::Empty*) {
  auto click = click_arguments(request);
  if (!click) return click.error();
  // The window's bounds are read live too, so that a click never lands beside the window it is meant for.
  auto send = [&](const Node& root, ScreenPoint point, ClickTarget target) {
    auto window = fetch_screen_bounds(root.handle());
    if (!window) return bridge_failure_status(window.error(), root.handle());
    if (grpc::Status outside = check_point_in_window(*window, point, target); !outside.ok()) return outside;
    click->x = point.x;
    click->y = point.y;
    if (platform::post_click(jabapi::hwnd_from_u64(root_window(root.handle())), *click)) return grpc::Status::OK;
    return delivery_failure_status(kClickNotSent, root.handle());
  };
  if (request.has_screen_point()) {
    SharedSnapshotLock lock(state_->mutex);
    auto root = selected_root(*state_);
    if (!root) return root.error();
    const ScreenPoint point{request.screen_point().x(), request.screen_point().y()};
    return send(**root, point, ClickTarget::ScreenPoint);
  }
  return with_element(request.locator(), acts({.enabled = true}),
                      [&](const Node& node) ABSL_SHARED_LOCKS_REQUIRED(state_->mutex) {
                        auto bounds = fetch_screen_bounds(node.handle());
                        if (!bounds) return bridge_failure_status(bounds.error(), node.handle());
                        auto point = element_click_point(*bounds, request);
                        if (!point) return point.error();
                        auto root = selected_root(*state_);
                        if (!root) return root.error();
                        return send(**root, *point, ClickTarget::Element);
                      });
}

}  // namespace corvane
