// The matching context over snapshots built through the real loader from the
// fake bridge: searches limited to a subtree, the counts a search reports,
// and the checks that end a search early. Every element carries its key as
// its description.
//
//   R frame "Main"
//   +- P1 panel "form"
//   |    L1 label "Name:"  T1 text ""  B1 push button "OK"  B2 push button "Cancel"
//   |    +- P3 panel "inner"
//   |         B3 push button "OK"  L3 label "x"
//   +- P2 panel "tools"
//        B4 push button "OK"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/matching/fake_snapshot_test.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/selector/match_context.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

Element element(std::u16string role, std::u16string name, std::u16string key) {
  Element e;
  e.role = e.role_en_US = std::move(role);
  e.name = std::move(name);
  e.description = std::move(key);
  return e;
}

class MatchContextTest : public test_support::FakeSnapshotTest {
 protected:
  void TearDown() override {
    const std::size_t live = live_before_;
    tree_.reset();
    EXPECT_EQ(fake_bridge::live_references(), live);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }

  static ElementId add(ElementId parent, Element e) {
    const ElementId id = fake_bridge::add_element(std::move(e));
    fake_bridge::add_child(parent, id);
    return id;
  }

  void build(ElementId root) {
    root_ = root;
    live_before_ = fake_bridge::live_references();
    tree_.emplace(snapshot_of(root));
  }

  void build_form() {
    const ElementId root = fake_bridge::add_element(element(u"frame", u"Main", u"R"));
    const ElementId p1 = add(root, element(u"panel", u"form", u"P1"));
    add(p1, element(u"label", u"Name:", u"L1"));
    add(p1, element(u"text", u"", u"T1"));
    add(p1, element(u"push button", u"OK", u"B1"));
    add(p1, element(u"push button", u"Cancel", u"B2"));
    const ElementId p3 = add(p1, element(u"panel", u"inner", u"P3"));
    add(p3, element(u"push button", u"OK", u"B3"));
    add(p3, element(u"label", u"x", u"L3"));
    const ElementId p2 = add(root, element(u"panel", u"tools", u"P2"));
    add(p2, element(u"push button", u"OK", u"B4"));
    build(root);
    ASSERT_EQ(tree_->nodes().size(), 11u);
  }

  // A frame with `count` push buttons "b<i>" below it: many chunks of
  // candidates, and several pages of a scan of every node.
  void build_wide(int count) {
    const ElementId root = fake_bridge::add_element(element(u"frame", u"Wide", u"R"));
    for (int i = 0; i < count; ++i) {
      const std::string name = "b" + std::to_string(i);
      add(root, element(u"push button", std::u16string(name.begin(), name.end()), u""));
    }
    build(root);
  }

