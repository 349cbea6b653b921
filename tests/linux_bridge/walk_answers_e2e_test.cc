// What a walk through the Linux bridge answers where the agent takes a
// shortcut, on a real Swing window under the X server named by DISPLAY
// (skipped without one): the test application's "Walk Shapes" frame
// (tests/swing_app/.../WalkShapes.java).
//   - Indexes in parent: the walk knows each child's index, but a context
//     that answers it itself, a component whose accessible parent is not the
//     container that holds it, a panel whose context lists its children in
//     its own order, and components that are not Accessible between the
//     children must give what the contexts themselves answer; by subtree
//     requests of several sizes and by per-call walks alike.
//   - Table cells, whose renderer is read once per cell for every field,
//     against what the JDK's own cell context answers in the application.
//   - Releases of many references in one message: exactly the handles named
//     are freed (one named twice, an unknown one and 0 are passed over), and
//     the agent's live and listener counts come back to their level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/loader.h"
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

// Polls a count until it equals `expected` (listener removals reach the
// application's event thread asynchronously).
std::int64_t settle(const std::function<std::int64_t()>& count, std::int64_t expected) {
  std::int64_t now = count();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       now != expected && std::chrono::steady_clock::now() < deadline; now = count()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return now;
}

// Polls a count until it has stayed the same for half a second (or 30 s have passed), and returns it.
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

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class WalkAnswersE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!display_available()) return;
    if (runtime_directory_ == nullptr) runtime_directory_ = new PrivateRuntimeDirectory;
    auto started = JabRuntime::start(testing::SwitchableBridge::over_library(kLinuxBridgeLibrary, walk_switches()));
    if (started) runtime_ = new std::shared_ptr<JabRuntime>(*started);
    std::string error;
    app_ = SwingApp::start_test_app(&error).release();
    if (app_ != nullptr && app_->command("open-shapes")) {
      if (auto hwnd = wait_for_window("Walk Shapes", kStartTimeout, app_->vm_id())) hwnd_ = *hwnd;
    }
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete runtime_;
    runtime_ = nullptr;
  }
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "DISPLAY is not set";
    ASSERT_NE(runtime_, nullptr) << "the Linux bridge did not load";
    ASSERT_NE(app_, nullptr) << "the test application did not start";
    ASSERT_NE(hwnd_, 0u) << "the Walk Shapes frame did not show";
  }
  void TearDown() override {
    walk_switches()->subtree_requests = true;
    walk_switches()->request_nodes = 0;
  }

  static Tree build() {
    jabapi::VmId vm_id = 0;
    jabapi::JOBJECT64 root = 0;
    EXPECT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd_), &vm_id, &root));
    return Tree::build(JabObject(*runtime_, vm_id, root));
  }

  // The nodes of a tree by name (the names of the frame are unique).
  static std::map<std::string, const Node*> by_name(const Tree& tree) {
    std::map<std::string, const Node*> named;
    for (const auto& [id, node] : tree.nodes()) named.emplace(node->name(), node);
    return named;
  }

  // The references the agent holds for us, the runtime's unconsumed events (references too) dropped first.
  static std::int64_t live() {
    Receiver<JabEvent> events = (*runtime_)->events();
    while (events.try_recv()) {
    }
    return live_reference_count(app_->vm_id());
  }

  static PrivateRuntimeDirectory* runtime_directory_;
  static std::shared_ptr<JabRuntime>* runtime_;
  static SwingApp* app_;
  static std::uint64_t hwnd_;
};

PrivateRuntimeDirectory* WalkAnswersE2eTest::runtime_directory_ = nullptr;
std::shared_ptr<JabRuntime>* WalkAnswersE2eTest::runtime_ = nullptr;
SwingApp* WalkAnswersE2eTest::app_ = nullptr;
std::uint64_t WalkAnswersE2eTest::hwnd_ = 0;

TEST_F(WalkAnswersE2eTest, IndexInParentIsWhatTheContextAnswers) {
  struct Case {
    const char* name;
    std::int32_t index;
  };
  const Case cases[] = {
      {"w0", 0},                             // a component that is not Accessible comes before it
      {"w99", 99},       {"w100", 100},      // and another before this one
      {"w599", 599},     {"Own Index", 77},  // its context answers itself
      {"Elsewhere", -1},                     // its accessible parent ("Other") does not list it
      {"o0", 0},         {"r0", 2},          // "Reversed" lists its children last first
      {"r2", 0},         {"r0c0", 0},        // table cells answer their own index
      {"r2c1", 7},       {"r39c2", 119},
  };
  struct Walk {
    bool by_subtrees;
    std::int32_t request_nodes;
  };
  for (const Walk& walk : {Walk{true, 4096}, Walk{true, 50}, Walk{true, 7}, Walk{false, 4096}}) {
    SCOPED_TRACE(std::string(walk.by_subtrees ? "subtree requests of " : "per call, ") +
                 std::to_string(walk.request_nodes));
    walk_switches()->subtree_requests = walk.by_subtrees;
    walk_switches()->request_nodes = walk.request_nodes;
    Tree tree = build();
    ASSERT_FALSE(tree.walk_failure().has_value()) << display(tree.walk_failure()->error);
    std::map<std::string, const Node*> named = by_name(tree);
    for (const Case& expected : cases) {
      ASSERT_TRUE(named.contains(expected.name)) << expected.name;
      EXPECT_EQ(named[expected.name]->index_in_parent(), expected.index) << expected.name;
    }
    // The children are the ones the contexts list, in their order.
    ASSERT_TRUE(named.contains("Wide") && named.contains("Reversed"));
    EXPECT_EQ(named["Wide"]->children_count(), 602);
    ASSERT_EQ(named["Reversed"]->children().size(), 3u);
    EXPECT_EQ(tree.get(named["Reversed"]->children()[0])->name(), "r2");
    EXPECT_EQ(tree.get(named["Wide"]->children()[100])->name(), "w100");
  }
}

