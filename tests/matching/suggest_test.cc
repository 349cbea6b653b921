// Suggested selectors over snapshots built through the real loader from the
// fake bridge. The property: on generated trees whose names are hostile to the
// selector language (quotes, backslashes, brackets, commas, line breaks,
// non-ASCII, duplicates), every element gets at least one suggestion, every
// suggestion parses and matches exactly its element, and an element whose
// role and name are unique gets `role[name='...']` with the name read back
// exactly.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/matching/fake_snapshot_test.h"
#include "tests/support/fake_elements.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/selector/suggest.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

class SuggestTest : public test_support::FakeSnapshotTest {
 protected:
  void TearDown() override {
    tree_.reset();
    EXPECT_EQ(fake_bridge::live_references(), 0u);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }

  void build(ElementId root) {
    tree_.reset();
    tree_.emplace(snapshot_of(root));
  }

  // Checks every suggestion for `node`; returns them.
  std::vector<std::string> checked_suggestions(const Node& node) {
    // Needs a tree from build(), and `node` must belong to it, since the match is compared by
    // address. The checks are EXPECTs, so one bad suggestion doesn't hide the others.
    const std::vector<std::string> suggestions = suggest_selectors(*tree_, node);
    for (const std::string& text : suggestions) {
      auto parsed = parse_selector(text);
      EXPECT_TRUE(parsed.has_value()) << text;
      if (!parsed) continue;
      const std::vector<const Node*> found = find_all_matches(*tree_, *parsed);
      EXPECT_EQ(found.size(), 1u) << text;
      if (found.size() == 1) {
        EXPECT_EQ(found[0], &node) << text;
      }
    }
    return suggestions;
  }

  std::optional<Tree> tree_;
};

// Without states: what the matching reads of them is not what these tests are about.
Element element(std::u16string role, std::u16string name) {
  return test_support::element(std::move(role), std::move(name), u"");
}

// The value of the one plain name test of a one-compound selector.
std::optional<std::string> name_value(const Selector& selector) {
  // A comma list or a combinator gives nullopt, so "label[name='Title:'] + text" doesn't count as
  // a plain name test.
  if (selector.alternatives.size() != 1 || !selector.alternatives[0].body.empty()) return std::nullopt;
  for (const AttrTest& attr : selector.alternatives[0].last.attrs) {
    const auto* test = std::get_if<StrTest>(&attr);
    if (test != nullptr && test->name == StrAttr::Name && test->op == StrOp::Eq) {
      if (const auto* plain = std::get_if<Plain>(&test->value)) return plain->text;
    }
  }
  return std::nullopt;
}

TEST_F(SuggestTest, EverySuggestionMatchesExactlyItsElementOnGeneratedTrees) {
  const std::vector<std::u16string> names = {u"",           u"OK",          u"O'K",       u"a\\b",  u"\"q\"", u"x]y",
                                             u"a,b",        u"line\nbreak", u"tab\there", u"ΟΔΟΣ",  u"  ",    u"\\'",
                                             u"'",          u"\\",          u":not(x)",   u"a > b", u"\\n",   u"OK",
                                             u"[name='x']", u"end\\",       u"日本語",    u"r",     u"i"};
  const std::vector<std::u16string> roles = {u"push button", u"label", u"panel",  u"text",
                                             u"check box",   u"rôle",  u"9 lives"};
  std::size_t elements_checked = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    tree_.reset();  // its references belong to the model about to be cleared
    ASSERT_EQ(fake_bridge::bad_releases(), 0u);
    fake_bridge::reset();
    std::mt19937 random(seed);
    auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    std::vector<ElementId> ids{fake_bridge::add_element(element(u"frame", u"Main"))};
    const std::size_t count = 20 + pick(40);
    for (std::size_t i = 0; i < count; ++i) {
      Element e = element(roles[pick(roles.size())], names[pick(names.size())]);
      if (pick(4) == 0) e.description = names[pick(names.size())];
      const ElementId id = fake_bridge::add_element(std::move(e));
      fake_bridge::add_child(ids[pick(ids.size())], id);
      ids.push_back(id);
    }
    build(ids[0]);
    std::map<std::pair<std::string, std::string>, int> role_and_name;
    for (const auto& [id, node] : tree_->nodes())
      ++role_and_name[{std::string(node->role()), std::string(node->name())}];
    for (const auto& [id, node] : tree_->nodes()) {
      SCOPED_TRACE("element " + std::string(node->role()) + " " + std::string(node->name()));
      const std::vector<std::string> suggestions = checked_suggestions(*node);
      EXPECT_FALSE(suggestions.empty());
      EXPECT_LE(suggestions.size(), kMaxSuggestions);
      ++elements_checked;
      if (node->name().empty() || !is_role_identifier(node->role()) ||
          role_and_name[{std::string(node->role()), std::string(node->name())}] != 1) {
        continue;
      }
      // The own role and name designate it: that suggestion is there, and reads back as the name.
      bool found = false;
      for (const std::string& text : suggestions) {
        auto parsed = parse_selector(text);
        if (!parsed) continue;
        auto value = name_value(*parsed);
        if (value && parsed->alternatives[0].last.role == std::string(node->role()) &&
            parsed->alternatives[0].last.attrs.size() == 1) {
          EXPECT_EQ(*value, std::string(node->name())) << text;
          found = true;
        }
      }
      EXPECT_TRUE(found) << "no role-and-name suggestion among " << suggestions.size();
    }
  }
  EXPECT_GT(elements_checked, 240u);
}

