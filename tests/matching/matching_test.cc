// The matching engine over a small snapshot built through the real loader
// from the fake bridge. Every element carries its key as its description, so
// results compare as sorted key lists.
//
//   R frame "Main"
//   +- P1 panel "p1"            B1 push button "OK"   (x 10, width 200, action, states)
//   |                           B2 push button "Ok"   (localized states differ from en_US)
//   |                           L1 label "a  b"       T1 text "a\tb" (text "hello world")
//   |                           L2 label "ab"         (index_in_parent reported as 1)
//   +- P2 panel "p2"
//   |  +- TB tool bar "tb1"     B3 push button ""
//   |     +- P3 panel "p3"
//   |        +- TB2 tool bar "ΟΔΟΣ"
//   |           +- B4 push button "deep"
//   +- L3 label ""              (states "focused", en_US "enabled")
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/matching/fake_snapshot_test.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/snapshot/tree_updater.h"
#include "wrapper/util/text.h"
#include "wrapper/util/utf16.h"

namespace corvane::selector {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

Element element(std::u16string role, std::u16string name, std::u16string key) {
  Element e;
  e.role = std::move(role);
  e.role_en_US = e.role;
  e.name = std::move(name);
  e.description = std::move(key);
  e.states = u"enabled";
  e.states_en_US = u"enabled";
  return e;
}

class MatchingTest : public test_support::FakeSnapshotTest {
 protected:
  void SetUp() override {
    FakeSnapshotTest::SetUp();
    live_before_ = fake_bridge::live_references();
    auto add = [](ElementId parent, Element e) {
      ElementId id = fake_bridge::add_element(std::move(e));
      fake_bridge::add_child(parent, id);
      return id;
    };
    ElementId root = fake_bridge::add_element(element(u"frame", u"Main", u"R"));
    ElementId p1 = add(root, element(u"panel", u"p1", u"P1"));
    Element b1 = element(u"push button", u"OK", u"B1");
    b1.x = 10;
    b1.width = 200;
    b1.accessible_action = true;
    b1.actions = {u"Click", u"Toggle Popup"};
    b1.states = u"enabled,focused";
    b1.states_en_US = u"enabled,focused";
    add(p1, b1);
    Element b2 = element(u"push button", u"Ok", u"B2");
    b2.states = u"aktiviert,fokussiert";
    b2.states_en_US = u"enabled,focused";
    add(p1, b2);
    add(p1, element(u"label", u"a  b", u"L1"));
    Element t1 = element(u"text", u"a\tb", u"T1");
    t1.text = u"hello world";
    t1.accessible_text = true;
    add(p1, t1);
    Element l2 = element(u"label", u"ab", u"L2");
    l2.index_in_parent = 1;
    add(p1, l2);
    ElementId p2 = add(root, element(u"panel", u"p2", u"P2"));
    ElementId tb = add(p2, element(u"tool bar", u"tb1", u"TB"));
    add(tb, element(u"push button", u"", u"B3"));
    ElementId p3 = add(tb, element(u"panel", u"p3", u"P3"));
    ElementId tb2 = add(p3, element(u"tool bar", u"\u039F\u0394\u039F\u03A3", u"TB2"));
    add(tb2, element(u"push button", u"deep", u"B4"));
    Element l3 = element(u"label", u"", u"L3");
    l3.states = u"focused";
    add(root, l3);

    tree_.emplace(snapshot_of(root));
    ASSERT_EQ(tree_->nodes().size(), 14u);
    fake_bridge::clear_calls();
  }

  void TearDown() override {
    tree_.reset();
    EXPECT_EQ(fake_bridge::live_references(), live_before_);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }

  Selector parse(const std::string& text) {
    auto parsed = parse_selector(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().message);
    if (!parsed) return Selector();
    return std::move(*parsed);
  }

  static std::vector<std::string> keys(const std::vector<const Node*>& nodes) {
    std::vector<std::string> result;
    for (const Node* node : nodes) result.push_back(node->description());
    std::sort(result.begin(), result.end());
    return result;
  }

  NodeId id_of(const std::string& key) const {
    for (const auto& [id, node] : tree_->nodes()) {
      if (node->description() == key) return id;
    }
    ADD_FAILURE() << key;
    return NodeId{0};
  }

