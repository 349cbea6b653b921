// Snapshot builds through the bridge's subtree export against the per-call
// walk, on the fake bridge (whose export is made of the per-node entry
// points): the same windows built both ways must give the same snapshot,
// whatever the number of nodes one request may read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/loader.h"
#include "tests/tree/tree_test_support.h"
#include "wrapper/snapshot/subtree_walk.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane::tree_test {
namespace {

// Every field a snapshot keeps per node, with the element behind the
// node's reference, and the indexes.
std::string describe(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [id, node] : tree.nodes()) {
    const auto element = fake_bridge::element_of(node->handle().object());
    out << id << " element=" << (element ? std::to_string(*element) : "-") << " '" << node->name() << "' "
        << node->role() << " [" << node->states_text() << "|" << node->states_en_us_text() << "] '"
        << node->description() << "' " << node->x() << "," << node->y() << " " << node->width() << "x" << node->height()
        << " index=" << node->index_in_parent() << " count=" << node->children_count() << " depth=" << node->depth()
        << " parent=" << (node->parent() ? std::to_string(*node->parent()) : "-")
        << " flags=" << node->accessible_action() << node->accessible_text() << node->accessible_selection()
        << " by_id=" << tree.slot_at(id)->siblings_by_id << " children=";
    for (NodeId child : node->children()) out << child << ",";
    out << "\n";
  }
  out << "next=" << tree.next_id() << " objects=" << tree.by_object().size();
  if (auto zero = tree.by_object().find(0); zero != tree.by_object().end()) out << " zero->" << zero->second;
  for (const auto& [role, ids] : tree.by_role()) {
    out << "\n" << role << ":";
    for (NodeId id : ids) out << " " << id;
  }
  return out.str();
}

class SubtreeWalkTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(runtime()->bridge().HasCorvaneGetSubtree());
  }
  void TearDown() override {
    bridge_switches().subtree_requests = true;
    bridge_switches().request_nodes = 0;
    TreeTest::TearDown();
  }

  // The snapshot of `root` built per call, and built by subtree requests of
  // at most `limit` nodes; both must hold the same references' count.
  static std::pair<std::string, std::string> both_ways(ElementId root, std::int32_t limit) {
    bridge_switches().subtree_requests = false;
    std::string per_call;
    std::size_t per_call_live = 0;
    {
      Tree tree = build_from(root);
      per_call = describe(tree);
      per_call_live = fake_bridge::live_references();
    }
    bridge_switches().subtree_requests = true;
    bridge_switches().request_nodes = limit;
    fake_bridge::clear_calls();
    Tree tree = build_from(root);
    EXPECT_GE(fake_bridge::call_count("corvaneGetSubtree"), 1u);
    EXPECT_EQ(fake_bridge::live_references(), per_call_live);
    return {per_call, describe(tree)};
  }
};

struct WindowCase {
  const char* name;
  std::function<ElementId()> make;
};