TEST_F(SuggestTest, NamesComeBeforePositionsWhichAreTheLastResort) {
  const ElementId root = fake_bridge::add_element(element(u"frame", u"Main"));
  const ElementId form = fake_bridge::add_element(element(u"panel", u"form"));
  fake_bridge::add_child(root, form);
  const ElementId label = fake_bridge::add_element(element(u"label", u"Title:"));
  const ElementId field = fake_bridge::add_element(element(u"text", u""));
  const ElementId other = fake_bridge::add_element(element(u"text", u""));
  const ElementId twin_a = fake_bridge::add_element(element(u"panel", u""));
  const ElementId twin_b = fake_bridge::add_element(element(u"panel", u""));
  // Insertion order sets the positions: label 0, field 1, other 2. Only `field` directly follows
  // the label.
  for (ElementId child : {label, field, other}) fake_bridge::add_child(form, child);
  fake_bridge::add_child(root, twin_a);
  fake_bridge::add_child(root, twin_b);
  build(root);
  auto node_named = [&](std::size_t index_in_parent, const std::string& role, std::optional<NodeId> parent) {
    for (const auto& [id, node] : tree_->nodes()) {
      if (node->role() == role && node->index_in_parent() == static_cast<std::int32_t>(index_in_parent) &&
          node->parent() == parent) {
        return node;
      }
    }
    // Non-fatal, since a fatal assertion can't be used in a lambda that returns a value; callers
    // stop on the null with ASSERT_NE.
    ADD_FAILURE() << role;
    return static_cast<const Node*>(nullptr);
  };
  const Node* form_node = node_named(0, "panel", NodeId{0});
  ASSERT_NE(form_node, nullptr);
  // An unnamed field right after its label: the label designates it.
  const Node* field_node = node_named(1, "text", form_node->id());
  ASSERT_NE(field_node, nullptr);
  const std::vector<std::string> field_suggestions = checked_suggestions(*field_node);
  ASSERT_FALSE(field_suggestions.empty());
  EXPECT_EQ(field_suggestions[0], "label[name='Title:'] + text");
  // Two unnamed panels alike: only positions tell them apart.
  const Node* twin = node_named(2, "panel", NodeId{0});
  ASSERT_NE(twin, nullptr);
  const std::vector<std::string> twin_suggestions = checked_suggestions(*twin);
  ASSERT_FALSE(twin_suggestions.empty());
  // index_in_parent counts from 0 and :nth-child from 1, so index 2 becomes 3.
  EXPECT_NE(twin_suggestions[0].find(":nth-child(3)"), std::string::npos) << twin_suggestions[0];
  // A uniquely named element is designated by its name first; positions come last if at all.
  const std::vector<std::string> form_suggestions = checked_suggestions(*form_node);
  ASSERT_FALSE(form_suggestions.empty());
  EXPECT_EQ(form_suggestions[0], "panel[name='form']");
  // Once one suggestion uses a position, each later one must too: name, position, position passes,
  // while position, name fails.
  for (std::size_t i = 1; i < form_suggestions.size(); ++i) {
    if (form_suggestions[i - 1].find(":nth-child") != std::string::npos) {
      EXPECT_NE(form_suggestions[i].find(":nth-child"), std::string::npos) << "positions come last";
    }
  }
}

TEST(QuoteValue, EscapesWhatTheLexerWouldReadOtherwise) {
  EXPECT_EQ(quote_value("plain"), "'plain'");
  EXPECT_EQ(quote_value("O'K"), "'O\\'K'");
  EXPECT_EQ(quote_value("a\\b"), "'a\\\\b'");
  // Line break and tab each become a backslash and a letter, keeping the quoted value on one line.
  EXPECT_EQ(quote_value("a\nb\tc"), "'a\\nb\\tc'");
  EXPECT_TRUE(is_role_identifier("push_button"));
  EXPECT_TRUE(is_role_identifier("_x-1"));
  // A digit can't come first, though "_x-1" shows that it may follow.
  EXPECT_FALSE(is_role_identifier("9_lives"));
  EXPECT_FALSE(is_role_identifier("r\xC3\xB4le"));
  EXPECT_FALSE(is_role_identifier(""));
}

}  // namespace
}  // namespace corvane::selector