  // Keys in the order found, not sorted.
  static std::vector<std::string> ordered_keys(const std::vector<const Node*>& nodes) {
    std::vector<std::string> result;
    for (const Node* node : nodes) result.push_back(node->description());
    return result;
  }

  std::vector<std::string> all_matches(const std::string& text) {
    Selector selector = parse(text);
    return keys(find_all_matches(*tree_, selector));
  }

  std::optional<Tree> tree_;
  std::size_t live_before_ = 0;
};

struct Case {
  const char* selector;
  std::vector<std::string> expected;  // sorted keys
};

const std::vector<std::string> kEveryKey = {"B1", "B2", "B3", "B4", "L1", "L2", "L3",
                                            "P1", "P2", "P3", "R",  "T1", "TB", "TB2"};

TEST_F(MatchingTest, SelectorsFindExactlyTheirElements) {
  const std::vector<Case> cases = {
      // Roles are stored normalised and compared byte for byte.
      {"push_button", {"B1", "B2", "B3", "B4"}},
      {"Push_Button", {}},
      {"tool_bar", {"TB", "TB2"}},
      {"label, text", {"L1", "L2", "L3", "T1"}},
      {"*", kEveryKey},
      {"[x>=0]", kEveryKey},
      // Case-insensitive and regular-expression flags.
      {"[name='ok' i]", {"B1", "B2"}},
      {"[name='ok']", {}},
      {"[name='^ok' ri]", {}},
      {"[name='^OK' r]", {"B1"}},
      {"[name='k$' r]", {"B2"}},
      // Full lower-case mapping: a capital sigma at the end becomes a final sigma.
      {"[name='\u03BF\u03B4\u03BF\u03C2' i]", {"TB2"}},
      {"[name='\u03BF\u03B4\u03BF\u03C3' i]", {}},
      {"[name*='\u0394\u039F' i]", {"TB2"}},
      // Words are cut at any white space; an empty word never matches.
      {"[name~='b']", {"L1", "T1"}},
      {"[name~='a']", {"L1", "T1"}},
      {"[name~='']", {}},
      {"[name*='']", kEveryKey},
      {"[name^='']", kEveryKey},
      {"[name$='']", kEveryKey},
      {"[name='']", {"B3", "L3"}},
      {"[name^='p']", {"P1", "P2", "P3"}},
      {"[name$='b']", {"L1", "L2", "T1"}},
      {"[name~='OK' i]", {"B1", "B2"}},
      // Integers and flags.
      {"[width>100]", {"B1"}},
      {"[x!=0]", {"B1"}},
      {"[children_count==5]", {"P1"}},
      {"[depth>=5]", {"B4"}},
      {"[depth<1]", {"R"}},
      {"[accessible_action]", {"B1"}},
      {"[accessible_text]", {"T1"}},
      // Lazily fetched text and actions.
      {"[text*='hello']", {"T1"}},
      {"[actions~='toggle_popup']", {"B1"}},
      {"[actions='click toggle_popup']", {"B1"}},
      // Localized states joined by blanks versus exact en_US entries.
      {"[states~='focused']", {"B1", "L3"}},
      {":require-state(focused)", {"B1", "B2"}},
      {"push_button:exclude-state(focused)", {"B3", "B4"}},
      {"[states_en_us~='focused']", {"B1", "B2"}},
      // Positions come from the bridge's index_in_parent and children_count.
      {"push_button:nth-child(1)", {"B1", "B3", "B4"}},
      {"label:nth-child(2)", {"L2"}},
      {"label:nth-last-child(1)", {"L3"}},
      {"panel:nth-last-child(3)", {"P1"}},
      {"push_button:nth-last-child(5)", {"B1"}},
      {"frame:nth-last-child(1)", {"R"}},
      {"frame:nth-child(0)", {"R"}},
      // Siblings: + takes the sibling at index_in_parent - 1, ~ every earlier one.
      {"label + text", {"T1"}},
      {"push_button + push_button", {"B2"}},
      {"push_button + label", {"L1", "L2"}},
      {"* + push_button", {"B2"}},
      {"label ~ label", {}},
      {"push_button ~ text", {"T1"}},
      {"text ~ push_button", {}},
      {"panel ~ label", {"L3"}},
      {"panel + panel ~ label", {"L3"}},
      // Ancestors, with backtracking over every candidate ancestor.
      {"panel push_button", {"B1", "B2", "B3", "B4"}},
      {"frame > panel push_button", {"B1", "B2", "B3", "B4"}},
      {"frame > panel > push_button", {"B1", "B2"}},
      {"panel > tool_bar push_button", {"B3", "B4"}},
      {"panel > tool_bar > panel > tool_bar > push_button", {"B4"}},
      {"tool_bar panel tool_bar push_button", {"B4"}},
      {"dialog push_button", {}},
      {"frame tool_bar > push_button", {"B3", "B4"}},
      {"frame > label", {"L3"}},
      {"panel > panel", {}},
      // :has() forms and their scope.
      {"panel:has(> tool_bar)", {"P2", "P3"}},
      {"panel:has(> push_button)", {"P1"}},
      {"tool_bar:has(push_button)", {"TB", "TB2"}},
      {"panel:has(+ panel)", {"P1"}},
      {"panel:has(~ label)", {"P1", "P2"}},
      {"panel:has(tool_bar push_button)", {"P2", "P3"}},
      {"tool_bar:has(panel push_button)", {"TB"}},
      {"panel:has(:scope > tool_bar)", {"P2", "P3"}},
      {"frame:has(:scope > panel > push_button)", {"R"}},
      {"panel:has(> tool_bar, + panel)", {"P1", "P2", "P3"}},
      {"panel:has(> push_button + push_button)", {"P1"}},
      {"*:has(> [name='deep'])", {"TB2"}},
      {"label:has(*)", {}},
      // :not() keeps the scope; :not(:has()) inverts the subtree search.
      {"panel:not(:has(tool_bar))", {"P1"}},
      {"tool_bar:not(:has(panel))", {"TB2"}},
      {"push_button:not([name^='O'])", {"B3", "B4"}},
      {"push_button:not([name^='o' i], [name=''])", {"B4"}},
      {"panel:has(tool_bar:not(:has(panel)))", {"P2", "P3"}},
      {"*:not(*)", {}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(all_matches(test.selector), test.expected) << test.selector;
  }
}

TEST_F(MatchingTest, RoleIndexNarrowsTheCandidates) {
  EXPECT_EQ(candidate_nodes(*tree_, parse("push_button")).size(), 4u);
  EXPECT_EQ(candidate_nodes(*tree_, parse("push_button, tool_bar, push_button")).size(), 6u);
  EXPECT_EQ(candidate_nodes(*tree_, parse("Push_Button")).size(), 0u);
  EXPECT_EQ(candidate_nodes(*tree_, parse("push_button, *")).size(), 14u);
  EXPECT_EQ(candidate_nodes(*tree_, parse("[name='x']")).size(), 14u);
  EXPECT_EQ(candidate_nodes(*tree_, parse("frame push_button")).size(), 4u);
}

TEST_F(MatchingTest, CheaperTestsSaveTextAndActionFetches) {
  // A role that no node has: nothing is fetched.
  EXPECT_EQ(all_matches("Push_Button[text='x']"), std::vector<std::string>{});
  // A failing earlier attribute test or pseudo-class stops before the fetch.
  EXPECT_EQ(all_matches("push_button[name='zzz'][text='x']"), std::vector<std::string>{});
  EXPECT_EQ(all_matches("label:nth-child(99)[actions='x']"), std::vector<std::string>{});
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 0u);
  EXPECT_EQ(fake_bridge::call_count("getAccessibleActions"), 0u);
  // Only the one text node that passes the role test has its text read.
  EXPECT_EQ(all_matches("text[text*='world']"), std::vector<std::string>{"T1"});
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 1u);
}