// Windows with wide and deep parts, empty and failed children, counts that
// the real children do not match, and nodes with and without children in
// every position of a list.
std::vector<WindowCase> window_cases() {
  return {
      {"three panels of two",
       [] {
         ElementId root = TreeTest::add(u"frame", u"root");
         for (std::u16string name : {u"a", u"b", u"c"}) {
           ElementId panel = TreeTest::add(u"panel", name);
           fake_bridge::add_child(root, panel);
           TreeTest::add_children(panel, 2, name);
         }
         return root;
       }},
      {"deep chain with side leaves",
       [] {
         ElementId root = TreeTest::add(u"frame", u"root");
         ElementId at = root;
         for (int depth = 0; depth < 12; ++depth) {
           TreeTest::add_children(at, 1, u"leaf");
           ElementId next = TreeTest::add(u"panel", u"level", u"enabled,Showing");
           fake_bridge::add_child(at, next);
           TreeTest::add_children(at, 1, u"after");
           at = next;
         }
         return root;
       }},
      {"a wide table beside menus",
       [] {
         ElementId root = TreeTest::add(u"frame", u"root");
         ElementId menu = TreeTest::add(u"menu bar");
         fake_bridge::add_child(root, menu);
         for (int i = 0; i < 3; ++i) {
           ElementId item = TreeTest::add(u"menu", u"m");
           fake_bridge::add_child(menu, item);
           TreeTest::add_children(item, i, u"item");
         }
         ElementId table = TreeTest::add(u"table", u"t");
         fake_bridge::add_child(root, table);
         TreeTest::add_children(table, 40, u"cell");
         TreeTest::add_children(root, 2, u"status");
         return root;
       }},
      {"counts beyond and below the children, odd fields",
       [] {
         ElementId root = TreeTest::add(u"frame", u"root");
         ElementId more = TreeTest::add(u"panel", u"more");
         fake_bridge::add_child(root, more);
         TreeTest::add_children(more, 1, u"real");
         fake_bridge::update_element(more, [](fake_bridge::Element& e) { e.children_count = 3; });
         ElementId hidden = TreeTest::add(u"panel", u"hidden");
         fake_bridge::add_child(root, hidden);
         TreeTest::add_children(hidden, 2, u"unlisted");
         fake_bridge::update_element(hidden, [](fake_bridge::Element& e) { e.children_count = -1; });
         ElementId odd = TreeTest::add(u"Push Button", u"n\u00e4me", u"Armed,,Multi Line");
         fake_bridge::add_child(root, odd);
         fake_bridge::update_element(odd, [](fake_bridge::Element& e) {
           e.description = std::u16string(2, u'd');
           e.x = -1;
           e.y = 7;
           e.width = 30;
           e.height = 4;
           e.index_in_parent = 9;
           e.accessible_action = true;
           e.accessible_text = true;
           e.accessible_selection = true;
           e.name = std::u16string(1500, u'x');  // cut at the field's size like every read
         });
         TreeTest::add_children(root, 1, u"last");
         return root;
       }},
  };
}

TEST_F(SubtreeWalkTest, GivesThePerCallSnapshotWhateverTheRequestSize) {
  for (const WindowCase& window : window_cases()) {
    for (std::int32_t limit : {1, 2, 3, 5, 8, 4096}) {
      SCOPED_TRACE(std::string(window.name) + ", " + std::to_string(limit) + " nodes per request");
      fake_bridge::reset();
      ElementId root = window.make();
      auto [per_call, by_subtrees] = both_ways(root, limit);
      EXPECT_EQ(by_subtrees, per_call);
    }
  }
}

TEST_F(SubtreeWalkTest, OneRequestReadsAWholeWindowWithinItsLimit) {
  ElementId root = window_cases()[2].make();  // 1 + 1 + 3 + 3 + 1 + 40 + 2 nodes
  fake_bridge::clear_calls();
  Tree tree = build_from(root);
  EXPECT_EQ(tree.nodes().size(), 51u);
  EXPECT_EQ(fake_bridge::call_count("corvaneGetSubtree"), 1u);
  // The root's information is read on its own, every other node's inside the request.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleContextInfo"), 51u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 50u);

  // A bridge that reads fewer nodes per request is asked again, from where it
  // stopped: the root's 4 children, the menu bar's 3 and the menus' 3 items
  // fill the first request; the 40 cells take four more.
  fake_bridge::set_subtree_node_limit(10);
  fake_bridge::clear_calls();
  Tree again = build_from(root);
  EXPECT_EQ(describe(again), describe(tree));
  EXPECT_EQ(fake_bridge::call_count("corvaneGetSubtree"), 5u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 50u);

  // The switch that the tests of other request sizes use cuts the walk's
  // requests in the same way on their way to the bridge.
  fake_bridge::set_subtree_node_limit(0);
  bridge_switches().request_nodes = 10;
  fake_bridge::clear_calls();
  Tree cut = build_from(root);
  EXPECT_EQ(describe(cut), describe(tree));
  EXPECT_EQ(fake_bridge::call_count("corvaneGetSubtree"), 5u);
  bridge_switches().request_nodes = 3;
  fake_bridge::clear_calls();
  EXPECT_EQ(describe(build_from(root)), describe(tree));
  EXPECT_GE(fake_bridge::call_count("corvaneGetSubtree"), 17u);  // 50 nodes, 3 per request
}

