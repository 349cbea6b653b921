// The snapshot build through the Linux bridge's subtree requests against the
// per-call walk, on real Swing windows under the X server named by DISPLAY
// (skipped without one): the test application's main window, a frame with a
// 3 000-cell table, its "Walk Shapes" frame, and SwingSet2's main window. Each window is built both
// ways and the snapshots must match field by field; the agent's live handles
// and listeners must come back to their level once the snapshots are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_bridge/bridge_session.h"
#include "tests/swing_app/swing_app_fixture.h"
#include "tests/switchable_bridge.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/subtree_walk.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::testing {
namespace {

// The switches of the runtime's bridge: the walk by subtree requests is compared with the per-call walk.
const std::shared_ptr<testing::BridgeSwitches>& walk_switches() {
  static const auto switches = std::make_shared<testing::BridgeSwitches>();
  return switches;
}

std::string describe(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [id, node] : tree.nodes()) {
    out << id << " '" << node->name() << "' " << node->role() << " [" << node->states_text() << "|"
        << node->states_en_us_text() << "] '" << node->description() << "' " << node->x() << "," << node->y() << " "
        << node->width() << "x" << node->height() << " index=" << node->index_in_parent()
        << " count=" << node->children_count() << " depth=" << node->depth()
        << " parent=" << (node->parent() ? std::to_string(*node->parent()) : "-")
        << " flags=" << node->accessible_action() << node->accessible_text() << node->accessible_selection()
        << " by_id=" << tree.slot_at(id)->siblings_by_id << " children=";
    for (NodeId child : node->children()) out << child << ",";
    out << "\n";
  }
  out << "next=" << tree.next_id() << " objects=" << tree.by_object().size() << " roles=" << tree.by_role().size();
  return out.str();
}

// Polls a count until it equals `expected` (releases and listener removals
// reach the agent asynchronously).
std::int64_t settle(const std::function<std::int64_t()>& count, std::int64_t expected) {
  std::int64_t now = count();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       now != expected && std::chrono::steady_clock::now() < deadline; now = count()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return now;
}

// Polls a count until it has stayed the same for half a second (or 30 s
// have passed), and returns it.
std::int64_t steady(const std::function<std::int64_t()>& count) {
  std::int64_t now = count();
  int unchanged = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       unchanged < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t next = count();
    unchanged = next == now ? unchanged + 1 : 0;
    now = next;
  }
  return now;
}

class SubtreeWalkE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!display_available()) return;
    // Kept for the whole process (a repeated run sets the suite up again).
    if (runtime_directory_ == nullptr) runtime_directory_ = new PrivateRuntimeDirectory;
    auto started = JabRuntime::start(testing::SwitchableBridge::over_library(kLinuxBridgeLibrary, walk_switches()));
    if (started) runtime_ = new std::shared_ptr<JabRuntime>(*started);
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_NE(runtime_, nullptr) << "the Linux bridge did not load";
    ASSERT_TRUE(jabapi::hasCorvaneGetSubtree());
  }
  void TearDown() override {
    walk_switches()->subtree_requests = true;
    walk_switches()->request_nodes = 0;
  }

  // Builds the window both ways (subtree requests of at most each limit) and
  // compares; checks the agent's counts come back.
  void compare_walks(std::int32_t vm, std::uint64_t hwnd, const std::vector<std::int32_t>& limits) {
    // Nothing here consumes the runtime's events, whose sources are
    // references too: they are dropped before each count, so that an event
    // the application sends meanwhile (a slow build lets the table's arrive
    // during the walks) is not counted as a reference the walks kept.
    Receiver<JabEvent> events = (*runtime_)->events();
    auto counted = [&](std::int64_t (*count)(std::int32_t)) {
      return [&events, count, vm] {
        while (events.try_recv()) {
        }
        return count(vm);
      };
    };
    // The levels are read once releases of earlier trees have reached the agent.
    const std::int64_t live = steady(counted(live_reference_count));
    const std::int64_t listeners = steady(counted(listener_count));
    ASSERT_GE(live, 0);
    auto build = [&]() -> std::string {
      jabapi::VmId vm_id = 0;
      jabapi::JOBJECT64 root = 0;
      if (!jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd), &vm_id, &root)) return "no root";
      Tree tree = Tree::build(JabObject(*runtime_, vm_id, root));
      if (tree.walk_failure()) return display(tree.walk_failure()->error);
      return describe(tree);
    };
    auto build_per_call = [&] {
      walk_switches()->subtree_requests = false;
      std::string built = build();
      walk_switches()->subtree_requests = true;
      return built;
    };
    for (std::int32_t limit : limits) {
      SCOPED_TRACE(std::to_string(limit) + " nodes per request");
      walk_switches()->request_nodes = limit;
      // A window that has just appeared may still change (it becomes active, its table takes the focus): the
      // build by subtrees is compared with per-call builds just before and after it that agree with each other.
      bool compared = false;
      for (int attempt = 0; attempt < 10 && !compared; ++attempt) {
        const std::string per_call = build_per_call();
        const std::string by_subtrees = build();
        if (build_per_call() != per_call) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
        EXPECT_GT(by_subtrees.size(), 200u) << by_subtrees;
        EXPECT_EQ(by_subtrees, per_call);
        compared = true;
      }
      EXPECT_TRUE(compared) << "the window kept changing during every comparison";
    }
    EXPECT_EQ(settle(counted(live_reference_count), live), live);
    EXPECT_EQ(settle(counted(listener_count), listeners), listeners);
  }

  static PrivateRuntimeDirectory* runtime_directory_;
  static std::shared_ptr<JabRuntime>* runtime_;
};