TEST_F(MatchingTest, FindAnyMatchReturnsOneOfTheMatches) {
  Selector buttons = parse("panel push_button");
  const Node* found = find_any_match(*tree_, buttons);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->role(), "push_button");
  EXPECT_TRUE(matches(*found, buttons, *tree_));
  EXPECT_EQ(find_any_match(*tree_, parse("dialog")), nullptr);
  EXPECT_EQ(find_any_match(*tree_, parse("push_button[name='nothing']")), nullptr);
  EXPECT_EQ(find_all_matches(*tree_, parse("push_button[name='nothing']")).size(), 0u);
}

// Role tests read the snapshot's own copy of each node's role, which must
// follow a node reloaded in place and one reloaded while taken out.
TEST_F(MatchingTest, RoleTestsFollowReloadedNodes) {
  auto retype = [](const Node& node) {
    fake_bridge::update_element(fake_bridge::element_of(node.handle().object()).value(),
                                [](Element& e) { e.role = u"check box"; });
  };
  Node& b1 = *tree_->get_mutable(id_of("B1"));
  retype(b1);
  tree_->refresh_node(b1);
  EXPECT_EQ(all_matches("check_box"), std::vector<std::string>{"B1"});
  EXPECT_EQ(all_matches("push_button"), (std::vector<std::string>{"B2", "B3", "B4"}));
  EXPECT_EQ(all_matches("panel > check_box + push_button"), std::vector<std::string>{"B2"});

  // Reloaded while out of the snapshot, as the tree updater does: the role
  // index keeps its old entry, but the node has its new role.
  std::unique_ptr<Node> b3 = tree_->take(id_of("B3"));
  retype(*b3);
  b3->refresh_info();
  tree_->put(std::move(b3));
  EXPECT_EQ(all_matches("push_button"), (std::vector<std::string>{"B2", "B4"}));
  EXPECT_EQ(all_matches("*:has(> check_box)"), (std::vector<std::string>{"P1", "TB"}));
}