TEST_F(SubtreeWalkTest, ARequestTheJvmFailsEndsTheWalkWithTheRootAlone) {
  for (int answered : {1, 3, 8, 20}) {
    SCOPED_TRACE(std::to_string(answered) + " calls answered");
    fake_bridge::reset();
    ElementId root = window_cases()[2].make();
    bridge_switches().request_nodes = 5;
    fake_bridge::set_vm_state_after_calls(answered, jabapi::kCorvaneVmNotAnswering);
    {
      Tree tree = build_from(root);
      ASSERT_TRUE(tree.walk_failure().has_value());
      EXPECT_EQ(tree.walk_failure()->answer, VmAnswer::NotAnswering);
      EXPECT_EQ(tree.nodes().size(), 1u);
      EXPECT_EQ(fake_bridge::live_references(), 1u);  // the root's
    }
    EXPECT_EQ(fake_bridge::live_references(), 0u);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
    fake_bridge::set_vm_state(std::nullopt);
  }
}

TEST_F(SubtreeWalkTest, ARequestThatFailsWhileTheJvmAnswersLeavesThePerCallWalkToFinish) {
  for (int failing : {1, 2, 4}) {
    SCOPED_TRACE("request " + std::to_string(failing) + " fails");
    fake_bridge::reset();
    ElementId root = window_cases()[2].make();
    bridge_switches().subtree_requests = false;
    std::string per_call;
    {
      Tree tree = build_from(root);
      per_call = describe(tree);
    }
    bridge_switches().subtree_requests = true;
    bridge_switches().request_nodes = 5;
    fake_bridge::fail_nth_call("corvaneGetSubtree", failing);
    {
      Tree tree = build_from(root);
      EXPECT_FALSE(tree.walk_failure().has_value());
      EXPECT_EQ(describe(tree), per_call);
      EXPECT_EQ(fake_bridge::call_count("corvaneGetSubtree"), static_cast<std::size_t>(failing));
    }
    EXPECT_EQ(fake_bridge::live_references(), 0u);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }
}

// The updater's rebuild of a changed subtree. In each window the first
// child of the root that has children changes: a new panel with two labels
// comes first, the last old child goes, the others keep their elements.
struct UpdaterRebuild {
  std::string snapshot;
  std::size_t live = 0;              // references live once the batch is applied
  std::size_t subtree_requests = 0;  // made by the rebuild
  std::size_t removed_below = 0;     // nodes of the changed node's old subtree
};

// Builds the window, changes it and applies a child change on the changed
// node. `before_rebuild` runs between the build and the batch (failures to
// inject); `subtrees` chooses how both the build and the rebuild read.
UpdaterRebuild rebuild_after_a_child_change(const WindowCase& window, bool subtrees, std::int32_t limit,
                                            const std::function<void()>& before_rebuild = {}) {
  fake_bridge::reset();
  ElementId root = window.make();
  TreeTest::bridge_switches().subtree_requests = subtrees;
  TreeTest::bridge_switches().request_nodes = limit;
  Tree tree = TreeTest::build_from(root);
  UpdaterRebuild result;
  std::optional<ElementId> changed;
  for (NodeId child : tree.get(0)->children()) {
    const Node& node = *tree.get(child);
    if (!node.children().empty()) {
      changed = fake_bridge::element_of(node.handle().object());
      for ([[maybe_unused]] NodeId below : tree.descendants(node.children())) ++result.removed_below;
      break;
    }
  }
  EXPECT_TRUE(changed.has_value());
  if (!changed) return result;
  ElementId fresh = TreeTest::add(u"panel", u"fresh");
  fake_bridge::add_child(*changed, fresh, 0);
  TreeTest::add_children(fresh, 2, u"new");
  fake_bridge::remove_child(*changed, fake_bridge::element(*changed).children.back());
  fake_bridge::clear_calls();
  if (before_rebuild) before_rebuild();
  std::vector<JabEvent> batch;
  batch.push_back(TreeTest::child_event(*changed));
  EXPECT_EQ(apply_batch(tree, std::move(batch)), WindowFate::Open);
  result.subtree_requests = fake_bridge::call_count("corvaneGetSubtree");
  result.live = fake_bridge::live_references();
  std::size_t held = 0;  // one reference per node that has one, none left behind
  for (const auto& [id, node] : tree.nodes()) held += node->handle().object() != 0 ? 1 : 0;
  EXPECT_EQ(result.live, held);
  result.snapshot = describe(tree);
  return result;
}

