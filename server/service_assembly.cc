#include "server/service_assembly.h"

#include <thread>
#include <utility>

#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/tree_state.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {
namespace {

std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_with(
    std::expected<std::shared_ptr<JabRuntime>, JabError> started,
    std::shared_ptr<TreeState> state = std::make_shared<TreeState>()) {
  if (!started) return std::unexpected(std::move(started.error()));
  std::shared_ptr<JabRuntime> runtime = std::move(*started);
  auto followed = std::make_shared<FollowedSnapshots>();
  std::thread updater = start_tree_updater(runtime->events(), std::weak_ptr<TreeState>(state), followed);
  return std::make_unique<JabServiceImpl>(std::move(runtime), std::move(state), std::move(updater),
                                          std::move(followed));
}

}  // namespace

std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_service() {
  return assemble_with(JabRuntime::start());
}

std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_service(const std::string& library_path) {
  return assemble_with(JabRuntime::start(library_path));
}

std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_service(const std::string& library_path,
                                                                          std::shared_ptr<TreeState> state) {
  return assemble_with(JabRuntime::start(library_path), std::move(state));
}

ErrorReport startup_error_report(const JabError& error) { return ErrorReport{display(error), cause_display(error)}; }

}  // namespace corvane