// Siblings go by the snapshot: one that is gone is skipped, and without its
// parent a node has no siblings at all, whether the walk goes by id or by the
// parent's list (L2 reports a wrong index in parent).
TEST_F(MatchingTest, SiblingsAreThoseOfTheSnapshot) {
  std::unique_ptr<Node> label = tree_->take(id_of("L1"));
  std::unique_ptr<Node> button = tree_->take(id_of("B1"));
  EXPECT_EQ(all_matches("label + text"), std::vector<std::string>{});
  EXPECT_EQ(all_matches("push_button + text"), std::vector<std::string>{});
  EXPECT_EQ(all_matches("push_button ~ text"), std::vector<std::string>{"T1"});  // B2, after the gap
  EXPECT_EQ(all_matches("push_button ~ label"), std::vector<std::string>{});
  tree_->put(std::move(label));
  tree_->put(std::move(button));

  std::unique_ptr<Node> panel = tree_->take(id_of("P1"));
  for (const char* text : {"label + text", "push_button ~ text", "push_button + label", "push_button ~ label"}) {
    EXPECT_EQ(all_matches(text), std::vector<std::string>{}) << text;
  }
  tree_->put(std::move(panel));
  EXPECT_EQ(all_matches("label + text"), std::vector<std::string>{"T1"});
  EXPECT_EQ(all_matches("push_button ~ label"), (std::vector<std::string>{"L1", "L2"}));
}

// Case-insensitive equality compares ASCII text byte by byte, but a name
// beyond ASCII is compared by its full lower-case mapping, which may be
// ASCII (the Kelvin sign lower-cases to k).
TEST_F(MatchingTest, CaseInsensitiveEqualityLooksBeyondAscii) {
  Node& label = *tree_->get_mutable(id_of("L1"));
  const std::vector<std::string> ok_and_label = {"B1", "B2", "L1"};
  const std::vector<std::string> ok = {"B1", "B2"};
  const std::vector<std::string> label_only = {"L1"};
  struct Named {
    const char* name;
    const std::vector<std::string>& ok_matches;
    const std::vector<std::string>& okk_matches;
  };
  const std::vector<std::string> none;
  for (const Named& named : std::vector<Named>{{"oK", ok_and_label, none},
                                               {"O\xE2\x84\xAA", ok_and_label, none},
                                               {"Ok\xE2\x84\xAA", ok, label_only},
                                               {"\xE2\x84\xAAok", ok, none},
                                               {"o", ok, none},
                                               {"OKK", ok, label_only},
                                               {"okay", ok, none}}) {
    label.set_name(named.name);
    EXPECT_EQ(all_matches("[name='ok' i]"), named.ok_matches) << named.name;
    EXPECT_EQ(all_matches("[name='okk' i]"), named.okk_matches) << named.name;
  }
}

