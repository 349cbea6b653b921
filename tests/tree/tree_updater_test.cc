/*
 * Checks how batches of bridge events change a Tree, at three levels: matching events to node ids
 * (locate_batch), changing a tree directly (apply_batch, rebuild_from_root), and the updater
 * thread working on a shared TreeState. The usual path is to build a model, take a snapshot, alter
 * the model, deliver events, then compare names, ids, object values and reference counts. Text set
 * in the model after the snapshot shows up only if something was read again, which tells a reload
 * from an event's own text. In threaded tests the state's mutex must be free while the updater
 * works.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/tree/tree_test_support.h"
#include "wrapper/snapshot/tree_updater.h"
#include "wrapper/util/channel.h"

namespace corvane::tree_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A root with one child `target` (a push button named "button") and a panel
// `container` holding `grandchild`.
struct SmallWindow {
  // These are ids of the fake model, not node ids. A snapshot numbers a node's children before its
  // grandchildren, so here root, target, container and grandchild become nodes 0, 1, 2 and 3,
  // which the tests use as literals.
  ElementId root, target, container, grandchild;
};

SmallWindow add_small_window() {
  SmallWindow window;
  window.root = TreeTest::add(u"frame", u"root");
  window.target = TreeTest::add(u"push button", u"button");
  window.container = TreeTest::add(u"panel", u"container");
  window.grandchild = TreeTest::add(u"label", u"grandchild");
  fake_bridge::add_child(window.root, window.target);
  fake_bridge::add_child(window.root, window.container);
  fake_bridge::add_child(window.container, window.grandchild);
  return window;
}

class TreeUpdaterTest : public TreeTest {};

// Moves from each argument, even a named one, and keeps the argument order, which the tests about
// the order of changes depend on. A braced vector would copy its elements instead.
std::vector<JabEvent> events(auto&&... event) {
  std::vector<JabEvent> batch;
  (batch.push_back(std::move(event)), ...);
  return batch;
}

TEST_F(TreeUpdaterTest, RepeatedNameChangesCollapseToTheLastText) {
  SmallWindow window = add_small_window();
  Tree tree = build_from(window.root);
  // Counted before the events exist. Ten events with two references each add 20, and all of them
  // must be gone for the later comparison to hold.
  const std::size_t live = fake_bridge::live_references();
  std::vector<JabEvent> batch;
  for (int i = 0; i < 10; ++i) batch.push_back(name_event(window.target, "name " + std::to_string(i)));
  // Clears the log after the snapshot and the events are made, so that the counts below cover
  // apply_batch alone.
  fake_bridge::clear_calls();
  apply_batch(tree, std::move(batch));
  EXPECT_EQ(tree.get(1)->name(), "name 9");
  EXPECT_EQ(tree.get(0)->name(), "root");
  EXPECT_EQ(fake_bridge::live_references(), live);                     // every event reference released
  EXPECT_EQ(fake_bridge::call_count("getAccessibleContextInfo"), 0u);  // names come from the events
}

TEST_F(TreeUpdaterTest, ASourceLocatedOnceIsNotSearchedForInTheWholeSnapshotAgain) {
  ElementId root = add(u"frame", u"root");
  std::vector<ElementId> children = add_children(root, 200, u"c");
  Tree tree = build_from(root);
  std::vector<JabEvent> batch;
  // The root is node 0 and the children are nodes 1 to 200 in order, so children[150] is node 151.
  for (int i = 0; i < 10; ++i) batch.push_back(name_event(children[150], "name " + std::to_string(i)));
  fake_bridge::clear_calls();
  apply_batch(tree, std::move(batch));
  EXPECT_EQ(tree.get(151)->name(), "name 9");
  // One search over at most 201 entries, then one comparison per event.
  EXPECT_LE(fake_bridge::call_count("isSameObject"), 201u + 9u);
}

// The isSameObject questions asked since the call log was last cleared: single calls and the
// pairs of batches.
std::size_t same_object_questions() {
  // Adding both forms makes the count independent of whether the bridge offers batches: one batch
  // over 12 pairs weighs as much as 12 single calls.
  std::size_t asked = fake_bridge::call_count("isSameObject");
  for (const fake_bridge::Call& call : fake_bridge::calls_of("corvaneSameObjects")) {
    // The arguments are logged as text. "count=" has six characters, so the number starts six past
    // its position, and stoul stops at the first character that is not a digit.
    asked += std::stoul(call.arguments.substr(call.arguments.find("count=") + 6));
  }
  return asked;
}

// An element that changes batch after batch (a clock, a progress label) is asked about among the
// latest batches' nodes first instead of being searched for in the whole snapshot again; the hints
// of one snapshot are not used in another, whose ids mean other nodes.
TEST_F(TreeUpdaterTest, TheLatestBatchesNodesAreAskedAboutFirst) {
  ElementId root = add(u"frame", u"root");
  std::vector<ElementId> children = add_children(root, 300, u"c");
  for (const bool batches : {true, false}) {
    SCOPED_TRACE(batches ? "asked in batches" : "asked by single calls");
    // The last pass leaves batches switched off; the fixture's SetUp turns them on again for the
    // next test.
    bridge_switches().same_object_batches = batches;
    Tree tree = build_from(root);
    LocateHints hints;
    auto locate_name_change = [&](const Tree& in, ElementId source, const char* name) {
      // Cleared on each call, so that same_object_questions() afterwards speaks of this one
      // search.
      fake_bridge::clear_calls();
      // Locating only reads the tree, so the new name does not reach it. What changes is `hints`,
      // which carries over from one call to the next.
      LocatedBatch located = locate_batch(in, events(name_event(source, name)), &hints);
      EXPECT_EQ(located.changes.size(), 1u);
      return located.changes.empty() ? Tree::kNoNode : located.changes.front().node;
    };
    // id_of asks the fake model directly, which gives an expected id that does not depend on the
    // search under test.
    const NodeId ticking = id_of(tree, children[250]).value();
    EXPECT_EQ(locate_name_change(tree, children[250], "tick 1"), ticking);
    EXPECT_EQ(hints.serial, tree.serial());
    // The first search had no hints to use. It leaves the node it found, together with the serial
    // of the snapshot in which that id has a meaning.
    EXPECT_THAT(hints.nodes, ElementsAre(ticking));
    for (const char* name : {"tick 2", "tick 3"}) {
      EXPECT_EQ(locate_name_change(tree, children[250], name), ticking);
      // The hinted node is the right one at the first question, so none of the other 300 nodes is
      // asked about.
      EXPECT_EQ(same_object_questions(), 1u);
    }
    // Another element: the hinted one is asked about, then the rest; both are hints now.
    const NodeId other = id_of(tree, children[10]).value();
    EXPECT_EQ(locate_name_change(tree, children[10], "other"), other);
    // The newest find stands first, and the older hint is kept behind it.
    EXPECT_THAT(hints.nodes, ElementsAre(other, ticking));
    // A snapshot built again: the same elements under other ids are found there, not by the hints.
    Tree rebuilt = build_from(root);
    const NodeId placed = locate_name_change(rebuilt, children[250], "tick 4");
    // Stops here if the search found nothing, because the next line dereferences the node.
    ASSERT_NE(rebuilt.get(placed), nullptr);
    EXPECT_EQ(fake_bridge::element_of(rebuilt.get(placed)->handle().object()), children[250]);
    EXPECT_EQ(hints.serial, rebuilt.serial());
    // `other` and `ticking` are gone from the list: the serial differed, so the old hints were
    // dropped rather than extended.
    EXPECT_THAT(hints.nodes, ElementsAre(placed));
  }
}

// A reload of a subtree within another reload of the same batch is left out, whichever comes
// first: the outer one reads it again. Reloads side by side are both made.
TEST_F(TreeUpdaterTest, AReloadWithinAnotherOfTheSameBatchIsLeftOut) {
  SmallWindow window = add_small_window();
  Tree tree = build_from(window.root);
  const NodeId container = id_of(tree, window.container).value();
  const NodeId target = id_of(tree, window.target).value();
  const NodeId grandchild = id_of(tree, window.grandchild).value();
  // Locates without applying, so the tree stays the same for all four questions below, and returns
  // the subtree reloads in the order in which they would be made.
  auto reloads = [&](std::vector<JabEvent> batch) {
    std::vector<NodeId> nodes;
    // The loop binds to a member of the returned temporary, which keeps the whole LocatedBatch
    // alive until the loop ends.
    for (const LocatedBatch::Change& change : locate_batch(tree, batch).changes) {
      if (change.kind == LocatedBatch::ChangeKind::Subtree) nodes.push_back(change.node);
    }
    return nodes;
  };
  // The grandchild lies below the container, so its own reload is dropped although its event came
  // first.
  EXPECT_THAT(reloads(events(child_event(window.grandchild), child_event(window.container))), ElementsAre(container));
  EXPECT_THAT(reloads(events(child_event(window.container), child_event(window.grandchild))), ElementsAre(container));
  EXPECT_THAT(reloads(events(child_event(window.grandchild), child_event(window.root))), ElementsAre(0u));
  // Neither node contains the other, so both reloads stay, in event order and not in id order.
  EXPECT_THAT(reloads(events(child_event(window.grandchild), child_event(window.target))),
              ElementsAre(grandchild, target));
  // What the left-out reload would have read comes with the outer one.
  fake_bridge::set_name(window.grandchild, u"read again");
  // Only the container's reload can bring the new name. The grandchild is still the same object,
  // so it is found under its old id afterwards.
  apply_batch(tree, events(child_event(window.grandchild), child_event(window.container)));
  EXPECT_EQ(tree.get(grandchild)->name(), "read again");
}

TEST_F(TreeUpdaterTest, DescriptionChangeTakesTheEventText) {
  SmallWindow window = add_small_window();
  Tree tree = build_from(window.root);
  // The model's descriptions were not set to these texts, so they can come from nowhere but the
  // events.
  apply_batch(tree, events(description_event(window.grandchild, "Described"), description_event(window.root, "R")));
  EXPECT_EQ(tree.get(id_of(tree, window.grandchild).value())->description(), "Described");
  EXPECT_EQ(tree.get(0)->description(), "R");
}

// One order of the same two events, with the name that must remain once both changes are applied.
struct OrderCase {
  const char* label;
  bool state_first;
  std::string expected_name;
};

TEST_F(TreeUpdaterTest, ChangesApplyInTheOrderOfTheirLatestEvents) {
  const OrderCase cases[] = {
      {"state then name: the name record wins", true, "from event"},
      {"name then state: the reload wins", false, "from bridge"},
  };
  for (const OrderCase& c : cases) {
    // `tree` belongs to the loop body, so the previous pass's references were released before the
    // model is emptied here.
    fake_bridge::reset();
    SmallWindow window = add_small_window();
    Tree tree = build_from(window.root);
    // Done after the snapshot was built, so "from bridge", the new states and the width arrive
    // only through the reload that the state event causes.
    fake_bridge::update_element(window.target, [](fake_bridge::Element& element) {
      element.name = u"from bridge";
      element.states = u"focused,Armed";
      element.width = 77;
    });
    std::vector<JabEvent> batch;
    if (c.state_first) {
      batch = events(state_event(window.target), name_event(window.target, "from event"));
    } else {
      batch = events(name_event(window.target, "from event"), state_event(window.target));
    }
    apply_batch(tree, std::move(batch));
    const Node& node = *tree.get(1);
    EXPECT_EQ(node.name(), c.expected_name) << c.label;
    // The states and the width are the same for both orders, since the reload happens either way;
    // only the name depends on which change is applied last. The text "focused,Armed" is split at
    // the comma and lower-cased.
    EXPECT_EQ(node.states(), (std::vector<std::string>{"focused", "armed"})) << c.label;
    EXPECT_EQ(node.width(), 77) << c.label;
  }
}

TEST_F(TreeUpdaterTest, RoleChangedByAReloadMovesInTheRoleIndex) {
  SmallWindow window = add_small_window();
  Tree tree = build_from(window.root);
  const NodeId grandchild = id_of(tree, window.grandchild).value();
  // The role text is normalized on reading: "Push Button" becomes "push_button", the same key that
  // "push button" gave the target, so both nodes end up in one list.
  fake_bridge::update_element(window.grandchild, [](fake_bridge::Element& element) { element.role = u"Push Button"; });
  apply_batch(tree, events(state_event(window.grandchild)));
  EXPECT_EQ(tree.get(grandchild)->role(), "push_button");
  EXPECT_THAT(tree.by_role().at("push_button"), ElementsAre(1, grandchild));
  // The old role keeps its key with an empty list. If the key were erased, at() would throw here.
  EXPECT_TRUE(tree.by_role().at("label").empty());
  // A reload that leaves the role alone leaves the index alone.
  apply_batch(tree, events(state_event(window.grandchild)));
  // A second entry for the grandchild would show as 1, 3, 3.
  EXPECT_THAT(tree.by_role().at("push_button"), ElementsAre(1, grandchild));
}

TEST_F(TreeUpdaterTest, StateChangeReloadsAndTextChangeDropsTheCachedText) {
  SmallWindow window = add_small_window();
  fake_bridge::set_text(window.target, u"first");
  Tree tree = build_from(window.root);
  // The reference is held across both batches, so the test relies on text and state changes
  // altering the node in place.
  Node& node = *tree.get_mutable(1);
  // This first read matters: it leaves "first" cached in the node, so that reading "second" later
  // shows that the text event dropped the cache.
  EXPECT_EQ(node.text(), "first");
  fake_bridge::set_text(window.target, u"second");
  fake_bridge::set_name(window.target, u"renamed in the bridge");
  apply_batch(tree, events(text_event(window.target)));
  EXPECT_EQ(node.text(), "second");
  EXPECT_EQ(node.name(), "button");  // a text change reloads nothing else
  fake_bridge::set_text(window.target, u"third");
  // The state event reloads the element's information and drops the cached text as well, so
  // "third" appears without a text event of its own.
  apply_batch(tree, events(state_event(window.target)));
  EXPECT_EQ(node.name(), "renamed in the bridge");
  EXPECT_EQ(node.text(), "third");
}

TEST_F(TreeUpdaterTest, ChildChangeReplacesTheSubtreeWithFreshIds) {
  ElementId root = add(u"frame", u"root");
  ElementId before = add(u"label", u"before");
  ElementId container = add(u"panel", u"container");
  ElementId after = add(u"label", u"after");
  fake_bridge::add_child(root, before);
  fake_bridge::add_child(root, container);
  fake_bridge::add_child(root, after);
  // 40 nodes below the container: 4 panels with 9 labels each.
  std::vector<ElementId> panels;
  for (int i = 0; i < 4; ++i) {
    ElementId panel = add(u"panel", u"inner");
    fake_bridge::add_child(container, panel);
    add_children(panel, 9, u"leaf");
    panels.push_back(panel);
  }
  Tree tree = build_from(root);
  // One root, its 3 children, 4 inner panels and 4 * 9 = 36 labels make 44.
  ASSERT_EQ(tree.nodes().size(), 44u);
  const NodeId container_id = 2;
  // Ids 0 to 43 are taken, so this is 44. The new nodes must be numbered from here, so that an old
  // id cannot come to mean another node.
  const NodeId first_unused = tree.next_id();
  std::vector<std::int64_t> removed_objects;
  for (NodeId id : tree.descendants(tree.get(container_id)->children())) {
    // Keeps the plain object values, because the nodes that own them are destroyed by the batch.
    // descendants() includes the ids it is given: 4 panels and 36 labels are the 40 expected
    // below.
    removed_objects.push_back(tree.get(id)->handle().object());
  }
  ASSERT_EQ(removed_objects.size(), 40u);
  const std::int64_t container_object = tree.get(container_id)->handle().object();

  for (ElementId panel : panels) fake_bridge::remove_child(container, panel);
  ElementId fresh = add(u"text", u"fresh");
  fake_bridge::add_child(container, fresh);
  add_children(fresh, 2, u"fresh");
  // Changes the container itself as well, to show that a child change reads the element's own
  // information again and not just its children.
  fake_bridge::update_element(container, [](fake_bridge::Element& element) { element.role = u"scroll pane"; });
  // Taken before the event is made, so the event's two references are not in the count and must be
  // gone afterwards.
  const std::size_t live = fake_bridge::live_references();

  apply_batch(tree, events(child_event(container)));

  for (std::int64_t object : removed_objects) {
    EXPECT_FALSE(fake_bridge::is_live(object));
    EXPECT_EQ(tree.by_object().count(object), 0u);
  }
  EXPECT_EQ(fake_bridge::live_references(), live - 40 + 3);
  const Node& rebuilt = *tree.get(container_id);
  // The container keeps its handle and id; what lies below it is replaced.
  EXPECT_EQ(rebuilt.handle().object(), container_object);
  EXPECT_EQ(rebuilt.role(), "scroll_pane");
  // The node keeps its object entry; its role entry follows the new role.
  EXPECT_EQ(tree.by_object().at(container_object), container_id);
  EXPECT_THAT(tree.by_role().at("scroll_pane"), ElementsAre(container_id));
  ASSERT_EQ(rebuilt.children().size(), 1u);
  EXPECT_EQ(rebuilt.children()[0], first_unused);
  // Three nodes were read, `fresh` and its two labels, and each used up one new id.
  EXPECT_EQ(tree.next_id(), first_unused + 3);
  for (NodeId id : tree.descendants(rebuilt.children())) {
    EXPECT_GE(id, first_unused);
    EXPECT_EQ(tree.get(id)->depth(), tree.get(*tree.get(id)->parent())->depth() + 1);
  }
  // Seven remain: root, before, container, after and the three new ones. The object index must
  // have the same size, or it would still hold entries of removed nodes.
  EXPECT_EQ(tree.nodes().size(), 44u - 40 + 3);
  EXPECT_EQ(tree.by_object().size(), 44u - 40 + 3);
  EXPECT_EQ(tree.by_role().at("label").size(), 2u + 2);  // before, after and two new labels
  EXPECT_TRUE(tree.by_role().at("panel").empty());       // the inner panels are gone, the container moved
  EXPECT_EQ(tree.get(1)->name(), "before");
  EXPECT_EQ(tree.get(3)->name(), "after");
  expect_siblings_by_id_exact(tree);
}

TEST_F(TreeUpdaterTest, ChangeOfANodeRemovedEarlierInTheBatchIsSkipped) {
  SmallWindow window = add_small_window();
  Tree tree = build_from(window.root);
  // Saved now, because once the node is removed id_of can no longer find it.
  const NodeId old_grandchild = id_of(tree, window.grandchild).value();
  const std::size_t live = fake_bridge::live_references();
  // The events are located while the grandchild is still in the snapshot; the child change
  // applied first finds it gone from its container.
  fake_bridge::remove_child(window.container, window.grandchild);
  apply_batch(tree, events(child_event(window.container), name_event(window.grandchild, "lost"),
                           text_event(window.grandchild)));
  // The name and text changes were located for this id, which is missing by the time their turn
  // comes. They must be passed over, not applied through a null node.
  EXPECT_EQ(tree.get(old_grandchild), nullptr);
  EXPECT_EQ(id_of(tree, window.grandchild), std::nullopt);
  EXPECT_TRUE(tree.get(id_of(tree, window.container).value())->children().empty());
  for (const auto& [id, node] : tree.nodes()) EXPECT_NE(node->name(), "lost");
  // One reference fewer: the grandchild's own handle. The six references of the three events are
  // gone too.
  EXPECT_EQ(fake_bridge::live_references(), live - 1);
}

TEST_F(TreeUpdaterTest, EventsOfOtherVmsOrUnknownSourcesAreSkipped) {
  SmallWindow window = add_small_window();
  ElementId elsewhere = add(u"frame", u"other window");
  Tree tree = build_from(window.root);
  // The dump covers ids, names, roles, parents, depths and children, so comparing it catches a
  // reload as well as a rename.
  const std::string before = dump(tree);
  fake_bridge::clear_calls();
  // Another VM's event is dropped without a question to the bridge; an unknown source is looked for.
  auto questions = [] {
    // Looking for a source may use single calls or batches, so both are counted.
    return fake_bridge::call_count("isSameObject") + fake_bridge::call_count("corvaneSameObjects");
  };
  apply_batch(tree, events(name_event(window.target, "other vm", 2)));
  EXPECT_EQ(questions(), 0u);
  apply_batch(tree, events(name_event(elsewhere, "unknown source"), child_event(elsewhere)));
  EXPECT_EQ(dump(tree), before);
  EXPECT_GT(questions(), 0u);
}

TEST_F(TreeUpdaterTest, RebuildFromRootKeepsTheRootAndRenumbers) {
  SmallWindow window = add_small_window();
  // Held in an optional because rebuild_from_root takes one and may leave it empty.
  std::optional<Tree> tree = build_from(window.root);
  const std::int64_t root_object = tree->get(0)->handle().object();
  const std::int64_t target_object = tree->get(1)->handle().object();
  fake_bridge::set_name(window.target, u"renamed");
  ASSERT_TRUE(rebuild_from_root(tree).has_value());
  ASSERT_TRUE(tree.has_value());
  // The root's handle is carried over into the new tree, while the other nodes are fetched again.
  // The old target reference is therefore dead although its element still exists.
  EXPECT_EQ(tree->get(0)->handle().object(), root_object);
  EXPECT_FALSE(fake_bridge::is_live(target_object));
  EXPECT_EQ(dump(*tree),
            "0 root frame parent=- depth=0 children=[1,2]\n"
            "1 renamed push_button parent=0 depth=1 children=[]\n"
            "2 container panel parent=0 depth=1 children=[3]\n"
            "3 grandchild label parent=2 depth=2 children=[]\n");
  // One reference for each of the four nodes, so the old tree left none behind.
  EXPECT_EQ(fake_bridge::live_references(), 4u);
}

TEST_F(TreeUpdaterTest, RebuildFromRootFailures) {
  std::optional<Tree> none;
  auto no_window = rebuild_from_root(none);
  ASSERT_FALSE(no_window.has_value());
  EXPECT_EQ(no_window.error().kind, RebuildFailure::Kind::NoWindowSelected);
  EXPECT_FALSE(none.has_value());

  SmallWindow window = add_small_window();
  std::optional<Tree> rootless = build_from(window.root);
  // Takes the root node out of the tree and destroys it, leaving three nodes without a root to
  // start from.
  rootless->take(0).reset();
  auto missing = rebuild_from_root(rootless);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, RebuildFailure::Kind::RootNodeMissing);
  // The tree is given up even though the rebuild failed, which also releases the other three
  // references.
  EXPECT_FALSE(rootless.has_value());
  EXPECT_EQ(fake_bridge::live_references(), 0u);
}

// Runs the updater thread over events queued before it starts, so that they
// form exactly one batch, and waits for it to end (the stream closes once
// the batch is consumed).
void run_one_batch(std::vector<JabEvent> batch, const std::shared_ptr<TreeState>& state) {
  auto [sender, receiver] = make_channel<JabEvent>();
  // A failed assertion returns from this helper alone, not from the test. No thread has been
  // started yet, so none is left unjoined.
  for (JabEvent& event : batch) ASSERT_TRUE(sender.send(std::move(event)));
  std::thread updater = start_tree_updater(std::move(receiver), state);
  { auto closing = std::move(sender); }
  // The channel has no sender left, so the updater ends after the batch. With the sender still
  // open it would wait for more events and the join would not return.
  updater.join();
}

// The names are numbered, so the text that remains tells which event was applied last: a count of
// 150 ends with "burst 149".
std::vector<JabEvent> name_burst(ElementId source, int count) {
  std::vector<JabEvent> batch;
  for (int i = 0; i < count; ++i) batch.push_back(TreeTest::name_event(source, "burst " + std::to_string(i)));
  return batch;
}

TEST_F(TreeUpdaterTest, BatchOf150IsAppliedAnd151RebuildsFromTheRoot) {
  // The two counts lie on either side of the limit: 150 events are still applied one after
  // another, 151 cause a rebuild.
  for (int count : {150, 151}) {
    fake_bridge::reset();
    SmallWindow window = add_small_window();
    auto state = std::make_shared<TreeState>();
    {
      // The lock ends with its block. If it were still held during run_one_batch, the updater
      // could not get at the tree and the join would wait for it without end.
      ExclusiveSnapshotLock lock(state->mutex);
      state->tree = build_from(window.root);
    }
    std::int64_t root_object, target_object;
    {
      ExclusiveSnapshotLock lock(state->mutex);
      root_object = state->tree->get(0)->handle().object();
      target_object = state->tree->get(1)->handle().object();
    }
    run_one_batch(name_burst(window.target, count), state);
    ExclusiveSnapshotLock lock(state->mutex);
    const Tree& tree = *state->tree;
    EXPECT_EQ(tree.get(0)->handle().object(), root_object) << count;
    if (count == 150) {
      EXPECT_EQ(tree.get(1)->name(), "burst 149");
      // The same object value shows that the node was changed in place and not fetched again.
      EXPECT_EQ(tree.get(1)->handle().object(), target_object);
    } else {
      EXPECT_EQ(tree.get(1)->name(), "button");  // read again from the bridge
      EXPECT_NE(tree.get(1)->handle().object(), target_object);
      EXPECT_FALSE(fake_bridge::is_live(target_object));
      // A rebuild numbers from zero, so four nodes leave 4 as the next id.
      EXPECT_EQ(tree.next_id(), 4u);
    }
    EXPECT_EQ(fake_bridge::live_references(), 4u) << count;
  }
}

// A rebuild walks the window holding no lock: readers read the old snapshot meanwhile, and the walk
// replaces it only if no other snapshot took its place (a selection, a refresh) while it walked.
TEST_F(TreeUpdaterTest, ARebuildWalksBesideTheReadersAndGivesWayToANewerSnapshot) {
  for (const bool replaced_meanwhile : {false, true}) {
    SCOPED_TRACE(replaced_meanwhile ? "another snapshot took its place" : "nothing else changed");
    fake_bridge::reset();
    SmallWindow window = add_small_window();
    fake_bridge::add_window({.hwnd = 0x51, .title = u"small", .root = window.root});
    auto state = std::make_shared<TreeState>();
    std::int64_t old_root;
    {
      ExclusiveSnapshotLock lock(state->mutex);
      state->tree = build_from(window.root);
      old_root = state->tree->get(0)->handle().object();
    }
    // The rebuild's walk starts by opening the window again: it waits there.
    ASSERT_TRUE(fake_bridge::hold_calls("getAccessibleContextFromHWND"));
    // Declared outside the block, so that the sender is gone while the thread is still at work and
    // can be joined further down.
    std::thread updater;
    {
      auto [sender, receiver] = make_channel<JabEvent>();
      for (JabEvent& event : name_burst(window.target, kFullRebuildThreshold)) {
        ASSERT_TRUE(sender.send(std::move(event)));
      }
      updater = start_tree_updater(std::move(receiver), state);
    }
    // Once the held call has arrived, the batch has been taken and the walk is under way. The
    // limit turns a walk that does not start into a failure instead of a hang.
    ASSERT_TRUE(fake_bridge::wait_for_held_call(std::chrono::seconds(60)));
    std::uint64_t newer_serial = 0;
    {
      // Taken at once, or never: before, the walk held the lock alone.
      SharedSnapshotLock lock(state->mutex);
      EXPECT_EQ(state->tree->get(1)->name(), "button");
    }
    // The walk is still stopped at its first call, so it will read this new name when it goes on.
    // The snapshot built below reads it too.
    fake_bridge::set_name(window.target, u"renamed");
    if (replaced_meanwhile) {
      Tree newer = build_from(window.root);
      newer_serial = newer.serial();
      // Declared outside the lock's block, so the old tree is destroyed, and its references
      // released, after the mutex has been given back.
      std::optional<Tree> old;
      {
        ExclusiveSnapshotLock lock(state->mutex);
        old = std::move(state->tree);
        state->tree = std::move(newer);
      }
    }
    // Must come before the join, or the updater would stay in the held call.
    fake_bridge::release_held_calls();
    updater.join();  // the stream closed once the batch was taken
    ExclusiveSnapshotLock lock(state->mutex);
    ASSERT_TRUE(state->tree);
    EXPECT_EQ(state->tree->get(1)->name(), "renamed");
    EXPECT_FALSE(fake_bridge::is_live(old_root));
    if (replaced_meanwhile) {
      // Both trees would show "renamed", so the serial is what tells that the newer snapshot
      // stayed and the walk's result was thrown away.
      EXPECT_EQ(state->tree->serial(), newer_serial);
    }
    // The snapshot's four references, and none of a walk that came too late.
    EXPECT_EQ(fake_bridge::live_references(), 4u);
  }
}

// Whether a batch rebuilds the snapshot: lost events of its JVM do, another JVM's burst does not.
TEST_F(TreeUpdaterTest, LostEventsRebuildTheSnapshotAndAnotherJvmsBurstDoesNot) {
  // Any id other than the snapshot's will do, since an event's VM id decides whether it concerns
  // this snapshot.
  constexpr std::int32_t kOtherVm = fake_bridge::kDefaultVmId + 1;
  const struct {
    const char* what;
    std::function<std::vector<JabEvent>(ElementId target)> batch;
    bool rebuilds;
  } cases[] = {
      {"a few events, then word of lost ones",
       [](ElementId target) {
         std::vector<JabEvent> batch = name_burst(target, 3);
         // Four events are far below the limit of 151, so a rebuild can come only from the
         // EventsLost payload. The event has no bridge and zero for both objects, so it holds no
         // references.
         batch.push_back(JabEvent(nullptr, fake_bridge::kDefaultVmId, 0, 0, EventsLost{}));
         return batch;
       },
       true},
      {"another JVM lost events",
       [](ElementId target) {
         std::vector<JabEvent> batch = name_burst(target, 3);
         batch.push_back(JabEvent(nullptr, kOtherVm, 0, 0, EventsLost{}));
         return batch;
       },
       false},
      {"another JVM's burst beside a few of ours",
       [](ElementId target) {
         std::vector<JabEvent> batch = name_burst(target, 3);
         // 503 events in one batch would exceed the limit if they were counted together. Only the
         // three of the snapshot's own VM count, so they are applied in place.
         for (int i = 0; i < 500; ++i) batch.push_back(TreeTest::name_event(target, "theirs", kOtherVm));
         return batch;
       },
       false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    fake_bridge::reset();
    SmallWindow window = add_small_window();
    auto state = std::make_shared<TreeState>();
    std::int64_t target_object;
    {
      ExclusiveSnapshotLock lock(state->mutex);
      state->tree = build_from(window.root);
      target_object = state->tree->get(1)->handle().object();
    }
    run_one_batch(item.batch(window.target), state);
    ExclusiveSnapshotLock lock(state->mutex);
    const Tree& tree = *state->tree;
    if (item.rebuilds) {
      // The model was not renamed, so "button" means that the burst's texts were discarded and the
      // node was read again.
      EXPECT_EQ(tree.get(1)->name(), "button");  // read again from the bridge
      EXPECT_FALSE(fake_bridge::is_live(target_object));
    } else {
      // The last of the three names, with the handle unchanged: the batch was applied to the
      // existing node.
      EXPECT_EQ(tree.get(1)->name(), "burst 2");
      EXPECT_EQ(tree.get(1)->handle().object(), target_object);
    }
  }
}

TEST_F(TreeUpdaterTest, LargeBatchWithoutRootIsAppliedEventByEvent) {
  SmallWindow window = add_small_window();
  auto state = std::make_shared<TreeState>();
  {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(window.root);
    // Without node 0 a rebuild has nothing to start from.
    state->tree->take(0).reset();
  }
  // 200 events are over the limit, yet the missing root rules out a rebuild, so the updater falls
  // back to applying them and the snapshot is kept.
  run_one_batch(name_burst(window.target, 200), state);
  ExclusiveSnapshotLock lock(state->mutex);
  EXPECT_EQ(state->tree->get(1)->name(), "burst 199");
  EXPECT_EQ(state->tree->get(0), nullptr);
}

TEST_F(TreeUpdaterTest, EventsWithoutASnapshotAreDroppedAndStillWakeWaiters) {
  SmallWindow window = add_small_window();
  auto state = std::make_shared<TreeState>();
  auto [sender, receiver] = make_channel<JabEvent>();
  std::thread updater = start_tree_updater(std::move(receiver), state);

  bool woken = false;
  bool waiting = false;
  std::condition_variable waiting_changed;
  // A second mutex for the flag, so that the main thread can wait for it while the waiter still
  // holds the state's mutex.
  std::mutex waiting_mutex;
  std::thread waiter([&] {
    // Taken before the flag is raised. Whoever locks this mutex after seeing the flag therefore
    // gets it only once wait_for has let it go.
    ExclusiveSnapshotLock lock(state->mutex);
    {
      std::lock_guard flag(waiting_mutex);
      waiting = true;
    }
    waiting_changed.notify_all();
    // Released only while waiting, so the updater's batch cannot slip in
    // before this wait starts. A generous limit keeps a broken updater from
    // hanging the test.
    woken = state->tree_changed.wait_for(lock, 60s) == std::cv_status::no_timeout;
  });
  {
    std::unique_lock flag(waiting_mutex);
    // The predicate covers a waiter that raised the flag and notified before this wait began.
    waiting_changed.wait(flag, [&] { return waiting; });
  }
  { ExclusiveSnapshotLock sync(state->mutex); }  // the waiter now sits in wait_for
  ASSERT_TRUE(sender.send(name_event(window.target, "ignored")));
  // Joined while the sender is still open, so the wake-up comes from the dropped event and not
  // from the end of the stream.
  waiter.join();
  EXPECT_TRUE(woken);
  { auto closing = std::move(sender); }
  updater.join();
  ExclusiveSnapshotLock lock(state->mutex);
  EXPECT_FALSE(state->tree.has_value());
}

TEST_F(TreeUpdaterTest, UpdaterEndsAtTheFirstEventAfterTheStateIsGone) {
  SmallWindow window = add_small_window();
  auto state = std::make_shared<TreeState>();
  auto [sender, receiver] = make_channel<JabEvent>();
  std::thread updater = start_tree_updater(std::move(receiver), state);
  // Lets go of the test's only pointer. The updater does not keep the state alive itself, and it
  // notices the loss when the next event arrives.
  state.reset();
  ASSERT_TRUE(sender.send(name_event(window.target, "too late")));
  updater.join();  // ends although the sender is still open
  // The receiver went away with the thread, so sending now reports failure instead of queueing an
  // event that would not be read.
  EXPECT_FALSE(sender.send(name_event(window.target, "nobody listens")));
}

TEST_F(TreeUpdaterTest, FiredBridgeEventsReachTheSnapshot) {
  SmallWindow window = add_small_window();
  auto state = std::make_shared<TreeState>();
  {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(window.root);
  }
  // Reads the runtime's own stream instead of a test channel, so fired events take the whole way
  // from the bridge's handlers to the tree. The test cannot close that stream; the thread has to
  // be ended through the state.
  std::thread updater = start_tree_updater(runtime()->events(), state);
  ASSERT_TRUE(fake_bridge::fire_name_change(window.target, u"old", u"fired").delivered);
  {
    ExclusiveSnapshotLock lock(state->mutex);
    // The condition is checked before the first wait, so an update made before this lock was taken
    // is not missed. The annotation tells the thread-safety analysis that the lambda runs with the
    // mutex held.
    EXPECT_TRUE(state->tree_changed.wait_for(lock, 60s, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) {
      return state->tree->get(1)->name() == "fired";
    }));
  }
  // Changing the model sends no event by itself; the child change has to be fired separately.
  fake_bridge::add_child(window.target, add(u"icon", u"new icon"));
  ASSERT_TRUE(fake_bridge::fire_child_change(window.target, std::nullopt, std::nullopt).delivered);
  {
    ExclusiveSnapshotLock lock(state->mutex);
    EXPECT_TRUE(state->tree_changed.wait_for(lock, 60s, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) {
      return state->tree->get(1)->children().size() == 1;
    }));
    EXPECT_EQ(state->tree->get(state->tree->get(1)->children()[0])->name(), "new icon");
  }
  // The updater ends at the first event after the state is gone.
  state.reset();
  ASSERT_TRUE(fake_bridge::fire_text_change(window.target).delivered);
  updater.join();
}

// A window whose list `list` holds three items; the list's own element also
// has a sibling before it, so that its subtree is not the first one.
struct ListWindow {
  // In a snapshot the root is node 0, the header 1, the list 2 and the items 3 to 5, six nodes in
  // all.
  ElementId root, header, list;
  std::vector<ElementId> items;
};

// The states are a parameter because a root that lists "showing" counts as closed once it no
// longer does, while one that did not list it from the start does not.
ListWindow add_list_window(std::u16string root_states = u"enabled,showing,visible") {
  ListWindow window;
  window.root = TreeTest::add(u"frame", u"root", std::move(root_states));
  window.header = TreeTest::add(u"label", u"header");
  window.list = TreeTest::add(u"list", u"fruits");
  fake_bridge::add_child(window.root, window.header);
  fake_bridge::add_child(window.root, window.list);
  window.items = TreeTest::add_children(window.list, 3, u"item");
  return window;
}

// The events the fake bridge's handlers have delivered to the runtime so far.
std::vector<JabEvent> delivered_events() {
  std::vector<JabEvent> batch;
  // Takes what is already queued and does not wait, so callers first make sure that their event
  // was delivered.
  Receiver<JabEvent> events = TreeTest::runtime()->events();
  while (std::optional<JabEvent> event = events.try_recv()) batch.push_back(std::move(*event));
  return batch;
}

// A change that reloads its element and re-expands its children: the list's
// own name and its items' states and names come from the bridge again, the
// items that are still there with their ids, and a new item shows with a
// fresh one.
TEST_F(TreeUpdaterTest, EachReexpandingKindReloadsTheElementAndItsChildren) {
  // A way to fire one kind of event at the list. The rest of the test is the same for each kind,
  // as they share one effect.
  struct Case {
    const char* name;
    std::function<fake_bridge::FiredEvent(const ListWindow&)> fire;
  };
  const Case cases[] = {
      {"visible data", [](const ListWindow& w) { return fake_bridge::fire_visible_data_change(w.list); }},
      {"selection", [](const ListWindow& w) { return fake_bridge::fire_selection_change(w.list); }},
      {"active descendant",
       [](const ListWindow& w) { return fake_bridge::fire_active_descendant_change(w.list, w.items[0], w.items[2]); }},
      {"table model", [](const ListWindow& w) { return fake_bridge::fire_table_model_change(w.list, u"", u""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bridge::reset();
    const ListWindow window = add_list_window();
    auto state = std::make_shared<TreeState>();
    NodeId list_id = 0, first_unused = 0;
    std::vector<NodeId> items_before;
    std::size_t live = 0;
    {
      ExclusiveSnapshotLock lock(state->mutex);
      state->tree = build_from(window.root);
      list_id = id_of(*state->tree, window.list).value();
      items_before = state->tree->get(list_id)->children();
      first_unused = state->tree->next_id();
      // Counted with the tree built and no event pending: six references. After the batch one more
      // is expected, for the added item.
      live = fake_bridge::live_references();
    }
    // Each change tests one part of the reload: the list's own name, the states of one item, the
    // name of another, and an item that the snapshot does not know yet.
    fake_bridge::set_name(window.list, u"fruits (4)");
    fake_bridge::update_element(window.items[2], [](fake_bridge::Element& e) { e.states = u"enabled,selected"; });
    fake_bridge::set_name(window.items[1], u"renamed item");
    const ElementId added = add(u"label", u"item3");
    fake_bridge::add_child(window.list, added);
    ASSERT_TRUE(c.fire(window).delivered);
    std::vector<JabEvent> batch = delivered_events();
    // Exactly one event, so the changes to the model added none and the effect below belongs to
    // the kind under test.
    ASSERT_EQ(batch.size(), 1u);
    run_one_batch(std::move(batch), state);
    ExclusiveSnapshotLock lock(state->mutex);
    const Tree& tree = *state->tree;
    const Node& list = *tree.get(list_id);
    EXPECT_EQ(list.name(), "fruits (4)");
    std::vector<std::string> names;
    for (NodeId child : list.children()) names.push_back(tree.get(child)->name());
    EXPECT_THAT(names, ElementsAre("item0", "renamed item", "item2", "item3"));
    ASSERT_EQ(list.children().size(), 4u);
    // The three old items are recognized as the same objects and get their old ids back, so ids
    // that a client holds stay valid through the reload.
    EXPECT_EQ(std::vector<NodeId>(list.children().begin(), list.children().begin() + 3), items_before);
    EXPECT_GE(list.children()[3], first_unused);
    EXPECT_THAT(tree.get(list.children()[2])->states(), ElementsAre("enabled", "selected"));
    EXPECT_EQ(tree.get(list.children()[0])->depth(), list.depth() + 1);
    EXPECT_FALSE(state->window_closed);
    // The event's references and the replaced items' are all released.
    EXPECT_EQ(fake_bridge::live_references(), live + 1);
    // The list now mixes old ids with a fresh one, so the flag is worked out again from the ids
    // that are really there.
    expect_siblings_by_id_exact(tree);
  }
}

// A value change reloads the element itself; its children stay as they were.
TEST_F(TreeUpdaterTest, ValueChangeReloadsOnlyTheElement) {
  const ListWindow window = add_list_window();
  auto state = std::make_shared<TreeState>();
  NodeId list_id = 0;
  std::vector<NodeId> children_before;
  std::size_t live = 0;
  {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(window.root);
    list_id = id_of(*state->tree, window.list).value();
    children_before = state->tree->get(list_id)->children();
    live = fake_bridge::live_references();
  }
  fake_bridge::set_name(window.list, u"42 percent");
  // Changed in the model but expected to stay "item0" in the tree, which shows that the reload
  // stopped at the list itself.
  fake_bridge::set_name(window.items[0], u"not read again");
  ASSERT_TRUE(fake_bridge::fire_value_change(window.list, u"41", u"42").delivered);
  run_one_batch(delivered_events(), state);
  ExclusiveSnapshotLock lock(state->mutex);
  EXPECT_EQ(state->tree->get(list_id)->name(), "42 percent");
  EXPECT_EQ(state->tree->get(list_id)->children(), children_before);
  EXPECT_EQ(state->tree->get(children_before[0])->name(), "item0");
  EXPECT_EQ(fake_bridge::live_references(), live);
}

// Visible-data, selection, active-descendant, table-model and child changes
// of one element in one batch have one effect, applied once; a value change
// collapses with a state change.
TEST_F(TreeUpdaterTest, ChangesOfOneEffectCollapseAcrossKinds) {
  const ListWindow window = add_list_window();
  Tree tree = build_from(window.root);
  const NodeId list_id = id_of(tree, window.list).value();
  const NodeId first_unused = tree.next_id();
  const std::vector<NodeId> children_before = tree.get(list_id)->children();
  const std::size_t live = fake_bridge::live_references();
  auto ref = [](ElementId element) { return fake_bridge::reference_to(element); };
  std::vector<JabEvent> batch;
  const std::shared_ptr<Bridge>& bridge = runtime()->shared_bridge();
  const std::int32_t vm = fake_bridge::kDefaultVmId;
  // Three rounds of seven events: 15 aimed at the list and 6 at the header, which must shrink to
  // one change for each of the two.
  for (int round = 0; round < 3; ++round) {
    batch.emplace_back(bridge, vm, ref(window.list), ref(window.list), VisibleDataChange{});
    batch.emplace_back(bridge, vm, ref(window.list), ref(window.list), SelectionChange{});
    // This payload carries two references of its own besides the event's two, and the final count
    // checks that they are released as well.
    batch.emplace_back(bridge, vm, ref(window.list), ref(window.list),
                       ActiveDescendantChange{ref(window.items[0]), ref(window.items[1])});
    batch.emplace_back(bridge, vm, ref(window.list), ref(window.list), TableModelChange{"", ""});
    batch.emplace_back(bridge, vm, ref(window.list), ref(window.list), ChildChange{});
    batch.emplace_back(bridge, vm, ref(window.header), ref(window.header), ValueChange{"1", "2"});
    batch.push_back(state_event(window.header));
  }
  fake_bridge::clear_calls();
  EXPECT_EQ(apply_batch(tree, std::move(batch)), WindowFate::Open);
  // One reload of the list's children (three reads, each taking a fresh id that the item, still the
  // same, gives back for its old one); two reloads of information: the list's and the header's.
  EXPECT_EQ(tree.next_id(), first_unused + 3);
  // Without collapsing, 15 reloads of a list of three items would make 45 such calls.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 3u);
  EXPECT_EQ(tree.get(list_id)->children(), children_before);
  EXPECT_EQ(fake_bridge::live_references(), live);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
}

// Every kind counts towards the full-rebuild threshold.
TEST_F(TreeUpdaterTest, BurstsOfTheNewKindsRebuildFromTheRoot) {
  const ListWindow window = add_list_window();
  auto state = std::make_shared<TreeState>();
  {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(window.root);
  }
  // The lambda is called at once, so the lock is released when it returns and the value can still
  // be const.
  const std::int64_t header_object = [&] {
    ExclusiveSnapshotLock lock(state->mutex);
    return state->tree->get(id_of(*state->tree, window.header).value())->handle().object();
  }();
  std::vector<JabEvent> batch;
  // Just enough events to reach the limit. They concern three items and two effects, at most six
  // changes once collapsed, so a rebuild shows that events are counted before collapsing.
  for (std::size_t i = 0; i < kFullRebuildThreshold; ++i) {
    const ElementId source = window.items[i % 3];
    batch.emplace_back(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                       fake_bridge::reference_to(source),
                       i % 2 == 0 ? JabEvent::Payload(SelectionChange{}) : JabEvent::Payload(ValueChange{}));
  }
  run_one_batch(std::move(batch), state);
  ExclusiveSnapshotLock lock(state->mutex);
  ASSERT_TRUE(state->tree.has_value());
  // The header is not the source of an event here, so nothing short of a full rebuild replaces its
  // handle.
  EXPECT_FALSE(fake_bridge::is_live(header_object));  // every node but the root was fetched again
  EXPECT_EQ(state->tree->nodes().size(), 6u);
}

// The user's input changes nothing by itself: a burst of it neither rebuilds nor reloads a node, and
// its references all go back.
TEST_F(TreeUpdaterTest, InputEventsLeaveTheSnapshotAsItIs) {
  const ListWindow window = add_list_window();
  auto state = std::make_shared<TreeState>();
  {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(window.root);
  }
  const std::size_t live = fake_bridge::live_references();
  std::vector<JabEvent> batch;
  // Twice the limit, so the burst would cause a rebuild if input events were counted.
  for (std::size_t i = 0; i < 2 * kFullRebuildThreshold; ++i) {
    const ElementId source = window.items[i % 3];
    // Four payloads against three items: within 12 events each payload meets each item once.
    const JabEvent::Payload payloads[] = {FocusGained{}, MouseClicked{}, CaretChange{0, 1}, KeyPressed{0x0D, 0}};
    batch.emplace_back(runtime()->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(source),
                       fake_bridge::reference_to(source), payloads[i % std::size(payloads)]);
  }
  fake_bridge::clear_calls();
  run_one_batch(std::move(batch), state);
  // No information read and no child fetched rules out both a reload and a rebuild, even one that
  // would give the same tree again.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleContextInfo"), 0u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 0u);
  EXPECT_EQ(fake_bridge::live_references(), live);
  ExclusiveSnapshotLock lock(state->mutex);
  ASSERT_TRUE(state->tree.has_value());
  EXPECT_EQ(state->tree->nodes().size(), 6u);
}

// When the selected window counts as closed: a table of batches.
TEST_F(TreeUpdaterTest, ShutdownOrARootThatStopsShowingClosesTheWindow) {
  // A batch and what happens to the model before it is applied. `root_states` are those at the
  // time of the snapshot, against which a root that stops showing is judged.
  struct Case {
    const char* name;
    std::u16string root_states;
    std::function<std::vector<JabEvent>(const ListWindow&)> batch;
    std::function<void(const ListWindow&)> before;  // may be empty
    WindowFate fate;
  };
  auto hide_root = [](const ListWindow& w) {
    // Drops "showing" from both state texts, as an element that is really hidden would.
    fake_bridge::update_element(w.root, [](fake_bridge::Element& e) {
      e.states = u"enabled";
      e.states_en_US = u"ENABLED";
    });
  };
  const Case cases[] = {
      {"shutdown of its vm",
       u"enabled,showing",
       [](const ListWindow&) { return events(JabEvent(nullptr, fake_bridge::kDefaultVmId, 0, 0, JavaShutdown{})); },
       {},
       WindowFate::Closed},
      {"shutdown among other events",
       u"enabled,showing",
       [](const ListWindow& w) {
         // The shutdown stands between two ordinary events, so it must be noticed wherever it
         // comes in the batch.
         return events(name_event(w.header, "x"), JabEvent(nullptr, fake_bridge::kDefaultVmId, 0, 0, JavaShutdown{}),
                       TreeTest::child_event(w.list));
       },
       {},
       WindowFate::Closed},
      {"shutdown of another vm",
       u"enabled,showing",
       [](const ListWindow&) { return events(JabEvent(nullptr, fake_bridge::kDefaultVmId + 1, 0, 0, JavaShutdown{})); },
       {},
       WindowFate::Open},
      {"root no longer showing", u"enabled,showing", [](const ListWindow& w) { return events(state_event(w.root)); },
       hide_root, WindowFate::Closed},
      {"root still showing",
       u"enabled,showing",
       [](const ListWindow& w) { return events(state_event(w.root)); },
       {},
       WindowFate::Open},
      {"root never showing", u"enabled", [](const ListWindow& w) { return events(state_event(w.root)); }, hide_root,
       WindowFate::Open},
      {"another element stops showing", u"enabled,showing",
       [](const ListWindow& w) { return events(state_event(w.list)); },
       [](const ListWindow& w) {
         // The root is hidden in the model, but the event names the list. Only the list is read
         // again, so the window still counts as open.
         fake_bridge::update_element(w.root, [](fake_bridge::Element& e) { e.states_en_US = u"ENABLED"; });
       },
       WindowFate::Open},
      {"root unreadable", u"enabled", [](const ListWindow& w) { return events(state_event(w.root)); },
       [](const ListWindow&) { fake_bridge::fail_always("getAccessibleContextInfo"); }, WindowFate::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bridge::reset();
    const ListWindow window = add_list_window(c.root_states);
    Tree tree = build_from(window.root);
    const std::size_t live = fake_bridge::live_references();
    std::vector<JabEvent> batch = c.batch(window);
    // Runs after the snapshot and the events are made, so the tree still holds the earlier states.
    // Calling an empty std::function would throw, hence the test.
    if (c.before) c.before(window);
    EXPECT_EQ(apply_batch(tree, std::move(batch)), c.fate);
    // Confines the failing calls to the case that set them.
    fake_bridge::clear_failures();
    // Even for a closed window apply_batch just reports the fate: the tree keeps its nodes and
    // their references, and dropping them is left to the caller.
    EXPECT_EQ(fake_bridge::live_references(), live);
  }
}

// The updater drops the snapshot of a closed window, releasing every
// reference, marks the state closed and wakes the waiters.
TEST_F(TreeUpdaterTest, TheUpdaterDropsTheSnapshotOfAClosedWindow) {
  for (bool by_shutdown : {true, false}) {
    SCOPED_TRACE(by_shutdown ? "shutdown" : "closed window");
    fake_bridge::reset();
    const ListWindow window = add_list_window();
    // Registers the window under a handle, which close_window needs to find it.
    fake_bridge::add_window({.hwnd = 0x500, .title = u"Fruits", .root = window.root});
    auto state = std::make_shared<TreeState>();
    {
      ExclusiveSnapshotLock lock(state->mutex);
      state->tree = build_from(window.root);
    }
    if (by_shutdown) {
      ASSERT_TRUE(fake_bridge::fire_java_shutdown());
    } else {
      ASSERT_TRUE(fake_bridge::close_window(0x500).delivered);
    }
    run_one_batch(delivered_events(), state);
    ExclusiveSnapshotLock lock(state->mutex);
    // The flag is what lets a waiter tell a closed window from a state that has no snapshot yet,
    // since `tree` is empty in both.
    EXPECT_TRUE(state->window_closed);
    EXPECT_FALSE(state->tree.has_value());
    EXPECT_EQ(fake_bridge::live_references(), 0u);
  }
}

// RefreshTree's rebuild refuses a window whose root stopped showing, even
// when no event told.
TEST_F(TreeUpdaterTest, RebuildFromRootOfAClosedWindowFails) {
  const ListWindow window = add_list_window();
  std::optional<Tree> tree = build_from(window.root);
  // Only the en_US text changes and the localized one still lists "showing", so the check has to
  // read the en_US states.
  fake_bridge::update_element(window.root, [](fake_bridge::Element& e) { e.states_en_US = u"ENABLED"; });
  auto rebuilt = rebuild_from_root(tree);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().kind, RebuildFailure::Kind::WindowClosed);
  // As with the other failures the old tree is given up, so no reference remains.
  EXPECT_FALSE(tree.has_value());
  EXPECT_EQ(fake_bridge::live_references(), 0u);
}

// Besides the selected window's snapshot, the updater applies each batch to every followed snapshot
// (a WebDriver session's own), each event only where its source is; a followed snapshot whose
// owner let it go drops out.
TEST_F(TreeUpdaterTest, FollowedSnapshotsGetTheEventsOfTheirOwnWindows) {
  const ListWindow first = add_list_window();
  const ListWindow second = add_list_window();
  auto selected = std::make_shared<TreeState>();
  auto same_window = std::make_shared<TreeState>();
  auto other_window = std::make_shared<TreeState>();
  auto let_go = std::make_shared<TreeState>();
  // The list holds copies of the pointers, but only until the loop ends. After that `let_go` is
  // again the sole owner of its state, which the reset below relies on.
  for (const auto& [state, root] : {std::pair{selected, first.root}, std::pair{same_window, first.root},
                                    std::pair{other_window, second.root}, std::pair{let_go, second.root}}) {
    ExclusiveSnapshotLock lock(state->mutex);
    state->tree = build_from(root);
  }
  auto followed = std::make_shared<FollowedSnapshots>();
  followed->add(same_window);
  followed->add(other_window);
  followed->add(let_go);
  let_go.reset();
  // Two of three: adding a state does not keep it alive, so the one that was let go is left out,
  // and its tree went with it.
  EXPECT_EQ(followed->alive().size(), 2u);

  std::vector<JabEvent> batch;
  // One event for each window in a single batch. Each has to be applied where its source is found
  // and passed over in the other snapshots.
  batch.push_back(TreeTest::name_event(first.header, "first renamed"));
  batch.push_back(TreeTest::name_event(second.header, "second renamed"));
  {
    auto [sender, receiver] = make_channel<JabEvent>();
    for (JabEvent& event : batch) ASSERT_TRUE(sender.send(std::move(event)));
    // The thread gets the selected state and the followed ones together, and one batch serves them
    // all.
    std::thread updater = start_tree_updater(std::move(receiver), selected, followed);
    { auto closing = std::move(sender); }
    updater.join();
  }
  auto header_name = [](const std::shared_ptr<TreeState>& state) {
    SharedSnapshotLock lock(state->mutex);
    // The header is the root's first child, so it is reached without knowing its id.
    return state->tree->get(state->tree->get(0)->children().at(0))->name();
  };
  EXPECT_EQ(header_name(selected), "first renamed");
  EXPECT_EQ(header_name(same_window), "first renamed");
  EXPECT_EQ(header_name(other_window), "second renamed");
  for (const auto& state : {selected, same_window, other_window}) {
    ExclusiveSnapshotLock lock(state->mutex);
    // The states outlive this loop, so their trees are dropped by hand; otherwise three snapshots
    // of six references each would still be counted.
    state->tree.reset();
  }
  EXPECT_EQ(fake_bridge::live_references(), 0u);
}

}  // namespace
}  // namespace corvane::tree_test