TEST_F(SubtreeWalkTest, TheUpdatersRebuildOfASubtreeGivesThePerCallOne) {
  for (const WindowCase& window : window_cases()) {
    SCOPED_TRACE(window.name);
    const UpdaterRebuild per_call = rebuild_after_a_child_change(window, false, 4096);
    EXPECT_EQ(per_call.subtree_requests, 0u);
    EXPECT_GT(per_call.removed_below, 0u);
    for (std::int32_t limit : {1, 2, 5, 4096}) {
      SCOPED_TRACE(std::to_string(limit) + " nodes per request");
      const UpdaterRebuild by_subtrees = rebuild_after_a_child_change(window, true, limit);
      EXPECT_GE(by_subtrees.subtree_requests, 1u);
      EXPECT_EQ(by_subtrees.snapshot, per_call.snapshot);
      EXPECT_EQ(by_subtrees.live, per_call.live);
    }
    // A request that fails while the JVM answers: what it registered is taken
    // back and the per-call walk reads the children, with the same ids.
    for (int failing : {1, 2, 3}) {
      SCOPED_TRACE("request " + std::to_string(failing) + " of the rebuild fails");
      const UpdaterRebuild recovered = rebuild_after_a_child_change(
          window, true, 2, [failing] { fake_bridge::fail_nth_call("corvaneGetSubtree", failing); });
      EXPECT_EQ(recovered.snapshot, per_call.snapshot);
      EXPECT_EQ(recovered.live, per_call.live);
    }
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }
}

// A JVM that stops answering while a kept snapshot's node is read again, as
// the updater does it, inside the first, second, ... request: the nodes the
// requests registered are taken back, the node keeps no children, the walk
// failure says why, and only the old subtree's references are gone.
TEST_F(SubtreeWalkTest, ReadingAgainStopsWithNoChildrenWhenTheJvmStopsAnswering) {
  const WindowCase window = window_cases()[1];  // the deep chain: many requests of two nodes
  for (int answered : {1, 2, 4, 6, 12, 20, 30}) {
    SCOPED_TRACE(std::to_string(answered) + " requests' calls answered");
    fake_bridge::reset();
    ElementId root = window.make();
    bridge_switches().request_nodes = 2;
    Tree tree = build_from(root);
    ASSERT_FALSE(tree.walk_failure().has_value());
    const NodeId level = tree.get(0)->children()[1];  // the chain's next level, with everything below it
    const NodeId first_fresh = tree.next_id();
    std::unique_ptr<Node> node = tree.take(level);
    std::vector<NodeId> below;
    for (NodeId id : tree.descendants(node->children())) below.push_back(id);
    for (NodeId id : below) tree.unindex(*tree.take(id));
    node->mutable_children().clear();
    const std::size_t kept = tree.nodes().size() + 1;
    EXPECT_EQ(fake_bridge::live_references(), kept);
    fake_bridge::clear_calls();
    // Call 1 is the first request itself; its reads follow.
    fake_bridge::set_vm_state_after_calls(answered, jabapi::kCorvaneVmNotAnswering);
    SubtreeWalk::expand_in_place(tree, *node);
    tree.put(std::move(node));
    fake_bridge::set_vm_state(std::nullopt);
    EXPECT_GE(fake_bridge::call_count("corvaneGetSubtree"), 1u);
    ASSERT_TRUE(tree.walk_failure().has_value());
    EXPECT_EQ(tree.walk_failure()->answer, VmAnswer::NotAnswering);
    EXPECT_TRUE(tree.get(level)->children().empty());
    EXPECT_EQ(tree.nodes().size(), kept);
    EXPECT_EQ(tree.next_id(), first_fresh);  // nothing read meanwhile stays, nor holds an id
    EXPECT_EQ(tree.by_object().size(), kept);
    EXPECT_EQ(fake_bridge::live_references(), kept);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }
}

TEST_F(SubtreeWalkTest, SwitchedOffTheBuildMakesNoSubtreeRequest) {
  ElementId root = window_cases()[0].make();
  bridge_switches().subtree_requests = false;
  fake_bridge::clear_calls();
  Tree tree = build_from(root);
  EXPECT_FALSE(SubtreeWalk::available(tree.get(0)->handle()));
  EXPECT_EQ(tree.nodes().size(), 10u);
  EXPECT_EQ(fake_bridge::call_count("corvaneGetSubtree"), 0u);
  bridge_switches().subtree_requests = true;
  EXPECT_TRUE(SubtreeWalk::available(tree.get(0)->handle()));
}

}  // namespace
}  // namespace corvane::tree_test