// After many removals most ids below next_id are gone, whole pages of them
// included; searches over every node skip the gaps, with equal results.
TEST_F(MatchingTest, SparseIdsAfterRemovalsGiveTheSameResults) {
  tree_.reset();
  fake_bridge::reset();
  ElementId root = fake_bridge::add_element(element(u"frame", u"Wide", u"W"));
  for (int i = 0; i < 2500; ++i) {
    std::u16string key = u"C";
    for (char c : std::to_string(i)) key += static_cast<char16_t>(c);
    ElementId child = fake_bridge::add_element(element(i % 2 ? u"label" : u"text", key, key));
    fake_bridge::add_child(root, child);
  }
  tree_.emplace(snapshot_of(root));
  ASSERT_EQ(tree_->nodes().size(), 2501u);
  for (NodeId id = 1; id <= 2490; ++id) tree_->take(id);
  ASSERT_EQ(tree_->nodes().size(), 11u);
  ASSERT_EQ(tree_->page_starts(), (std::vector<NodeId>{0, 2 * Tree::kPageSize}));
  EXPECT_EQ(all_matches("*"), (std::vector<std::string>{"C2490", "C2491", "C2492", "C2493", "C2494", "C2495", "C2496",
                                                        "C2497", "C2498", "C2499", "W"}));
  EXPECT_EQ(all_matches("label"), (std::vector<std::string>{"C2491", "C2493", "C2495", "C2497", "C2499"}));
  EXPECT_EQ(all_matches("[name^='C249'][name$='8']"), std::vector<std::string>{"C2498"});
  EXPECT_EQ(all_matches("* + label[name='C2491']"), std::vector<std::string>{"C2491"});
  EXPECT_EQ(all_matches("* + label[name='C2495'], [name='C5']"), std::vector<std::string>{"C2495"});
  EXPECT_EQ(all_matches("frame > label[name='C2499']"), std::vector<std::string>{"C2499"});
  const Node* found = find_any_match(*tree_, parse("[name='C2494']"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->description(), "C2494");
  EXPECT_EQ(find_any_match(*tree_, parse("[name='C5']")), nullptr);
  EXPECT_EQ(candidate_nodes(*tree_, parse("*")).size(), 11u);
}

// Ids number a node's children together, before any grandchild, so the third
// child of the root (L3) has a lower id than the first one's children.
TEST_F(MatchingTest, ResultsComeInDocumentOrderAndTheFirstMatchIsTheEarliest) {
  ASSERT_LT(id_of("L3"), id_of("L1"));
  const std::vector<std::string> document_order = {"R",  "P1", "B1", "B2", "L1",  "T1", "L2",
                                                   "P2", "TB", "B3", "P3", "TB2", "B4", "L3"};
  struct OrderCase {
    const char* selector;
    std::vector<std::string> expected;  // in document order
  };
  const OrderCase cases[] = {
      {"*", document_order},
      {"label", {"L1", "L2", "L3"}},
      {"panel, label", {"P1", "L1", "L2", "P2", "P3", "L3"}},
      {"label, panel", {"P1", "L1", "L2", "P2", "P3", "L3"}},
      {"[name='']", {"B3", "L3"}},
      {"frame > *", {"P1", "P2", "L3"}},
      {"tool_bar, push_button", {"B1", "B2", "TB", "B3", "TB2", "B4"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.selector);
    const Selector selector = parse(c.selector);
    EXPECT_EQ(ordered_keys(find_all_matches(*tree_, selector)), c.expected);
    const Node* first = find_first_match(*tree_, selector);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->description(), c.expected.front());
  }
  EXPECT_EQ(find_first_match(*tree_, parse("dialog")), nullptr);
  EXPECT_EQ(find_first_match(*tree_, parse("[name='none']")), nullptr);
}

// A wide and deep tree whose early subtrees were replaced (fresh, high ids):
// results follow a pre-order walk of the bridge's own elements, whether
// they are few (sorted by comparison), some hundreds (sorted by digits) or
// many (placed in a table of every position).
TEST_F(MatchingTest, DocumentOrderHoldsAfterSubtreesGetFreshIds) {
  tree_.reset();
  fake_bridge::reset();
  std::vector<ElementId> containers;
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  int serial = 0;
  auto make = [&](ElementId parent, const std::u16string& role) {
    std::u16string key = u"K";
    for (char c : std::to_string(serial++)) key += static_cast<char16_t>(c);
    ElementId id = fake_bridge::add_element(element(role, key, key));
    if (parent != ElementId(-1)) fake_bridge::add_child(parent, id);
    return id;
  };
  const ElementId root = make(ElementId(-1), u"frame");
  std::vector<ElementId> frontier{root};
  const std::u16string roles[] = {u"panel", u"label", u"push button", u"text"};
  while (serial < 10000) {
    const ElementId parent = frontier[next(static_cast<std::uint32_t>(frontier.size()))];
    const std::u16string& role = roles[next(4)];
    const ElementId child = make(parent, role);
    if (role == u"panel") frontier.push_back(child);
  }
  tree_.emplace(snapshot_of(root));

  // Rebuild the subtrees of the first two panels of the root, last one
  // first, and give the first a new child at the front.
  std::vector<ElementId> early_panels;
  for (ElementId child : fake_bridge::element(root).children) {
    if (fake_bridge::element(child).role == u"panel" && early_panels.size() < 2) early_panels.push_back(child);
  }
  ASSERT_EQ(early_panels.size(), 2u);
  fake_bridge::add_child(early_panels[0], make(ElementId(-1), u"label"), 0);
  // Places worked out before the change must not survive it.
  ASSERT_EQ(find_all_matches(*tree_, parse("*")).size(), static_cast<std::size_t>(serial - 1));
  std::vector<JabEvent> batch;
  for (auto it = early_panels.rbegin(); it != early_panels.rend(); ++it) {
    batch.emplace_back((*runtime_)->shared_bridge(), fake_bridge::kDefaultVmId, fake_bridge::reference_to(*it),
                       fake_bridge::reference_to(*it), ChildChange{});
  }
  EXPECT_EQ(apply_batch(*tree_, std::move(batch)), WindowFate::Open);
  ASSERT_EQ(tree_->nodes().size(), static_cast<std::size_t>(serial));

  std::vector<std::string> walk;  // the bridge's elements in pre-order, with their roles
  std::vector<std::u16string> walk_roles;
  std::vector<ElementId> stack{root};
  while (!stack.empty()) {
    const fake_bridge::Element e = fake_bridge::element(stack.back());
    stack.pop_back();
    walk.push_back(decode_utf16(e.description));
    walk_roles.push_back(e.role);
    stack.insert(stack.end(), e.children.rbegin(), e.children.rend());
  }
  auto expected_for = [&](const std::vector<std::u16string>& roles_wanted) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < walk.size(); ++i) {
      if (roles_wanted.empty() ||
          std::find(roles_wanted.begin(), roles_wanted.end(), walk_roles[i]) != roles_wanted.end()) {
        expected.push_back(walk[i]);
      }
    }
    return expected;
  };
  // The ids disagree with that order, or the test would prove nothing.
  std::vector<std::pair<NodeId, std::string>> by_id;
  for (const auto& [id, node] : tree_->nodes()) by_id.emplace_back(id, node->description());
  std::sort(by_id.begin(), by_id.end());
  std::vector<std::string> id_order;
  for (const auto& entry : by_id) id_order.push_back(entry.second);
  ASSERT_NE(id_order, walk);

  const std::pair<const char*, std::vector<std::u16string>> cases[] = {
      {"*", {}},
      {"label, text", {u"label", u"text"}},
      {"panel", {u"panel"}},
      {"push_button", {u"push button"}},
  };
  for (const auto& [text, roles_wanted] : cases) {
    SCOPED_TRACE(text);
    const Selector selector = parse(text);
    const std::vector<std::string> expected = expected_for(roles_wanted);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ordered_keys(find_all_matches(*tree_, selector)), expected);
    const Node* first = find_first_match(*tree_, selector);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->description(), expected.front());
  }
  const std::pair<const char*, std::function<bool(const std::string&)>> scattered[] = {
      {"[name$='7'][name^='K2']", [](const std::string& key) { return key.starts_with("K2") && key.ends_with("7"); }},
      {"[name$='17'], [name$='37'], [name$='57'], [name$='77']",
       [](const std::string& key) {
         return key.ends_with("17") || key.ends_with("37") || key.ends_with("57") || key.ends_with("77");
       }},
  };
  std::vector<std::size_t> sizes;
  for (const auto& [text, wanted] : scattered) {
    SCOPED_TRACE(text);
    std::vector<std::string> expected;
    for (const std::string& key : walk) {
      if (wanted(key)) expected.push_back(key);
    }
    sizes.push_back(expected.size());
    const Selector selector = parse(text);
    EXPECT_EQ(ordered_keys(find_all_matches(*tree_, selector)), expected);
    EXPECT_EQ(find_first_match(*tree_, selector)->description(), expected.front());
  }
  // Both below one match in 16 nodes; the first below 256 matches, the second above.
  EXPECT_LT(sizes[0], 256u);
  EXPECT_GT(sizes[1], 256u);
  EXPECT_LT(sizes[1] * 16, tree_->nodes().size());
}

