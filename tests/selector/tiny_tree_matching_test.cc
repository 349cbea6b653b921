// The matching engine on a tree of a few nodes held in memory, through the
// MatchTree interface alone: no snapshot, no bridge. The tree keeps no
// lower-case texts (the engine lowers them itself) and lists children it
// does not hold, which every walk must skip.
//
//   Main   frame
//   +- Tools  panel        OK    push button  (enabled, focused)
//   |                      Name  label
//   |                      (a child the tree does not hold)
//   |                      Ärger text
//   +- Empty  panel
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/selector/match_element.h"
#include "wrapper/selector/match_tree.h"
#include "wrapper/selector/match_values.h"
#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

struct TinyNode {
  std::string role;
  std::string name;
  std::vector<std::string> states;
  std::optional<std::size_t> parent;
  std::vector<std::size_t> children;  // may name nodes that are not held
  bool held = true;
};

class TinyTree {
 public:
  using Element = std::size_t;  // the node's index
  using RoleKey = std::string_view;

  explicit TinyTree(std::vector<TinyNode> nodes) : nodes_(std::move(nodes)) {}

  RoleKey role_key(const CompoundSelector& compound) const { return *compound.role; }
  bool has_role(Element e, RoleKey role) const { return nodes_[e].role == role; }
  bool same(Element a, Element b) const { return a == b; }
  std::optional<Element> parent(Element e) const { return held(nodes_[e].parent); }
  std::optional<Element> previous_sibling(Element e, Element parent) const {
    const std::int32_t index = index_in_parent(e);
    if (index == 0) return std::nullopt;
    return held(nodes_[parent].children[static_cast<std::size_t>(index - 1)]);
  }
  template <class Visit>
  void for_each_earlier_sibling(Element e, Element parent, Visit visit) const {
    for (std::size_t child : nodes_[parent].children) {
      if (child == e) return;
      if (held(child) && visit(child)) return;
    }
  }
  template <class Test>
  bool any_child(Element e, Test test) const {
    for (std::size_t child : nodes_[e].children) {
      if (held(child) && test(child)) return true;
    }
    return false;
  }
  template <class Test>
  bool any_descendant(Element e, Test test) const {
    for (std::size_t child : nodes_[e].children) {
      if (held(child) && (test(child) || any_descendant(child, test))) return true;
    }
    return false;
  }
  std::int32_t int_value(Element e, IntAttr name) const {
    return name == IntAttr::ChildrenCount ? static_cast<std::int32_t>(nodes_[e].children.size()) : 0;
  }
  bool bool_value(Element, BoolAttr) const { return false; }
  std::string_view text(Element e, StrAttr name) const {
    if (name == StrAttr::Name) return nodes_[e].name;
    return {};
  }
  std::optional<std::string_view> folded(Element, StrAttr) const { return std::nullopt; }
  bool has_state(Element e, const std::string& state) const {
    for (const std::string& held_state : nodes_[e].states) {
      if (held_state == state) return true;
    }
    return false;
  }
  std::int32_t index_in_parent(Element e) const {
    if (!nodes_[e].parent) return 0;
    const std::vector<std::size_t>& siblings = nodes_[*nodes_[e].parent].children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i] == e) return static_cast<std::int32_t>(i);
    }
    return -1;
  }
  std::optional<std::int64_t> index_from_end(Element e) const {
    if (!nodes_[e].parent) return 1;
    return static_cast<std::int64_t>(nodes_[*nodes_[e].parent].children.size()) - index_in_parent(e);
  }

  std::size_t size() const { return nodes_.size(); }
  const TinyNode& node(Element e) const { return nodes_[e]; }

 private:
  std::optional<Element> held(std::optional<std::size_t> index) const {
    if (!index || !nodes_[*index].held) return std::nullopt;
    return *index;
  }

  std::vector<TinyNode> nodes_;
};

static_assert(MatchTree<TinyTree>);

TinyTree tiny_tree() {
  return TinyTree({
      {"frame", "Main", {}, std::nullopt, {1, 6}},
      {"panel", "Tools", {}, 0, {2, 3, 4, 5}},
      {"push_button", "OK", {"enabled", "focused"}, 1, {}},
      {"label", "Name", {"enabled"}, 1, {}},
      {"push_button", "gone", {}, 1, {}, false},
      {"text", "\u00C4rger", {"enabled"}, 1, {}},
      {"panel", "Empty", {}, 0, {}},
  });
}

// The names of the held nodes the selector matches, in index order.
std::vector<std::string> matching_names(const TinyTree& tree, std::string_view text) {
  auto selector = parse_selector(text);
  EXPECT_TRUE(selector.has_value()) << text;
  if (!selector) return {};
  const LoweredValues lowered(*selector);
  const Matcher<TinyTree> matcher(tree, lowered);
  std::vector<std::string> names;
  for (std::size_t e = 0; e < tree.size(); ++e) {
    if (tree.node(e).held && matcher.matches(e, *selector, std::nullopt)) names.push_back(tree.node(e).name);
  }
  return names;
}

TEST(TinyTreeMatchingTest, SelectorsMatchThroughTheNodeInterfaceAlone) {
  const TinyTree tree = tiny_tree();
  struct Case {
    std::string selector;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      // Lower-cased by the engine, the tree keeping no lower-case form.
      {"push_button[name='ok' i]", {"OK"}},
      {"[name^='\u00E4r' i]", {"\u00C4rger"}},
      {"[name='^T' r]", {"Tools"}},
      // A child the tree does not hold is never a sibling, but keeps its place.
      {"label + text", {}},
      {"label ~ text", {"\u00C4rger"}},
      {"push_button", {"OK"}},
      {"*:nth-last-child(1)", {"Main", "\u00C4rger", "Empty"}},
      {"push_button:nth-last-child(4)", {"OK"}},
      {"frame label", {"Name"}},
      {"frame > panel:has(> push_button:require-state(focused))", {"Tools"}},
      {"panel:not(:has(*))", {"Empty"}},
      {"[children_count==4] > :exclude-state(focused)", {"Name", "\u00C4rger"}},
  };
  for (const Case& c : cases) EXPECT_EQ(matching_names(tree, c.selector), c.names) << c.selector;
}

}  // namespace
}  // namespace corvane::selector