  Selector parse(const std::string& text) {
    auto parsed = parse_selector(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(*parsed) : Selector();
  }

  const Node* node(const std::string& key) const {
    for (const auto& [id, found] : tree_->nodes()) {
      if (found->description() == key) return found;
    }
    ADD_FAILURE() << key;
    return nullptr;
  }

  static std::vector<std::string> keys(const std::vector<const Node*>& nodes) {
    std::vector<std::string> result;
    for (const Node* found : nodes) result.push_back(found->description());
    return result;
  }

  std::optional<Tree> tree_;
  ElementId root_{};
  std::size_t live_before_ = 0;
};

TEST_F(MatchContextTest, AScopedSearchFindsOnlyNodesBelowTheScopeWhileItsChainsLookBeyond) {
  build_form();
  struct Case {
    const char* scope;
    const char* selector;
    std::vector<std::string> expected;  // in document order
  };
  const Case cases[] = {
      {"P1", "push_button", {"B1", "B2", "B3"}},
      {"P1", "push_button[name='OK']", {"B1", "B3"}},
      // Not the scope itself; through the scan of every node as well.
      {"P1", "*", {"L1", "T1", "B1", "B2", "P3", "B3", "L3"}},
      {"P1", "[name='OK']", {"B1", "B3"}},
      {"P1", "panel, label", {"L1", "P3", "L3"}},
      // The compounds to the left may match the scope and nodes above it.
      {"P3", "frame push_button", {"B3"}},
      {"P3", "frame > panel > panel > push_button", {"B3"}},
      {"P3", "panel[name='form'] label", {"L3"}},
      {"P1", "label + text", {"T1"}},
      {"P1", "panel > push_button ~ label", {"L3"}},
      {"P2", "label", {}},
      {"B1", "*", {}},
      // The root's subtree is the whole tree but for the root.
      {"R", "push_button[name='OK']", {"B1", "B3", "B4"}},
      {"R", "frame", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + c.selector);
    const Selector selector = parse(c.selector);
    MatchingContext context;
    context.set_scope(node(c.scope));
    EXPECT_EQ(keys(find_all_matches(*tree_, selector, context)), c.expected);
    EXPECT_EQ(context.matches(), c.expected.size());
    const Node* first = find_first_match(*tree_, selector, context);
    const Node* any = find_any_match(*tree_, selector, context);
    EXPECT_EQ(count_matches(*tree_, selector, context), c.expected.size());
    if (c.expected.empty()) {
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(any, nullptr);
      continue;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->description(), c.expected.front());
    ASSERT_NE(any, nullptr);
    EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), any->description()), c.expected.end());
  }
  // A node of another snapshot, even of the same element under the same id,
  // is no scope in this one.
  const Tree other = snapshot_of(root_);
  const Node* foreign = nullptr;
  for (const auto& [id, found] : other.nodes()) {
    if (found->description() == "P1") foreign = found;
  }
  ASSERT_NE(foreign, nullptr);
  ASSERT_EQ(foreign->id(), node("P1")->id());
  MatchingContext context;
  context.set_scope(foreign);
  EXPECT_TRUE(find_all_matches(*tree_, parse("push_button"), context).empty());
  EXPECT_EQ(count_matches(*tree_, parse("*"), context), 0u);
  EXPECT_EQ(find_first_match(*tree_, parse("*"), context), nullptr);
}

TEST_F(MatchContextTest, ARelativeSelectorIsRelativeToTheScope) {
  build_form();
  // The parser takes relative selectors only as arguments of `:has(`.
  const Selector holder = parse("panel:has(> push_button), panel:has(panel > push_button)");
  const Selector& children = *std::get<Has>(holder.alternatives[0].last.pseudo_classes[0]).selector;
  const Selector& below = *std::get<Has>(holder.alternatives[1].last.pseudo_classes[0]).selector;
  MatchingContext context;
  context.set_scope(node("P1"));
  EXPECT_EQ(keys(find_all_matches(*tree_, children, context)), (std::vector<std::string>{"B1", "B2"}));
  context.set_scope(node("P3"));
  EXPECT_EQ(keys(find_all_matches(*tree_, children, context)), (std::vector<std::string>{"B3"}));
  // Counted, a relative chain's parts match only where its head leads to the
  // scope: B1, B2 and B3 are below P1, and only B3's panel is.
  context.set_scope(node("P1"));
  context.count_chains(1);
  EXPECT_EQ(count_matches(*tree_, below, context), 1u);
  ASSERT_EQ(context.chains().size(), 1u);
  EXPECT_EQ(context.chains()[0].subjects, 3u);
  EXPECT_EQ(context.chains()[0].with_chain, (std::vector<std::size_t>{3, 1}));
  // Without a scope the head leads nowhere.
  context.set_scope(nullptr);
  EXPECT_EQ(count_matches(*tree_, below, context), 0u);
  EXPECT_EQ(context.chains()[0].subjects, 4u);
  EXPECT_EQ(context.chains()[0].with_chain, (std::vector<std::size_t>{0, 0}));
}

