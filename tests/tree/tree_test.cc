/*
 * Builds snapshot trees from elements registered in a fake accessibility bridge and checks what
 * Tree and Node make of them. A test describes elements, calls build_from, then compares the dump,
 * the object and role indexes, the bridge's call counts or its live references. The bridge's
 * elements, failure rules and call log are shared state, so tests that run several cases in a loop
 * reset it before each case, and call counts are cleared just before the step being measured.
 * Texts and actions are fetched on first read, which is why many tests change the bridge between
 * two reads and count calls. Further tests cover nodes taken out and put back, concurrent readers,
 * and the paged storage behind the ids.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/tree/tree_test_support.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/util/text.h"

namespace corvane::tree_test {
namespace {

using ::testing::ElementsAre;

// Empty items still get their separators, so {"enabled", "focusable", ""} becomes "enabled
// focusable " with a trailing space. An empty list gives the empty string.
std::string join(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) joined += (i == 0 ? "" : " ") + items[i];
  return joined;
}

// Drains the lazy walk into a vector so that matchers can compare its order. The starting ids are
// part of the result, ahead of what lies below them.
std::vector<NodeId> collect(const Tree& tree, const std::vector<NodeId>& children) {
  std::vector<NodeId> ids;
  for (NodeId id : tree.descendants(children)) ids.push_back(id);
  return ids;
}

// A node's children get consecutive ids before the walk goes further down: a, b and c are 1 to 3,
// then a's children are 4 and 5. This is not level order in deeper trees, because the walk
// finishes below one sibling before it numbers the children of the next.
TEST_F(TreeTest, ChildrenAreNumberedBeforeTheNextSiblingsChildren) {
  ElementId root = add(u"frame", u"root");
  for (std::u16string parent_name : {u"a", u"b", u"c"}) {
    ElementId parent = add(u"panel", parent_name);
    fake_bridge::add_child(root, parent);
    add_children(parent, 2, parent_name);
  }
  Tree tree = build_from(root);
  EXPECT_EQ(dump(tree),
            "0 root frame parent=- depth=0 children=[1,2,3]\n"
            "1 a panel parent=0 depth=1 children=[4,5]\n"
            "2 b panel parent=0 depth=1 children=[6,7]\n"
            "3 c panel parent=0 depth=1 children=[8,9]\n"
            "4 a0 label parent=1 depth=2 children=[]\n"
            "5 a1 label parent=1 depth=2 children=[]\n"
            "6 b0 label parent=2 depth=2 children=[]\n"
            "7 b1 label parent=2 depth=2 children=[]\n"
            "8 c0 label parent=3 depth=2 children=[]\n"
            "9 c1 label parent=3 depth=2 children=[]\n");
  // The next id is one past the highest given out; the ten nodes hold 0 to 9.
  EXPECT_EQ(tree.next_id(), 10u);
  EXPECT_EQ(tree.vm_id(), fake_bridge::kDefaultVmId);
  EXPECT_EQ(tree.by_object().size(), 10u);
  // The index must agree with the nodes in both directions: the id found under an object leads to
  // a node whose handle has that same object.
  for (const auto& [object, id] : tree.by_object()) EXPECT_EQ(tree.get(id)->handle().object(), object);
  EXPECT_THAT(tree.by_role().at("frame"), ElementsAre(0));
  EXPECT_THAT(tree.by_role().at("panel"), ElementsAre(1, 2, 3));
  EXPECT_THAT(tree.by_role().at("label"), ElementsAre(4, 5, 6, 7, 8, 9));
  // One bridge reference is held per node: 1 root, 3 panels and 6 labels.
  EXPECT_EQ(fake_bridge::live_references(), 10u);
  EXPECT_THAT(collect(tree, tree.get(0)->children()), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
}

TEST_F(TreeTest, BuildingMakesNoTextOrActionCalls) {
  ElementId root = add(u"frame");
  add_children(root, 5, u"x");
  // Registering the elements is left out of the count, so the numbers below belong to the build
  // alone.
  fake_bridge::clear_calls();
  Tree tree = build_from(root);
  // One information call per node, root included, makes 6; one child call per child makes 5. Text
  // and actions must stay at 0 because they are fetched when first read, and fetching them here
  // would slow down every build.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleContextInfo"), 6u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 5u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 0u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleActions"), 0u);
}

TEST_F(TreeTest, NegativeOrZeroChildrenCountAsksForNoChildren) {
  for (int count : {-1, 0}) {
    fake_bridge::reset();
    ElementId root = add(u"frame", u"root");
    add_children(root, 3, u"hidden");
    // The three children really exist, and only the reported count is overridden. That shows the
    // build goes by the count and does not probe for children by itself.
    fake_bridge::update_element(root, [&](fake_bridge::Element& element) { element.children_count = count; });
    fake_bridge::clear_calls();
    Tree tree = build_from(root);
    EXPECT_EQ(dump(tree), "0 root frame parent=- depth=0 children=[]\n") << count;
    EXPECT_EQ(tree.next_id(), 1u);
    // The reported number is kept as it came: -1 stays -1 although the node has no children.
    EXPECT_EQ(tree.get(0)->children_count(), count);
    EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 0u);
  }
}

TEST_F(TreeTest, ChildrenCountBeyondTheRealChildrenGivesEmptyLeaves) {
  // The bridge answers 0 for the missing child; that reference is wrapped too.
  ElementId root = add(u"frame", u"root");
  add_children(root, 1, u"real");
  // One real child but a count of 3, so child indexes 1 and 2 have nothing behind them. They still
  // become nodes 2 and 3, with empty name and role, which keeps the length of the children list
  // equal to the reported count.
  fake_bridge::update_element(root, [](fake_bridge::Element& element) { element.children_count = 3; });
  Tree tree = build_from(root);
  EXPECT_EQ(dump(tree),
            "0 root frame parent=- depth=0 children=[1,2,3]\n"
            "1 real0 label parent=0 depth=1 children=[]\n"
            "2   parent=0 depth=1 children=[]\n"
            "3   parent=0 depth=1 children=[]\n");
  // Nodes 2 and 3 both have object 0, and the object index holds one id per object. The role index
  // holds a set per role, so both appear under the empty role.
  EXPECT_EQ(tree.by_object().at(0), 3u);  // the later registration wins
  EXPECT_THAT(tree.by_role().at(""), ElementsAre(2, 3));
}

// The list is what splitting and normalising yield; the text is that list joined with single
// spaces, empty items included.
struct StatesCase {
  std::u16string states;
  std::vector<std::string> expected;
  std::string expected_text;
};

TEST_F(TreeTest, StatesAreSplitAtEveryCommaAndNormalised) {
  // Splitting keeps empty pieces: no text at all gives one empty state, not an empty list, and
  // ",," gives three, whose joined text is two spaces. Normalising lower-cases and turns a blank
  // inside a state into an underscore, so "Multi Line" becomes "multi_line".
  const StatesCase cases[] = {
      {u"", {""}, ""},
      {u"enabled,focusable,", {"enabled", "focusable", ""}, "enabled focusable "},
      {u"Enabled,Multi Line", {"enabled", "multi_line"}, "enabled multi_line"},
      {u",,", {"", "", ""}, "  "},
      {u"single", {"single"}, "single"},
  };
  for (const StatesCase& c : cases) {
    // The previous iteration's tree is a local of the loop body, so it is gone before the bridge
    // is reset underneath it.
    fake_bridge::reset();
    Tree tree = build_from(add(u"frame", u"", c.states));
    const Node& root = *tree.get(0);
    EXPECT_EQ(root.states(), c.expected);
    EXPECT_EQ(root.states_text(), c.expected_text);
    EXPECT_EQ(root.states_en_us(), c.expected);  // en_US is the same text upper-cased
    EXPECT_EQ(root.states_en_us_text(), c.expected_text);
  }
}

// Nodes read on one thread share the list of a states text; a node whose
// states change gets a list of its own and leaves the others' as they were,
// however many other texts came between.
TEST_F(TreeTest, NodesOfTheSameStatesShareOneListAndAChangedNodeGetsItsOwn) {
  const ElementId first = add(u"label", u"a", u"enabled,Focusable");
  const ElementId second = add(u"label", u"b", u"enabled,Focusable");
  const ElementId other = add(u"label", u"c", u"enabled");
  std::unique_ptr<Node> a = Node::create(handle_to(first), 1, 1, 0);
  std::unique_ptr<Node> b = Node::create(handle_to(second), 1, 2, 0);
  std::unique_ptr<Node> c = Node::create(handle_to(other), 1, 3, 0);
  const std::vector<std::string> enabled_focusable{"enabled", "focusable"};
  // Addresses are compared, not contents: equal lists held in two places would fail here. The
  // nodes a and b share because their raw texts are the same.
  EXPECT_EQ(&a->states(), &b->states());
  EXPECT_EQ(&a->states_en_us(), &b->states_en_us());
  EXPECT_NE(&a->states(), &c->states());
  EXPECT_EQ(c->states(), std::vector<std::string>{"enabled"});

  // Both language variants are changed, since a node keeps a list for each and both must move away
  // from the shared ones.
  fake_bridge::update_element(second, [](fake_bridge::Element& element) {
    element.states = u"busy";
    element.states_en_US = u"BUSY";
  });
  ASSERT_TRUE(b->refresh_info());
  EXPECT_EQ(b->states(), std::vector<std::string>{"busy"});
  EXPECT_EQ(b->states_en_us(), std::vector<std::string>{"busy"});
  EXPECT_EQ(b->states_text(), "busy");
  // If the refresh had written into the shared list instead of giving b another one, a would now
  // read "busy" too.
  EXPECT_EQ(a->states(), enabled_focusable);
  EXPECT_EQ(a->states_text(), "enabled focusable");

  std::vector<std::unique_ptr<Node>> between;
  // Makes 40 distinct texts: "statea" to "statez" for 0 to 25, then "statea,second" to
  // "staten,second" for 26 to 39. The nodes stay alive in the vector, so their lists are in use
  // while the first text is read again.
  for (int i = 0; i < 40; ++i) {
    const std::u16string text =
        u"state" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + (i >= 26 ? u",second" : u"");
    between.push_back(Node::create(handle_to(add(u"label", u"", text)), 1, 10 + static_cast<NodeId>(i), 0));
    std::vector<std::string> expected{"state" + std::string(1, static_cast<char>('a' + i % 26))};
    if (i >= 26) expected.push_back("second");
    EXPECT_EQ(between.back()->states(), expected) << i;
  }
  // With b already changed and a dropped, no node here uses the first text any more. Reading it
  // again must give the right list whether that list was still kept or has to be made anew.
  a.reset();
  std::unique_ptr<Node> again = Node::create(handle_to(first), 1, 4, 0);
  EXPECT_EQ(again->states(), enabled_focusable);
  EXPECT_EQ(again->states_en_us(), enabled_focusable);
  EXPECT_EQ(b->states(), std::vector<std::string>{"busy"});
}

// The role and both state texts are shared as one set of facts: nodes that
// differ in any one of the three each read their own, however many
// combinations come in between (more than a thread keeps to share).
TEST_F(TreeTest, NodesDifferingInRoleOrEitherStatesTextReadTheirOwnFacts) {
  // The raw texts the bridge will report for an element, and what a node made from it must read.
  struct Combination {
    std::u16string role, states, states_en_us;
    std::string expected_role;
    std::vector<std::string> expected_states, expected_states_en_us;
  };
  // The second, third and fourth entries differ from the first in one field: role, en_US text and
  // states in turn. Sharing that compared fewer than three fields would hand one of them the facts
  // of the first. The last entry catches a comparison of the fields run together without a
  // boundary, as "label" + "enabled" and "labelenabled" + "" are the same units.
  std::vector<Combination> combinations = {
      {u"label", u"enabled,visible", u"ENABLED,VISIBLE", "label", {"enabled", "visible"}, {"enabled", "visible"}},
      {u"push button",
       u"enabled,visible",
       u"ENABLED,VISIBLE",
       "push_button",
       {"enabled", "visible"},
       {"enabled", "visible"}},
      {u"label",
       u"enabled,visible",
       u"Enabled,Visible,Armed",
       "label",
       {"enabled", "visible"},
       {"enabled", "visible", "armed"}},
      {u"label", u"enabled", u"ENABLED,VISIBLE", "label", {"enabled"}, {"enabled", "visible"}},
      // The same units moved from one field to the next.
      {u"labelenabled", u"", u"ENABLED,VISIBLE", "labelenabled", {""}, {"enabled", "visible"}},
  };
  // The two letters are the remainder and the quotient of i by 26, so the 150 roles are distinct:
  // 0 gives "raa", 27 gives "rbb" and 149 gives "rtf". With the five above that makes 155
  // combinations.
  for (int i = 0; i < 150; ++i) {
    const std::u16string digits = u"r" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    const std::string role =
        "r" + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + i / 26));
    combinations.push_back({digits, u"enabled", u"ENABLED", role, {"enabled"}, {"enabled"}});
  }
  std::vector<ElementId> elements;
  for (const Combination& c : combinations) {
    fake_bridge::Element element;
    element.role = c.role;
    element.role_en_US = c.role;
    element.states = c.states;
    element.states_en_US = c.states_en_us;
    elements.push_back(fake_bridge::add_element(std::move(element)));
  }
  std::vector<std::unique_ptr<Node>> nodes;
  for (int round = 0; round < 2; ++round) {  // the second round meets combinations seen before
    for (std::size_t i = 0; i < combinations.size(); ++i) {
      // Ids run on from 1 across both rounds, so no two of the 310 nodes have the same one.
      nodes.push_back(Node::create(handle_to(elements[i]), 1, 1 + nodes.size(), 0));
    }
  }
  // Nothing is checked until all nodes exist, so facts overwritten by a later node would show up
  // in an earlier one. The remainder maps both rounds to their combination: node 155 is
  // combination 0 met for the second time.
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const Combination& c = combinations[n % combinations.size()];
    EXPECT_EQ(nodes[n]->role(), c.expected_role) << n;
    EXPECT_EQ(nodes[n]->states(), c.expected_states) << n;
    EXPECT_EQ(nodes[n]->states_en_us(), c.expected_states_en_us) << n;
    EXPECT_EQ(nodes[n]->states_en_us_text(), join(c.expected_states_en_us)) << n;
  }
}

TEST_F(TreeTest, RolesAreNormalised) {
  // Each space becomes one underscore, so leading, trailing and doubled spaces are not trimmed or
  // merged, while a tab stays a tab. Lower-casing looks at context: a capital sigma at the end of
  // a word becomes the final form, elsewhere the ordinary one.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"Page Tab List", "page_tab_list"},
      {u"tool bar", "tool_bar"},
      {u"push button", "push_button"},
      {u"\u039f\u0394\u039f\u03a3 \u03a3\u039f\u03a6\u0399\u0391\u03a3",
       "\u03bf\u03b4\u03bf\u03c2_\u03c3\u03bf\u03c6\u03b9\u03b1\u03c2"},  // final sigma
      {u"  Two\tBlanks ", "__two\tblanks_"},
  };
  for (const auto& [role, expected] : cases) {
    fake_bridge::reset();
    Tree tree = build_from(add(role));
    EXPECT_EQ(tree.get(0)->role(), expected);
    // The index is keyed by the normalised role, so lookups must use that spelling and not the
    // bridge's.
    EXPECT_EQ(tree.by_role().count(expected), 1u);
  }
}

TEST_F(TreeTest, InformationFieldsAreCopied) {
  fake_bridge::Element element;
  element.name = u"Name \"quoted\"";
  element.description = u"Description";
  element.role = u"Check Box";
  // Differs from the role on purpose: the node's role must come from the other field.
  element.role_en_US = u"ignored";
  element.x = -5;
  element.y = 7;
  element.width = 100;
  element.height = 20;
  element.accessible_action = true;
  element.accessible_text = false;
  element.accessible_selection = true;
  element.index_in_parent = 42;
  Tree tree = build_from(fake_bridge::add_element(element));
  const Node& node = *tree.get(0);
  // Names and descriptions keep their case, blanks and quotes; the role below is normalised.
  EXPECT_EQ(node.name(), "Name \"quoted\"");
  EXPECT_EQ(node.description(), "Description");
  EXPECT_EQ(node.role(), "check_box");
  EXPECT_EQ(node.x(), -5);
  EXPECT_EQ(node.y(), 7);
  EXPECT_EQ(node.width(), 100);
  EXPECT_EQ(node.height(), 20);
  EXPECT_TRUE(node.accessible_action());
  EXPECT_FALSE(node.accessible_text());
  EXPECT_TRUE(node.accessible_selection());
  EXPECT_EQ(node.index_in_parent(), 42);
  EXPECT_EQ(node.depth(), 0);
  EXPECT_EQ(node.parent(), std::nullopt);
}

TEST_F(TreeTest, NamesAndDescriptionsThatFillTheirFieldAreCutWithAnEllipsis) {
  // The bridge's fields hold 1024 units; a text that fills one was longer.
  fake_bridge::Element element;
  // A name of 3000 units comes back as its first 1023 with an ellipsis added. The description of
  // exactly 1023 is the longest that still fits, so it stays whole and gets no ellipsis.
  element.name = std::u16string(3000, u'n');
  element.description = std::u16string(1023, u'd');
  Tree tree = build_from(fake_bridge::add_element(element));
  EXPECT_EQ(tree.get(0)->name(), std::string(1023, 'n') + "\u2026");
  EXPECT_EQ(tree.get(0)->description(), std::string(1023, 'd'));
}

TEST_F(TreeTest, NodeWhoseInformationCallFailsKeepsTheDefaults) {
  ElementId root = add(u"frame", u"root");
  add_children(root, 2, u"child");
  // Set after the elements are registered and before the build, so the root's own information call
  // is the one that fails. Its child count then stays at the default 0, and the two existing
  // children are not asked for.
  fake_bridge::fail_always("getAccessibleContextInfo");
  Tree tree = build_from(root);
  EXPECT_EQ(dump(tree), "0   parent=- depth=0 children=[]\n");
  const Node& node = *tree.get(0);
  // An empty list here means no states were ever read. A node that did read an empty states text
  // has one empty state instead.
  EXPECT_EQ(node.states(), std::vector<std::string>{});
  EXPECT_EQ(node.children_count(), 0);
  EXPECT_EQ(node.width(), 0);
  EXPECT_FALSE(node.accessible_action());
  // The node is still indexed, under its default empty role.
  EXPECT_THAT(tree.by_role().at(""), ElementsAre(0));
}

TEST_F(TreeTest, FailedRefreshKeepsFieldsButDropsCachedValues) {
  ElementId root = add(u"frame", u"old name", u"enabled");
  fake_bridge::set_text(root, u"old text");
  Tree tree = build_from(root);
  Node& node = *tree.get_mutable(0);
  fake_bridge::clear_calls();
  // The second read is answered from the kept value, which is why the count below is 1.
  EXPECT_EQ(node.text(), "old text");
  EXPECT_EQ(node.text(), "old text");
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 1u);

  fake_bridge::set_name(root, u"new name");
  fake_bridge::set_text(root, u"new text");
  fake_bridge::fail_always("getAccessibleContextInfo");
  // This refresh fails. The fields keep their last known values, but the fetched text is dropped
  // all the same, so the next read asks the bridge again and the count goes to 2.
  node.refresh_info();
  EXPECT_EQ(node.name(), "old name");
  EXPECT_EQ(node.role(), "frame");
  EXPECT_EQ(node.states(), std::vector<std::string>{"enabled"});
  EXPECT_EQ(node.text(), "new text");
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 2u);

  fake_bridge::clear_failures();
  fake_bridge::update_element(root, [](fake_bridge::Element& element) { element.states = u"busy,Armed"; });
  // A change in the bridge does not reach the node until it is refreshed, even though calls
  // succeed again.
  EXPECT_EQ(node.states_text(), "enabled");
  node.refresh_info();
  EXPECT_EQ(node.name(), "new name");
  EXPECT_EQ(node.states_text(), "busy armed");
  EXPECT_EQ(node.text(), "new text");
  // The text had not changed since the second fetch. The refresh drops it without comparing, which
  // costs a third one.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 3u);
}

TEST_F(TreeTest, ResetTextDropsOnlyTheText) {
  fake_bridge::Element element;
  element.role = u"text";
  element.text = u"before";
  element.actions = {u"Click"};
  ElementId id = fake_bridge::add_element(element);
  Tree tree = build_from(id);
  Node& node = *tree.get_mutable(0);
  EXPECT_EQ(node.text(), "before");
  EXPECT_EQ(node.actions(), std::vector<std::string>{"click"});
  fake_bridge::set_text(id, u"after");
  // The actions change in the bridge as well. Without that, a reset that also dropped them would
  // fetch the same list again and go unnoticed.
  fake_bridge::update_element(id, [](fake_bridge::Element& e) { e.actions = {u"Other"}; });
  // Only the text is fetched anew; the actions still come from the value kept before the change.
  node.reset_text();
  EXPECT_EQ(node.text(), "after");
  EXPECT_EQ(node.actions(), std::vector<std::string>{"click"});
}

TEST_F(TreeTest, ActionsAndTheirTextAreNormalisedAndJoined) {
  fake_bridge::Element element;
  element.role = u"combo box";
  element.actions = {u"Toggle Popup", u"click"};
  Tree tree = build_from(fake_bridge::add_element(element));
  const Node& node = *tree.get(0);
  // Actions are normalised like states and keep the order in which the bridge lists them.
  EXPECT_EQ(node.actions(), (std::vector<std::string>{"toggle_popup", "click"}));
  EXPECT_EQ(node.actions_text(), "toggle_popup click");
}

// A failed fetch is no value: it is not kept, so the next read fetches again and the real value
// comes as soon as the bridge answers, with no refresh. The failure tells the failed call and what
// the JVM's state was right after it.
struct FailedFetchCase {
  const char* name;
  // The bridge entry that is told to fail. The expected message may spell the call differently, as
  // with getAccessibleTextInfo and GetAccessibleTextInfo.
  const char* failing_entry;
  std::optional<std::int32_t> vm_state;  // what the bridge's record says while the call fails
  const char* error;
  VmAnswer answer;
};

TEST_F(TreeTest, AFailedFetchIsNotKeptAndTheNextReadFetchesAgain) {
  // Text is read in chunks of 4096 units: for 10000 units the ranges are 0 to 4095, 4096 to 8191
  // and 8192 to 9999. The second case refuses the middle one, so its message names the range, and
  // the first chunk must not be passed off as the whole text. No recorded JVM state and a recorded
  // answering one both lead to Answering.
  const FailedFetchCase cases[] = {
      {"text info refused, JVM answers", "getAccessibleTextInfo", std::nullopt, "JAB call GetAccessibleTextInfo failed",
       VmAnswer::Answering},
      {"second chunk refused", "getAccessibleTextRange", jabapi::kCorvaneVmAnswering,
       "JAB call GetAccessibleTextRange failed (start=4096 end=8191 of 10000 units)", VmAnswer::Answering},
      {"actions refused", "getAccessibleActions", jabapi::kCorvaneVmAnswering, "JAB call getAccessibleActions failed",
       VmAnswer::Answering},
      {"text of a JVM that does not answer", "getAccessibleTextInfo", jabapi::kCorvaneVmNotAnswering,
       "JAB call GetAccessibleTextInfo failed", VmAnswer::NotAnswering},
      {"actions of a JVM that has ended", "getAccessibleActions", jabapi::kCorvaneVmGone,
       "JAB call getAccessibleActions failed", VmAnswer::Gone},
  };
  for (const FailedFetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bridge::reset();
    fake_bridge::Element element;
    // Needed for the text cases: for an element without accessible text, a refused text info call
    // means the empty text and is not a failure.
    element.accessible_text = true;
    element.text = std::u16string(10000, u'x');
    element.actions = {u"Click", u"Toggle Expand"};
    Tree tree = build_from(fake_bridge::add_element(element));
    const Node& node = *tree.get(0);
    const bool text = std::string_view(c.failing_entry) != "getAccessibleActions";
    // A rule for one call is set again before each read, so that every read meets it.
    auto arm = [&] {
      if (std::string_view(c.failing_entry) == "getAccessibleTextRange") {
        // The first chunk succeeds and the second is refused, so the fetch fails with part of the
        // text already read.
        ASSERT_TRUE(fake_bridge::fail_nth_call(c.failing_entry, 2));
      } else {
        ASSERT_TRUE(fake_bridge::fail_always(c.failing_entry));
      }
    };
    fake_bridge::set_vm_state(c.vm_state);
    fake_bridge::clear_calls();
    // A pass fetches twice for text (try_text, text) and three times for actions (try_actions,
    // actions, actions_text). Two passes make the 4 or 6 calls expected below, provided no failure
    // was kept.
    for (int read = 0; read < 2; ++read) {
      SCOPED_TRACE("read " + std::to_string(read));
      arm();
      // The failure is copied out because the fetched result ends with its if statement, while the
      // checks after the branches need it.
      std::optional<BridgeFailure> failure;
      if (text) {
        if (auto fetched = node.try_text(); !fetched) failure = fetched.error();
      } else {
        if (auto fetched = node.try_actions(); !fetched) failure = fetched.error();
      }
      ASSERT_TRUE(failure.has_value()) << "a failed fetch was kept as the value";
      EXPECT_EQ(display(failure->error), c.error);
      EXPECT_EQ(failure->answer, c.answer);
      arm();
      if (text) {
        // The plain accessors report no failure: they return an empty value, which by itself looks
        // the same as an element that has no text or no actions. Callers that must tell the two
        // apart use the try_ forms.
        EXPECT_EQ(node.text(), "");
      } else {
        EXPECT_EQ(node.actions(), std::vector<std::string>{});
        // Reading the joined text fetches the actions itself when none are kept, so the rule has
        // to be set once more.
        arm();
        EXPECT_EQ(node.actions_text(), "");
      }
    }
    // Every read asked the bridge again: none was answered from a kept failure.
    EXPECT_EQ(fake_bridge::call_count(text ? "getAccessibleTextInfo" : "getAccessibleActions"), text ? 4u : 6u);

    // The node is not refreshed here. Removing the cause is enough for the next read to get the
    // real values.
    fake_bridge::clear_failures();
    fake_bridge::set_vm_state(std::nullopt);
    fake_bridge::clear_calls();
    EXPECT_EQ(node.text(), std::string(10000, 'x'));
    EXPECT_EQ(node.actions(), (std::vector<std::string>{"click", "toggle_expand"}));
    EXPECT_EQ(node.actions_text(), "click toggle_expand");
    // Now the values are kept.
    EXPECT_EQ(node.try_text()->get().size(), 10000u);
    EXPECT_EQ(node.try_actions()->get().size(), 2u);
    // Several reads of the text and of the actions since the counts were cleared, yet one fetch of
    // each; the joined text reuses the actions already kept.
    EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 1u);
    EXPECT_EQ(fake_bridge::call_count("getAccessibleActions"), 1u);
    EXPECT_EQ(fake_bridge::call_count("getVersionInfo"), 0u);
  }
}

// Java gives no text for an element without accessible text, and the bridge refuses to describe
// it: that is the element's answer, the empty text, kept like any value, and no failure.
TEST_F(TreeTest, AnElementWithoutAccessibleTextHasTheEmptyText) {
  fake_bridge::Element element;
  element.role = u"label";
  element.accessible_text = false;
  Tree tree = build_from(fake_bridge::add_element(element));
  const Node& node = *tree.get(0);
  // The refusal is the same one that counts as a failure when the element has accessible text.
  ASSERT_TRUE(fake_bridge::fail_always("getAccessibleTextInfo"));
  fake_bridge::clear_calls();
  ASSERT_TRUE(node.try_text().has_value());
  EXPECT_EQ(node.try_text()->get(), "");
  EXPECT_EQ(node.text(), "");
  // Three reads and one call: the empty text was kept after the first.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 1u);
  EXPECT_EQ(fake_bridge::call_count("getVersionInfo"), 0u);
}

// Failures under concurrency: every reader of a failing fetch gets the failure (no reader is left
// waiting, none gets a value that was never fetched), nothing is kept, and the first fetch that
// succeeds is the one value every reader then sees, fetched once per node.
TEST_F(TreeTest, ConcurrentReadersOfAFailingFetchAllFailAndThenShareOneValue) {
  ElementId root = add(u"frame");
  std::vector<ElementId> children = add_children(root, 8, u"c");
  for (ElementId child : children) {
    fake_bridge::update_element(child, [](fake_bridge::Element& element) {
      element.accessible_text = true;
      element.text = std::u16string(10000, u'y');
      element.actions = {u"Press"};
    });
  }
  Tree tree = build_from(root);
  // Eight threads read eight nodes. The children have ids 1 to 8, since the root is 0, so a run of
  // read_all makes 64 checks.
  constexpr int kThreads = 8;
  // Runs the check on all eight children in every thread. The latch holds the threads until the
  // last one has started, which makes them meet at the same unfetched values. All are joined
  // before it returns, so the caller can read counters and collected results without locking.
  auto read_all = [&](auto check) {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop variable moves on while the thread
      // runs.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (NodeId id = 1; id <= 8; ++id) check(t, *tree.get(id));
      });
    }
    for (std::thread& thread : threads) thread.join();
  };

  fake_bridge::fail_always("getAccessibleTextInfo");
  fake_bridge::fail_always("getAccessibleActions");
  fake_bridge::clear_calls();
  std::atomic<int> failures{0};
  read_all([&](int, const Node& node) {
    auto text = node.try_text();
    auto actions_text = node.text();
    auto actions = node.try_actions();
    // A thread and node pair counts once, and only if both try_ forms fail and both plain reads
    // are empty. The local actions_text holds the result of node.text().
    if (!text && !actions && actions_text.empty() && node.actions_text().empty()) failures.fetch_add(1);
  });
  EXPECT_EQ(failures.load(), kThreads * 8);
  // A lower bound only: a failure is not kept, so how many fetches happen depends on how the
  // threads overlap. At least one per node is certain.
  EXPECT_GE(fake_bridge::call_count("getAccessibleTextInfo"), 8u);
  EXPECT_GE(fake_bridge::call_count("getAccessibleActions"), 8u);

  fake_bridge::clear_failures();
  fake_bridge::clear_calls();
  // One list of addresses per thread, sized before the threads start. Each thread appends to its
  // own list and touches no other, so no lock is needed.
  std::vector<std::vector<const void*>> seen(kThreads);
  read_all([&](int t, const Node& node) {
    seen[t].push_back(&node.text());
    seen[t].push_back(&node.actions_text());
    EXPECT_EQ(node.text().size(), 10000u);
    EXPECT_EQ(node.actions_text(), "press");
  });
  // Equal addresses show that all threads got the same stored object, not merely equal copies.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Exact this time: one fetch per node, however many threads asked for it at once.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 8u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleActions"), 8u);
}

// A computation that throws leaves no reader waiting for a value that will never come: the
// exception reaches its caller and the next reader computes again, also from another thread.
TEST_F(TreeTest, ALazyValueWhoseComputationThrowsIsComputedAgain) {
  fake_bridge::Element element;
  element.text = u"text";
  Tree tree = build_from(fake_bridge::add_element(element));
  const Node& node = *tree.get(0);
  // The rule covers one call, so the read after the exception can succeed without clearing
  // anything.
  ASSERT_TRUE(fake_bridge::throw_on_next_call("getAccessibleTextInfo"));
  EXPECT_THROW(node.text(), std::runtime_error);
  // Read on its own thread, so that a reader left waiting fails the test instead of hanging it.
  std::promise<std::string> read;
  std::future<std::string> result = read.get_future();
  // A future taken from a promise does not block when destroyed, unlike one from std::async, so a
  // timeout can really end the test. The lambda is mutable because setting the value changes the
  // promise it has moved in.
  std::thread([&node, read = std::move(read)]() mutable { read.set_value(node.text()); }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "a reader waits for the value whose computation threw";
  EXPECT_EQ(result.get(), "text");
}

TEST_F(TreeTest, LazyValuesAreComputedOnceUnderConcurrency) {
  ElementId root = add(u"frame");
  std::vector<ElementId> children = add_children(root, 8, u"c");
  for (ElementId child : children) {
    fake_bridge::update_element(child, [](fake_bridge::Element& element) {
      element.text = std::u16string(10000, u'x');  // three range calls: the computation takes a while
      element.actions = {u"Press", u"Toggle Expand"};
    });
  }
  Tree tree = build_from(root);
  fake_bridge::clear_calls();
  constexpr int kThreads = 8;
  std::vector<std::vector<const void*>> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (NodeId id = 1; id <= 8; ++id) {
        const Node& node = *tree.get(id);
        // Each thread collects five addresses per node, 40 in all, in the same order, so the lists
        // can be compared as a whole afterwards.
        seen[t].push_back(&node.text());
        seen[t].push_back(&node.actions());
        seen[t].push_back(&node.actions_text());
        seen[t].push_back(&node.states_text());
        seen[t].push_back(&node.states_en_us_text());
        EXPECT_EQ(node.text().size(), 10000u);
        EXPECT_EQ(node.actions_text(), "press toggle_expand");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 8u);
  // Three chunks of up to 4096 units for each of the 8 texts of 10000 units.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextRange"), 24u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleActions"), 8u);
}

TEST_F(TreeTest, DescendantsListEachLevelBeforeDescendingAndSkipMissingNodes) {
  ElementId root = add(u"frame", u"root");
  ElementId a = add(u"panel", u"a");
  ElementId b = add(u"panel", u"b");
  fake_bridge::add_child(root, a);
  fake_bridge::add_child(root, b);
  std::vector<ElementId> a_children = add_children(a, 2, u"a");
  add_children(a_children[0], 2, u"a0-");
  add_children(b, 1, u"b");
  Tree tree = build_from(root);
  // 1 a, 2 b, 3 a0, 4 a1, 5 a0-0, 6 a0-1, 7 b0
  EXPECT_THAT(collect(tree, tree.get(0)->children()), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  // The order of the starting ids is respected: 2 and 1 are listed first, then what lies below 2,
  // then what lies below 1.
  EXPECT_THAT(collect(tree, std::vector<NodeId>{2, 1}), ElementsAre(2, 1, 7, 3, 4, 5, 6));
  EXPECT_THAT(collect(tree, std::vector<NodeId>{}), ElementsAre());

  std::unique_ptr<Node> taken = tree.take(3);
  ASSERT_NE(taken, nullptr);
  // Id 3 is still named in its parent's children and is therefore listed, but with the node out
  // its children 5 and 6 cannot be reached.
  EXPECT_THAT(collect(tree, tree.get(0)->children()), ElementsAre(1, 2, 3, 4, 7));
  // An id with no node behind it is passed through as given, so users of the walk must expect a
  // lookup to return null.
  EXPECT_THAT(collect(tree, std::vector<NodeId>{99, 2}), ElementsAre(99, 2, 7));
  tree.put(std::move(taken));
  EXPECT_THAT(collect(tree, std::vector<NodeId>{1}), ElementsAre(1, 3, 4, 5, 6));
}

TEST_F(TreeTest, TakePutAndUnindexLeaveTheOtherPartsAlone) {
  ElementId root = add(u"frame", u"root");
  add_children(root, 3, u"c");
  Tree tree = build_from(root);
  // Taking an id that is not there yields null and changes nothing.
  EXPECT_EQ(tree.take(42), nullptr);
  std::unique_ptr<Node> taken = tree.take(2);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(tree.get(2), nullptr);
  EXPECT_EQ(tree.by_object().at(taken->handle().object()), 2u);  // take leaves the indexes
  EXPECT_TRUE(tree.by_role().at("label").contains(2));
  // Unindexing works from the node itself, which is out of the tree here. Until it is called, the
  // indexes still point to an id whose lookup gives null.
  tree.unindex(*taken);
  EXPECT_EQ(tree.by_object().count(taken->handle().object()), 0u);
  EXPECT_THAT(tree.by_role().at("label"), ElementsAre(1, 3));
  // Saved first, because the node is moved away in the next step.
  const std::int64_t object = taken->handle().object();
  tree.put(std::move(taken));
  EXPECT_EQ(tree.get(2)->name(), "c1");
  EXPECT_EQ(tree.by_object().count(object), 0u);  // put leaves the indexes

  // Putting a node under an occupied id drops the node stored there.
  const std::size_t live = fake_bridge::live_references();
  // The replacement is a second handle to c0's element, made under id 3, so for a moment there is
  // one reference more than before. Putting it drops the old node 3, c2, and the count is back
  // where it was, while id 3 now reads "c0".
  std::unique_ptr<Node> first = tree.take(1);
  std::unique_ptr<Node> replacement =
      Node::create(handle_to(fake_bridge::element_of(first->handle().object()).value()), 1, 3, NodeId{0});
  tree.put(std::move(first));
  tree.put(std::move(replacement));
  EXPECT_EQ(fake_bridge::live_references(), live);
  EXPECT_EQ(tree.get(3)->name(), "c0");

  // Role sets stay even when they become empty.
  for (NodeId id : {1, 2, 3}) {
    // Node 2 lost its index entries above and putting it back did not restore them, so the loop
    // also unindexes a node that is in neither index.
    std::unique_ptr<Node> node = tree.take(id);
    tree.unindex(*node);
  }
  // Asserted rather than expected, since at() throws for a missing key.
  ASSERT_EQ(tree.by_role().count("label"), 1u);
  EXPECT_TRUE(tree.by_role().at("label").empty());
}

// Sibling walks go by id where a node's reported index in parent is its
// position. The bridge may report other indexes, and a reload may change one.
TEST_F(TreeTest, SiblingsByIdFollowTheReportedIndexInParent) {
  ElementId root = add(u"frame", u"root");
  std::vector<ElementId> children = add_children(root, 6, u"c");
  const std::pair<int, std::int32_t> reported[] = {{1, -1}, {2, 9}, {4, 3}};  // child, index it reports
  for (const auto& [child, index] : reported) {
    fake_bridge::update_element(children[static_cast<std::size_t>(child)],
                                [index](fake_bridge::Element& element) { element.index_in_parent = index; });
  }
  add_children(children[3], 4, u"d");
  Tree tree = build_from(root);
  expect_siblings_by_id_exact(tree);
  std::vector<bool> by_id;
  for (NodeId id : tree.get(0)->children()) by_id.push_back(tree.slot_at(id)->siblings_by_id);
  // True where the reported index equals the position: children 0, 3 and 5 report their own.
  // Children 1, 2 and 4 report -1, 9 and 3.
  EXPECT_THAT(by_id, ElementsAre(true, false, false, true, false, true));
  EXPECT_FALSE(tree.slot_at(0)->siblings_by_id);  // the root has no parent

  // A reload takes the new index, stored or taken out and put back.
  const NodeId second = tree.get(0)->children()[1];
  fake_bridge::update_element(children[1], [](fake_bridge::Element& element) { element.index_in_parent = 1; });
  // The refresh goes through the tree because the flag lives in the tree's slot. The new index 1
  // is this child's position, so the flag turns on.
  tree.refresh_node(*tree.get_mutable(second));
  EXPECT_TRUE(tree.slot_at(second)->siblings_by_id);
  const NodeId fourth = tree.get(0)->children()[3];
  std::unique_ptr<Node> taken = tree.take(fourth);
  // Index 0 does not match position 3. The node is out while it is refreshed, so the flag can be
  // settled only when it is put back.
  fake_bridge::update_element(children[3], [](fake_bridge::Element& element) { element.index_in_parent = 0; });
  tree.refresh_node(*taken);
  tree.put(std::move(taken));
  expect_siblings_by_id_exact(tree);
  EXPECT_FALSE(tree.slot_at(fourth)->siblings_by_id);

  // Put back while its parent is out: no parent to go by.
  std::unique_ptr<Node> parent = tree.take(fourth);
  const NodeId grandchild = parent->children()[0];
  // Taking and putting makes the tree work the flag out again, this time with no parent stored to
  // compare the position with.
  tree.put(tree.take(grandchild));
  EXPECT_FALSE(tree.slot_at(grandchild)->siblings_by_id);
  tree.put(std::move(parent));
  // Repeated once the parent is back, so that the flag is worked out from the parent's children
  // before the whole tree is checked.
  tree.put(tree.take(grandchild));
  expect_siblings_by_id_exact(tree);
}

// A long-lived snapshot whose subtrees are replaced again and again must not
// keep memory for every id it ever handed out: pages of slots go with their
// last node, and come back when a node is put there again.
TEST_F(TreeTest, PagesOfSlotsGoWithTheirLastNode) {
  ElementId root = add(u"frame", u"root");
  // With the root that makes ids 0 to 2500, which must reach into a third page and not beyond it.
  // A different page size would need a different number of children here.
  add_children(root, 2500, u"c");
  Tree tree = build_from(root);
  const NodeId page = Tree::kPageSize;
  EXPECT_EQ(tree.page_starts(), (std::vector<NodeId>{0, page, 2 * page}));
  std::vector<std::unique_ptr<Node>> taken;
  // The taken nodes stay alive in the vector, so the page goes because its slots are empty and not
  // because the nodes were destroyed.
  for (NodeId id = page; id < 2 * page; ++id) taken.push_back(tree.take(id));
  EXPECT_EQ(tree.page_starts(), (std::vector<NodeId>{0, 2 * page}));
  // Ids inside a dropped page can still be asked for; they answer as having no node and no parent.
  EXPECT_EQ(tree.get(page + 5), nullptr);
  EXPECT_EQ(tree.stored_parent(page + 5), Tree::kNoNode);
  EXPECT_EQ(tree.stored_parent(2 * page), 0u);
  EXPECT_EQ(tree.nodes().size(), 2501u - page);
  std::size_t seen = 0;
  // Iteration has to step over the missing page in the middle and go on with the one after it.
  for (const auto& [id, node] : tree.nodes()) {
    EXPECT_TRUE(id < page || id >= 2 * page) << id;
    EXPECT_EQ(node->id(), id);
    ++seen;
  }
  EXPECT_EQ(seen, 2501u - page);

  // The sixth node taken has id page + 5. A single node is enough to bring its page back, and its
  // slot gets the parent and the role code again.
  tree.put(std::move(taken[5]));
  EXPECT_EQ(tree.page_starts(), (std::vector<NodeId>{0, page, 2 * page}));
  ASSERT_NE(tree.get(page + 5), nullptr);
  EXPECT_EQ(tree.stored_parent(page + 5), 0u);
  EXPECT_EQ(tree.role_code_at(page + 5), tree.role_code("label"));
  EXPECT_EQ(tree.nodes().size(), 2502u - page);
}

TEST_F(TreeTest, IntoRootKeepsOnlyTheRootHandle) {
  ElementId root = add(u"frame", u"root");
  add_children(root, 4, u"c");
  Tree tree = build_from(root);
  // Read before the tree is moved from.
  const std::int64_t root_object = tree.get(0)->handle().object();
  std::optional<JabObject> handle = Tree::into_root(std::move(tree));
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->object(), root_object);
  EXPECT_EQ(handle->vm_id(), fake_bridge::kDefaultVmId);
  // The build held five references. The four children's are released, and the root's lives on in
  // the returned handle.
  EXPECT_EQ(fake_bridge::live_references(), 1u);
  EXPECT_TRUE(fake_bridge::is_live(root_object));
}

TEST_F(TreeTest, IntoRootWithoutNodeZeroReleasesEverything) {
  ElementId root = add(u"frame", u"root");
  add_children(root, 4, u"c");
  Tree tree = build_from(root);
  // Destroying the taken root releases its reference, which leaves the four children's.
  tree.take(0).reset();
  EXPECT_EQ(fake_bridge::live_references(), 4u);
  // Without a node 0 there is no handle to return, but the tree is consumed all the same and the
  // remaining references go with it.
  EXPECT_EQ(Tree::into_root(std::move(tree)), std::nullopt);
  EXPECT_EQ(fake_bridge::live_references(), 0u);
}

TEST_F(TreeTest, DeepTreesBuildAndDropWithoutRecursion) {
  constexpr int kDepth = 10000;
  ElementId root = add(u"frame", u"level0");
  ElementId parent = root;
  // A chain with one child per level, so a node's id equals its depth and the tree has 10001
  // nodes. Recursion in building, walking or dropping would need a stack frame for each level.
  for (int level = 1; level <= kDepth; ++level) {
    ElementId child = add(u"panel", u"deep");
    fake_bridge::add_child(parent, child);
    parent = child;
  }
  // The log stays off until the inner block has ended, so it covers the dropping of the tree as
  // well as the build.
  fake_bridge::set_call_log_enabled(false);
  {
    Tree tree = build_from(root);
    EXPECT_EQ(tree.nodes().size(), static_cast<std::size_t>(kDepth) + 1);
    const Node* deepest = tree.get(kDepth);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->depth(), kDepth);
    EXPECT_EQ(deepest->parent(), NodeId{kDepth - 1});
    std::size_t count = 0;
    NodeId expected = 1;
    for (NodeId id : tree.descendants(tree.get(0)->children())) {
      EXPECT_EQ(id, expected++);
      ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kDepth));
  }
  fake_bridge::set_call_log_enabled(true);
}

TEST_F(TreeTest, WideFanOutKeepsChildIndexOrder) {
  ElementId root = add(u"frame");
  add_children(root, 300, u"c");
  Tree tree = build_from(root);
  const std::vector<NodeId>& children = tree.get(0)->children();
  ASSERT_EQ(children.size(), 300u);
  // Child i has id i + 1: the last one, index 299, is node 300 and is named "c299".
  for (NodeId i = 0; i < 300; ++i) {
    EXPECT_EQ(children[i], i + 1);
    EXPECT_EQ(tree.get(i + 1)->name(), "c" + std::to_string(i));
    EXPECT_EQ(tree.get(i + 1)->index_in_parent(), static_cast<std::int32_t>(i));
  }
}

}  // namespace
}  // namespace corvane::tree_test

namespace corvane::tree_test {
namespace {

// A stored node writes its own texts into its page whenever they change,
// and a node taken out no longer does; a node dropped in place of another
// leaves the newcomer's texts.
TEST_F(TreeTest, StoredNodesKeepTheirPageTextsCurrent) {
  ElementId root = add(u"frame", u"Root", u"enabled");
  std::vector<ElementId> children = add_children(root, 3, u"c");
  Tree tree = build_from(root);
  // The high bits of an id choose the page and the low bits the slot in it, so id 2 is slot 2 of
  // page 0. The text is copied into a string, so a result does not depend on later changes to the
  // page.
  auto page_name = [&](NodeId id) {
    return std::string(tree.page(id >> Tree::kPageBits)->texts.text(ScanText::Name, id & (Tree::kPageSize - 1)));
  };
  auto page_states = [&](NodeId id) {
    return std::string(tree.page(id >> Tree::kPageBits)->texts.text(ScanText::States, id & (Tree::kPageSize - 1)));
  };
  EXPECT_EQ(page_name(0), "Root");
  EXPECT_EQ(page_name(2), tree.get(2)->name());
  EXPECT_EQ(page_states(0), "enabled");

  tree.get_mutable(2)->set_name("Renamed");
  tree.get_mutable(2)->set_description("About");
  EXPECT_EQ(page_name(2), "Renamed");
  // The page also has a lower-cased form of the text, which must follow the change too.
  EXPECT_EQ(tree.page(0)->texts.folded(ScanText::Description, 2), "about");

  fake_bridge::update_element(root, [](fake_bridge::Element& e) {
    e.name = u"Reloaded";
    e.states = u"busy,Armed";
  });
  // Refreshing the node directly is enough: it writes its new name and states into the page
  // itself.
  tree.get_mutable(0)->refresh_info();
  EXPECT_EQ(page_name(0), "Reloaded");
  EXPECT_EQ(page_states(0), "busy armed");

  std::unique_ptr<Node> out = tree.take(3);
  ASSERT_NE(out, nullptr);
  // Taking a node blanks its texts in the page, so nothing that reads the page can find a node
  // that is no longer stored.
  EXPECT_EQ(page_name(3), "");
  out->set_name("while out");  // must not write into the page
  EXPECT_EQ(page_name(3), "");
  tree.put(std::move(out));
  // Putting the node back writes its present texts, including what changed while it was out.
  EXPECT_EQ(page_name(3), "while out");
  // The neighbour's slot is as it was after all the writes around it.
  EXPECT_EQ(page_name(1), tree.get(1)->name());
}

}  // namespace
}  // namespace corvane::tree_test