PrivateRuntimeDirectory* SubtreeWalkE2eTest::runtime_directory_ = nullptr;
std::shared_ptr<JabRuntime>* SubtreeWalkE2eTest::runtime_ = nullptr;

TEST_F(SubtreeWalkE2eTest, TestApplicationWindowsGiveThePerCallSnapshot) {
  std::string error;
  auto app = SwingApp::start_test_app(&error);
  ASSERT_NE(app, nullptr) << error;
  ASSERT_TRUE(app->command("open-table 300 10 Compared Table"));
  ASSERT_TRUE(app->command("open-shapes"));  // a panel 602 wide, and children whose contexts answer themselves
  for (const char* title : {kMainTitle, "Compared Table", "Walk Shapes"}) {
    SCOPED_TRACE(title);
    auto hwnd = wait_for_window(title, kStartTimeout, app->vm_id());
    ASSERT_TRUE(hwnd.has_value());
    compare_walks(app->vm_id(), *hwnd, {4096, 7, 1});
  }
}

TEST_F(SubtreeWalkE2eTest, SwingSet2GivesThePerCallSnapshot) {
  const std::string jar = std::string(CORVANE_JDK_DEMO_DIRECTORY) + "/SwingSet2/SwingSet2.jar";
  if (!std::filesystem::exists(jar)) GTEST_SKIP() << jar << " is not installed";
  std::string error;
  auto app = SwingApp::start({"-jar", jar}, &error);
  ASSERT_NE(app, nullptr) << error;
  ASSERT_TRUE(app->wait_for_socket());
  auto hwnd = wait_for_window("SwingSet2", kStartTimeout, app->vm_id());
  ASSERT_TRUE(hwnd.has_value());
  // The demo builds its panels for a while after showing: compare once two
  // per-call walks in a row agree.
  std::string last;
  for (int attempt = 0; attempt < 60; ++attempt) {
    jabapi::VmId vm_id = 0;
    jabapi::JOBJECT64 root = 0;
    ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*hwnd), &vm_id, &root));
    walk_switches()->subtree_requests = false;
    Tree tree = Tree::build(JabObject(*runtime_, vm_id, root));
    ASSERT_FALSE(tree.walk_failure().has_value());
    std::string now = describe(tree);
    if (now == last) break;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  compare_walks(app->vm_id(), *hwnd, {4096, 16});
}

// The cells of a table mostly share their states, which the agent words once
// for a run of equal ones: a selected row among unselected ones, read in one
// request, must still give each cell its own states.
TEST_F(SubtreeWalkE2eTest, CellsReadInOneRequestKeepTheirOwnStates) {
  std::string error;
  auto app = SwingApp::start_test_app(&error);
  ASSERT_NE(app, nullptr) << error;
  ASSERT_TRUE(app->command("open-table 6 4 States Table"));
  auto hwnd = wait_for_window("States Table", kStartTimeout, app->vm_id());
  ASSERT_TRUE(hwnd.has_value());
  auto build = [&] {
    jabapi::VmId vm_id = 0;
    jabapi::JOBJECT64 root = 0;
    EXPECT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*hwnd), &vm_id, &root));
    return Tree::build(JabObject(*runtime_, vm_id, root));
  };
  // The table's cells, in index order.
  auto cells_of = [](const Tree& tree) {
    std::vector<const Node*> cells;
    for (const auto& [id, node] : tree.nodes()) {
      if (node->role() != "table") continue;
      for (NodeId child : node->children()) cells.push_back(tree.get(child));
    }
    return cells;
  };
  auto selected = [](const Node& cell) {
    const std::vector<std::string>& states = cell.states_en_us();
    return std::find(states.begin(), states.end(), "selected") != states.end();
  };
  {
    Tree before = build();
    ASSERT_FALSE(before.walk_failure().has_value());
    std::vector<const Node*> cells = cells_of(before);
    ASSERT_EQ(cells.size(), 24u);
    for (const Node* cell : cells) EXPECT_FALSE(selected(*cell)) << cell->name();
    // Row 2 (cells 8 to 11), by the table's selection.
    const Node* table = before.get(*cells[0]->parent());
    jabapi::AddAccessibleSelectionFromContext(table->handle().vm_id(), table->handle().object(), 9);
    ASSERT_TRUE(jabapi::IsAccessibleChildSelectedFromContext(table->handle().vm_id(), table->handle().object(), 9));
  }
  Tree after = build();
  ASSERT_FALSE(after.walk_failure().has_value());
  std::vector<const Node*> cells = cells_of(after);
  ASSERT_EQ(cells.size(), 24u);
  for (std::size_t index = 0; index < cells.size(); ++index) {
    EXPECT_EQ(selected(*cells[index]), index >= 8 && index < 12) << "cell " << index << ": " << cells[index]->name();
  }
}

}  // namespace
}  // namespace corvane::testing
