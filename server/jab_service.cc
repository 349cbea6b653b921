#include "server/jab_service.h"

#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include "server/waiting.h"
#include "wrapper/element_operations.h"
#include "wrapper/java_windows.h"
#include "wrapper/selector/matching.h"
#include "wrapper/selector/parser.h"
#include "wrapper/text.h"
#include "wrapper/tree_updater.h"

namespace corvane {
namespace {

grpc::Status bridge_error_status(const JabError& error) {
  return grpc::Status(grpc::StatusCode::INTERNAL, display(error));
}

grpc::Status parse_error_status(const selector::SelectorError& error) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error.message);
}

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

std::optional<std::uint64_t> timeout_of(const jab::Locator& locator) {
  if (!locator.has_timeout_ms()) return std::nullopt;
  return locator.timeout_ms();
}

}  // namespace

std::string window_info_debug_text(const jab::WindowInfo& window) {
  return "WindowInfo { hwnd: " + std::to_string(window.hwnd()) + ", title: " + quoted_form(window.title()) +
         " }";
}

std::expected<const Node*, grpc::Status> selected_root(const std::optional<Tree>& tree) {
  if (!tree) return std::unexpected(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kNoWindowSelected));
  const Node* root = tree->get(0);
  if (root == nullptr) return std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "Root node missing"));
  return root;
}

JabServiceImpl::JabServiceImpl(std::shared_ptr<JabRuntime> runtime, std::shared_ptr<TreeState> state,
                               std::thread updater)
    : runtime_(std::move(runtime)), state_(std::move(state)), updater_(std::move(updater)) {}

JabServiceImpl::~JabServiceImpl() {
  // The snapshot's objects hold shares of the runtime; drop them first so that
  // dropping ours can end the pump thread, which closes the event stream and
  // so ends the updater.
  state_.reset();
  const bool last_holder = runtime_.use_count() == 1;
  runtime_.reset();
  if (updater_.joinable()) {
    if (last_holder) {
      updater_.join();
    } else {
      updater_.detach();
    }
  }
}

grpc::Status JabServiceImpl::ListJavaWindows(const jab::Empty&, jab::ListJavaWindowsResponse* response) {
  for (const WindowEntry& entry : list_java_windows()) {
    jab::WindowInfo* window = response->add_windows();
    window->set_hwnd(entry.hwnd);
    window->set_title(entry.title);
  }
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::SelectWindow(const jab::WindowInfo& request, jab::Empty*) {
  OpenedWindow opened = open_java_window(runtime_, request.hwnd());
  if (std::holds_alternative<NotJavaWindow>(opened)) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        window_info_debug_text(request) + " does not contain a hwnd to a valid Java window");
  }
  if (const auto* error = std::get_if<JabError>(&opened)) return bridge_error_status(*error);
  std::lock_guard<SnapshotMutex> lock(state_->mutex);
  // The old snapshot's references go before the new build starts.
  state_->tree.reset();
  state_->tree.emplace(Tree::build(std::get<JabObject>(std::move(opened))));
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::GetSelectedWindowHwnd(const jab::Empty&,
                                                   jab::GetSelectedWindowHwndResponse* response) {
  std::shared_lock<SnapshotMutex> lock(state_->mutex);
  auto root = selected_root(state_->tree);
  if (!root) return root.error();
  response->set_hwnd(root_window((*root)->handle()));
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::RefreshTree(const jab::Empty&, jab::Empty*) {
  std::lock_guard<SnapshotMutex> lock(state_->mutex);
  auto rebuilt = rebuild_from_root(state_->tree);
  if (!rebuilt) {
    return grpc::Status(rebuilt.error().kind == RebuildFailure::Kind::NoWindowSelected
                            ? grpc::StatusCode::FAILED_PRECONDITION
                            : grpc::StatusCode::INTERNAL,
                        display(rebuilt.error()));
  }
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::GetVersionInfo(const jab::Empty&, jab::VersionInfo* response) {
  std::shared_lock<SnapshotMutex> lock(state_->mutex);
  auto root = selected_root(state_->tree);
  if (!root) return root.error();
  auto versions = version_info((*root)->handle().vm_id());
  if (!versions) return bridge_error_status(versions.error());
  response->set_vm_version(versions->vm_version);
  response->set_bridge_java_class_version(versions->bridge_java_class_version);
  response->set_bridge_java_dll_version(versions->bridge_java_dll_version);
  response->set_bridge_win_dll_version(versions->bridge_win_dll_version);
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::WaitFor(const jab::Locator& request, jab::Empty*) {
  auto parsed = selector::parse_selector(request.selector());
  if (!parsed) return parse_error_status(parsed.error());
  auto waited = wait_for_element(*state_, *parsed, RequestTimeout::from_request(timeout_of(request)),
                                 request.refresh_before_fail());
  if (!waited) return waited.error();
  return grpc::Status::OK;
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
  auto winner = wait_for_any(*state_, selectors, RequestTimeout::from_request(timeout_ms),
                             request.refresh_before_fail());
  if (!winner) return winner.error();
  response->set_index(static_cast<std::uint32_t>(*winner));
  return grpc::Status::OK;
}

template <class Reply>
grpc::Status JabServiceImpl::with_element(const jab::Locator& locator, Reply reply) {
  auto parsed = selector::parse_selector(locator.selector());
  if (!parsed) return parse_error_status(parsed.error());
  auto lock = wait_for_element(*state_, *parsed, RequestTimeout::from_request(timeout_of(locator)),
                               locator.refresh_before_fail());
  if (!lock) return lock.error();
  auto node = find_element(state_->tree, *parsed);
  if (!node) return node.error();
  return reply(**node);
}

grpc::Status JabServiceImpl::GetInfo(const jab::Locator& request, jab::ElementInfo* response) {
  return with_element(request, [&](const Node& node) {
    fill_element_info(node, response);
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::GetInfoFromAll(const jab::Locator& request, jab::GetInfoFromAllResponse* response) {
  auto parsed = selector::parse_selector(request.selector());
  if (!parsed) return parse_error_status(parsed.error());
  std::shared_lock<SnapshotMutex> lock(state_->mutex);
  if (!state_->tree) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, kNoWindowSelected);
  for (const Node* node : selector::find_all_matches(*state_->tree, *parsed)) {
    fill_element_info(*node, response->add_elements());
  }
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::GetText(const jab::Locator& request, jab::GetTextResponse* response) {
  return with_element(request, [&](const Node& node) {
    response->set_text(node.text());
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::GetActions(const jab::Locator& request, jab::GetActionsResponse* response) {
  return with_element(request, [&](const Node& node) {
    for (const std::string& name : node.actions()) response->add_actions()->set_name(name);
    return grpc::Status::OK;
  });
}

grpc::Status JabServiceImpl::DoAction(const jab::DoActionRequest& request, jab::Empty*) {
  if (!request.has_locator()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "locator argument must be specified");
  }
  if (!request.has_action()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "action argument must be specified");
  }
  return with_element(request.locator(), [&](const Node& node) {
    auto done = do_action(node.handle().vm_id(), node.handle().object(), request.action().name());
    if (!done) return bridge_error_status(done.error());
    return grpc::Status::OK;
  });
}

}  // namespace corvane