TEST_F(MatchContextTest, ASearchCountsTheCandidatesItTestsAndEachPartOfTheChainsItCounts) {
  build_form();
  struct Case {
    const char* selector;
    std::size_t candidates;
    std::size_t matches;
    std::vector<ChainCounts> chains;  // of the first two alternatives
  };
  const Case cases[] = {
      {"push_button", 4, 4, {{4, {4}}}},
      {"panel[name='inner'] > push_button[name='OK']", 4, 1, {{3, {3, 1}}}},
      {"frame panel > push_button", 4, 4, {{4, {4, 4, 4}}}},
      {"dialog push_button", 4, 0, {{4, {4, 0}}}},
      {"label + push_button", 4, 0, {{4, {4, 0}}}},
      {"label ~ push_button", 4, 2, {{4, {4, 2}}}},
      // Every alternative is tried on every candidate: B1 counts for both.
      {"push_button[name='OK'], panel > push_button, label", 6, 6, {{3, {3}}, {4, {4, 4}}}},
      // Without a role in every subject, every node is a candidate.
      {"[name='OK'], panel:has(label) > push_button", 11, 4, {{3, {3}}, {4, {4, 3}}}},
      {"*:not(panel) > label", 2, 0, {{2, {2, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    const Selector selector = parse(c.selector);
    MatchingContext context;
    context.count_chains(2);
    EXPECT_EQ(count_matches(*tree_, selector, context), c.matches);
    EXPECT_EQ(context.candidates_tested(), c.candidates);
    EXPECT_EQ(context.candidates_tested(), candidate_nodes(*tree_, selector).size());
    ASSERT_EQ(context.chains().size(), c.chains.size());
    for (std::size_t a = 0; a < c.chains.size(); ++a) {
      EXPECT_EQ(context.chains()[a].subjects, c.chains[a].subjects) << a;
      EXPECT_EQ(context.chains()[a].with_chain, c.chains[a].with_chain) << a;
    }
    // find_all_matches counts the same way, and leaves the matches as they are.
    const std::vector<const Node*> found = find_all_matches(*tree_, selector, context);
    EXPECT_EQ(found.size(), c.matches);
    EXPECT_EQ(context.matches(), c.matches);
    EXPECT_EQ(context.chains().size(), c.chains.size());
    MatchingContext plain;
    EXPECT_EQ(found, find_all_matches(*tree_, selector, plain));
    EXPECT_TRUE(plain.chains().empty());
    EXPECT_EQ(plain.candidates_tested(), c.candidates);
  }
}

TEST_F(MatchContextTest, AStopEndsTheSearchAndIsNeverAskedAgainOnceItSaidStop) {
  build_wide(20000);
  struct Case {
    const char* selector;  // through the role index and through the scan of every page
    int allowed;           // answers "go on" before the first "stop"
  };
  for (const Case c :
       {Case{"push_button", 0}, Case{"push_button", 3}, Case{"[name^='b']", 0}, Case{"[name^='b']", 2}}) {
    SCOPED_TRACE(std::string(c.selector) + " " + std::to_string(c.allowed));
    const Selector selector = parse(c.selector);
    int asked = 0;  // by the workers, one at a time
    MatchingContext context;
    context.set_stop([&] { return asked++ >= c.allowed; });
    const std::vector<const Node*> found = find_all_matches(*tree_, selector, context);
    EXPECT_TRUE(context.has_stopped());
    EXPECT_EQ(asked, c.allowed + 1);
    EXPECT_LT(found.size(), 20000u);
    EXPECT_LT(context.candidates_tested(), 20001u);
    if (c.allowed == 0) {
      EXPECT_TRUE(found.empty());
      EXPECT_EQ(context.candidates_tested(), 0u);
    }
    // A stopped context stays stopped, without asking.
    EXPECT_TRUE(context.stopped());
    EXPECT_EQ(find_any_match(*tree_, selector, context), nullptr);
    EXPECT_EQ(asked, c.allowed + 1);
  }
  // A stop that never says stop is asked at least once and changes nothing.
  const Selector buttons = parse("push_button");
  int asked = 0;
  MatchingContext going_on;
  going_on.set_stop([&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(find_all_matches(*tree_, buttons, going_on).size(), 20000u);
  EXPECT_FALSE(going_on.has_stopped());
  EXPECT_GE(asked, 1);
  EXPECT_EQ(going_on.candidates_tested(), 20000u);
}

TEST_F(MatchContextTest, APassedDeadlineStopsTheSearchBeforeTheStopIsAsked) {
  build_wide(3000);
  int asked = 0;
  MatchingContext context;
  context.set_stop([&] { return ++asked > 0; });
  context.set_deadline(MatchingContext::Clock::now() - std::chrono::milliseconds(1));
  EXPECT_EQ(count_matches(*tree_, parse("push_button"), context), 0u);
  EXPECT_TRUE(context.has_stopped());
  EXPECT_EQ(asked, 0);
  // A deadline far ahead lets the whole search run.
  MatchingContext later;
  later.set_deadline(MatchingContext::Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(count_matches(*tree_, parse("push_button"), later), 3000u);
  EXPECT_FALSE(later.has_stopped());
}

}  // namespace
}  // namespace corvane::selector