TEST_F(WalkAnswersE2eTest, TableCellsAnswerWhatTheirOwnContextAnswers) {
  struct Case {
    int row, column;
    const char* what;
  };
  const Case cases[] = {
      {0, 0, "showing, not selected"},
      {2, 0, "selected row"},
      {2, 1, "the lead: selected and active"},
      {39, 2, "below the visible rows: not showing"},
  };
  Tree tree = build();
  ASSERT_FALSE(tree.walk_failure().has_value());
  std::map<std::string, const Node*> named = by_name(tree);
  for (const Case& cell : cases) {
    SCOPED_TRACE(cell.what);
    ASSERT_TRUE(app_->send("cell-info " + std::to_string(cell.row) + " " + std::to_string(cell.column)));
    std::string line;
    ASSERT_TRUE(app_->wait_for_line_starting("cell ", &line));
    ASSERT_TRUE(app_->wait_for_line("done cell-info"));
    // "cell NAME|DESCRIPTION|ROLE|STATES|CHILDREN|INDEX"
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(5));
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (line.back() == '|') fields.emplace_back();
    ASSERT_EQ(fields.size(), 6u) << line;
    const std::string name = "r" + std::to_string(cell.row) + "c" + std::to_string(cell.column);
    ASSERT_EQ(fields[0], name);
    ASSERT_TRUE(named.contains(name));
    const Node& node = *named[name];
    EXPECT_EQ(node.description(), fields[1]);
    EXPECT_EQ(node.role(), lower(fields[2]));
    std::vector<std::string> states;
    for (const std::string& state : node.states_en_us()) states.push_back(lower(state));
    std::sort(states.begin(), states.end());
    std::string joined;
    for (const std::string& state : states) joined += (joined.empty() ? "" : ",") + state;
    EXPECT_EQ(joined, lower(fields[3]));
    EXPECT_EQ(std::to_string(node.children_count()), fields[4]);
    EXPECT_EQ(std::to_string(node.index_in_parent()), fields[5]);
  }
}

TEST_F(WalkAnswersE2eTest, ABatchReleaseFreesExactlyTheHandlesItNames) {
  const std::int64_t level = steady(live);
  const std::int64_t listeners = steady([] { return listener_count(app_->vm_id()); });
  jabapi::VmId vm = 0;
  jabapi::JOBJECT64 root = 0;
  ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd_), &vm, &root));
  // Distinct handles to one child of the root.
  std::vector<jabapi::JOBJECT64> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(jabapi::GetAccessibleChildFromContext(vm, root, 0));
  ASSERT_EQ(std::count(handles.begin(), handles.end(), 0), 0);
  const jabapi::JOBJECT64 unknown = *std::max_element(handles.begin(), handles.end()) + 1'000'000;
  auto readable = [&](jabapi::JOBJECT64 handle) {
    auto info = std::make_unique<jabapi::AccessibleContextInfo>();
    return jabapi::GetAccessibleContextInfo(vm, handle, info.get()) != 0;
  };
  struct Step {
    std::vector<std::size_t> released;  // indexes into handles
    bool with_unknown_and_zero;
    std::size_t live_after;  // of the six
  };
  const Step steps[] = {
      {{0, 2}, false, 4},
      {{2, 3}, true, 3},  // 2 again, an unknown handle and 0 are passed over
      {{}, true, 3},      // nothing the agent knows
      {{1, 4, 5}, false, 0},
  };
  std::vector<bool> released(handles.size(), false);
  for (const Step& step : steps) {
    std::vector<jabapi::JOBJECT64> batch;
    for (std::size_t index : step.released) {
      batch.push_back(handles[index]);
      released[index] = true;
    }
    if (step.with_unknown_and_zero) {
      batch.push_back(unknown);
      batch.push_back(0);
    }
    jabapi::ReleaseJavaObjects(vm, batch.data(), static_cast<jabapi::jint>(batch.size()));
    // Releases are posted; a later request on the same connection is read after them.
    EXPECT_EQ(live(), level + 1 + static_cast<std::int64_t>(step.live_after));  // the root's, and ours
    for (std::size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(readable(handles[i]), !released[i]) << "handle " << i;
  }
  jabapi::ReleaseJavaObject(vm, root);
  EXPECT_EQ(settle(live, level), level);
  EXPECT_EQ(settle([&] { return listener_count(vm); }, listeners), listeners);
}

}  // namespace
}  // namespace corvane::testing