// Searches over every node read the texts that the tree keeps by page, not
// the nodes: every way a node's texts change (renames and description
// changes from events, reloads, direct setters, subtrees replaced with fresh
// ids, nodes taken out and put back) must reach those copies. After each
// round of changes every selector finds exactly what the nodes' own fields
// say, with the same first match and miss.
TEST_F(MatchingTest, ScansOfEveryNodeFollowEveryChangeOfItsTexts) {
  tree_.reset();
  fake_bridge::reset();
  std::uint32_t seed = 777;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  auto key_of = [](const char* prefix, int serial) {
    std::u16string key;
    for (const char* c = prefix; *c != 0; ++c) key += static_cast<char16_t>(*c);
    for (char c : std::to_string(serial)) key += static_cast<char16_t>(c);
    return key;
  };
  const std::u16string names[] = {u"OK", u"ok", u"Export", u"exit", u"\u00C9t\u00E9", u"O\u212A", u"", u"box X"};
  const ElementId root = fake_bridge::add_element(element(u"frame", u"Main", u"K0"));
  std::vector<ElementId> panels{root};
  std::vector<ElementId> all{root};
  for (int serial = 1; serial < 3000; ++serial) {
    const bool panel = next(5) == 0;
    Element e = element(panel ? u"panel" : u"label", names[next(8)], key_of("K", serial));
    if (next(3) == 0) e.states_en_US = u"enabled,focused";
    const ElementId id = fake_bridge::add_element(std::move(e));
    fake_bridge::add_child(panels[next(static_cast<std::uint32_t>(panels.size()))], id);
    if (panel) panels.push_back(id);
    all.push_back(id);
  }
  tree_.emplace(snapshot_of(root));
  ASSERT_GE(tree_->page_starts().size(), 3u);

  // The selectors, each with what it means on a node's own fields.
  using Test = std::function<bool(const Node&)>;
  auto folded = [](const std::string& text) { return lower_case(text); };
  const std::vector<std::pair<const char*, Test>> selectors = {
      {"*", [](const Node&) { return true; }},
      {"[name='ok']", [](const Node& n) { return n.name() == "ok"; }},
      {"[name='ok' i]", [&](const Node& n) { return folded(n.name()) == "ok"; }},
      {"*[name*='x']", [](const Node& n) { return n.name().find('x') != std::string::npos; }},
      {"[name*='X' i]", [&](const Node& n) { return folded(n.name()).find('x') != std::string::npos; }},
      {"[name*='renamed long name 1']",
       [](const Node& n) { return n.name().find("renamed long name 1") != std::string::npos; }},
      {"[name^='\u00C9' i]", [&](const Node& n) { return folded(n.name()).starts_with("\u00E9"); }},
      {"[name$='7'], [description$='77']",
       [](const Node& n) { return n.name().ends_with("7") || n.description().ends_with("77"); }},
      {"[description^='K2'][name='']",
       [](const Node& n) { return n.description().starts_with("K2") && n.name().empty(); }},
      {"[description*='D' i]", [&](const Node& n) { return folded(n.description()).find('d') != std::string::npos; }},
      {"[states_en_us~='focused']",
       [](const Node& n) {
         return std::find(n.states_en_us().begin(), n.states_en_us().end(), "focused") != n.states_en_us().end();
       }},
      {"label[name*='o' i]",
       [&](const Node& n) { return n.role() == "label" && folded(n.name()).find('o') != std::string::npos; }},
      {"[name='^b.x' r]", [](const Node& n) { return n.name().starts_with("box"); }},
      {"*[name='zzz']", [](const Node&) { return false; }},
  };
  auto check = [&](const std::string& round) {
    SCOPED_TRACE(round);
    tree_->ensure_document_order();
    for (const auto& [text, wanted] : selectors) {
      SCOPED_TRACE(text);
      const Selector selector = parse(text);
      std::vector<std::pair<std::uint32_t, std::string>> expected;
      for (const auto& [id, node] : tree_->nodes()) {
        if (wanted(*node)) expected.emplace_back(tree_->slot_at(id)->document_position, node->description());
      }
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> expected_keys;
      for (const auto& entry : expected) expected_keys.push_back(entry.second);
      EXPECT_EQ(ordered_keys(find_all_matches(*tree_, selector)), expected_keys);
      const Node* first = find_first_match(*tree_, selector);
      EXPECT_EQ(first != nullptr ? first->description() : "", expected_keys.empty() ? "" : expected_keys.front());
      const Node* any = find_any_match(*tree_, selector);
      EXPECT_EQ(any != nullptr, !expected_keys.empty());
      if (any != nullptr) {
        EXPECT_TRUE(wanted(*any)) << any->description();
      }
    }
  };
  check("as built");

  auto reference = [&](ElementId element) { return fake_bridge::reference_to(element); };
  for (int round = 0; round < 6; ++round) {
    std::vector<JabEvent> batch;
    for (int i = 0; i < 300; ++i) {
      const ElementId target = all[next(static_cast<std::uint32_t>(all.size()))];
      switch (next(4)) {
        case 0: {  // renamed, often to a long name: the page's buffer fills with replaced texts
          std::string name = next(2) == 0 ? "renamed long name " + std::to_string(next(40)) + std::string(60, 'x')
                                          : "Box " + std::to_string(next(100));
          batch.emplace_back((*runtime_)->shared_bridge(), fake_bridge::kDefaultVmId, reference(target),
                             reference(target), NameChange{"", std::move(name)});
          break;
        }
        case 1:
          batch.emplace_back((*runtime_)->shared_bridge(), fake_bridge::kDefaultVmId, reference(target),
                             reference(target), DescriptionChange{"", "D" + std::to_string(next(1000))});
          break;
        case 2:  // reloaded from the bridge, whose name and states have changed
          fake_bridge::update_element(target, [&](Element& e) {
            e.name = key_of("Ok ", static_cast<int>(next(50)));
            e.states_en_US = next(2) == 0 ? u"focused" : u"enabled";
          });
          batch.emplace_back((*runtime_)->shared_bridge(), fake_bridge::kDefaultVmId, reference(target),
                             reference(target), StateChange{});
          break;
        case 3:
          if (next(10) == 0) {  // a subtree replaced: its nodes get fresh ids
            batch.emplace_back((*runtime_)->shared_bridge(), fake_bridge::kDefaultVmId, reference(target),
                               reference(target), ChildChange{});
          }
          break;
      }
    }
    EXPECT_EQ(apply_batch(*tree_, std::move(batch)), WindowFate::Open);
    check("events of round " + std::to_string(round));

    // Set directly on stored nodes, and on nodes taken out and put back.
    std::vector<NodeId> ids;
    for (const auto& entry : tree_->nodes()) ids.push_back(entry.first);
    for (int i = 0; i < 50; ++i) {
      const NodeId id = ids[next(static_cast<std::uint32_t>(ids.size()))];
      if (next(2) == 0) {
        tree_->get_mutable(id)->set_name(next(2) == 0 ? "oK" : "mixed Box");
      } else if (std::unique_ptr<Node> out = tree_->take(id)) {
        const std::string name = "taken out " + std::to_string(round * 100 + i);
        out->set_name(name);
        out->set_description("D " + name);
        EXPECT_EQ(find_any_match(*tree_, parse("[name='" + name + "']")), nullptr);
        tree_->put(std::move(out));
      }
    }
    check("direct changes of round " + std::to_string(round));
  }
}

// Thousands of nested pseudo-classes must not overflow any stack, including
// the pool workers' and a small thread's.
TEST_F(MatchingTest, DeepSelectorsDoNotExhaustTheStack) {
  auto nested = [](const std::string& open, const std::string& core, int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += core;
    text.append(static_cast<std::size_t>(levels), ')');
    return text;
  };
  EXPECT_EQ(all_matches(nested("*:not(", "*", 10000)), kEveryKey);
  EXPECT_EQ(all_matches(nested("*:not(", "*", 10001)), std::vector<std::string>{});
  EXPECT_EQ(all_matches(nested("*:has(", "push_button", 10000)), std::vector<std::string>{});
  EXPECT_EQ(all_matches(nested("*:has(", "push_button", 3)), (std::vector<std::string>{"P2", "R", "TB"}));

  std::string chain = "frame";
  for (int i = 0; i < 10000; ++i) chain += " *";
  EXPECT_EQ(all_matches(chain), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::selector
