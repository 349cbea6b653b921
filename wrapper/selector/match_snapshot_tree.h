// TreeSource: a tree snapshot (wrapper/snapshot/tree.h) as the matching engine's
// MatchTree (wrapper/selector/match_tree.h).
//
// It works on node ids and their slots: the ancestor walks and role tests
// read the tree's per-id copies of parent and role, a node itself is read
// only when a compound tests more than its role; the lower-case texts that
// the tree keeps in columns (PageTexts) are read there. Present means stored in the
// tree. Role keys are the snapshot's role codes of every compound of the
// selector, worked out once when the source is made.
//
// Ownership: refers to the tree and to the selector, which must outlive it.
//
// Thread safety: read-only once made; the caller keeps the tree unchanged
// while it is used (nodes' lazy values synchronise themselves).
#ifndef CORVANE_WRAPPER_SELECTOR_TREE_SOURCE_H_
#define CORVANE_WRAPPER_SELECTOR_TREE_SOURCE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/match_tree.h"
#include "wrapper/selector/match_values.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {

class TreeSource {
 public:
  // A stored node: its id and its slot in the tree.
  struct Element {
    NodeId id;
    const Tree::Slot* slot;
  };
  using RoleKey = RoleCode;

  TreeSource(const Tree& tree, const Selector& selector) : tree_(tree) {
    for_each_compound(selector, [&](const CompoundSelector& compound) {
      if (compound.role) roles_.emplace_back(&compound, tree.role_code(*compound.role));
    });
    std::sort(roles_.begin(), roles_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (NodeId start : tree.page_starts()) {
      const std::size_t index = static_cast<std::size_t>(start >> Tree::kPageBits);
      pages_.resize(index + 1, nullptr);
      pages_[index] = tree.page(index);
    }
  }

  const Tree& tree() const { return tree_; }

  // The element of a stored node, or nothing.
  CORVANE_MATCH_INLINE std::optional<Element> element(NodeId id) const {
    // The tree's own lookup, from this source's copy of its page table: one
    // indirection less on the walks' hottest path.
    const NodeId page = id >> Tree::kPageBits;
    if (page >= pages_.size() || pages_[page] == nullptr) return std::nullopt;
    const Tree::Slot* slot = &pages_[page]->slots[slot_of(id)];
    if (!slot->node) return std::nullopt;
    return Element{id, slot};
  }

  // The code of a compound's role (the compound must name one, and be part of
  // the selector); kNoRole when no node of the snapshot has that role.
  RoleCode role_key(const CompoundSelector& compound) const {
    auto found =
        std::lower_bound(roles_.begin(), roles_.end(), &compound,
                         [](const auto& entry, const CompoundSelector* wanted) { return entry.first < wanted; });
    return found->second;
  }
  CORVANE_MATCH_INLINE bool has_role(const Element& e, RoleCode role) const { return e.slot->role == role; }
  bool same(const Element& a, const Element& b) const { return a.id == b.id; }

  CORVANE_MATCH_INLINE std::optional<Element> parent(const Element& e) const { return element(e.slot->parent); }

  CORVANE_MATCH_INLINE std::optional<Element> previous_sibling(const Element& e, const Element& parent) const {
    const Tree::Slot& own = *e.slot;
    if (own.siblings_by_id) {
      if (own.index_in_parent == 0) return std::nullopt;
      return element(e.id - 1);
    }
    const auto& siblings = parent.slot->node->children();
    const std::int64_t j = static_cast<std::int64_t>(own.index_in_parent) - 1;
    if (j < 0 || j >= static_cast<std::int64_t>(siblings.size())) return std::nullopt;
    return element(siblings[static_cast<std::size_t>(j)]);
  }

  template <class Visit>
  CORVANE_MATCH_INLINE void for_each_earlier_sibling(const Element& e, const Element& parent, Visit visit) const {
    const Tree::Slot& own = *e.slot;
    if (own.siblings_by_id) {
      for (NodeId sibling = e.id - static_cast<NodeId>(own.index_in_parent); sibling != e.id; ++sibling) {
        const std::optional<Element> found = element(sibling);
        if (found && visit(*found)) return;
      }
      return;
    }
    const auto& siblings = parent.slot->node->children();
    const std::size_t limit =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(own.index_in_parent, 0)), siblings.size());
    for (std::size_t i = 0; i < limit; ++i) {
      const std::optional<Element> found = element(siblings[i]);
      if (found && visit(*found)) return;
    }
  }

  template <class Test>
  bool any_child(const Element& e, Test test) const {
    for (NodeId child : e.slot->node->children()) {
      const std::optional<Element> found = element(child);
      if (found && test(*found)) return true;
    }
    return false;
  }

  template <class Test>
  bool any_descendant(const Element& e, Test test) const {
    for (NodeId id : tree_.descendants(e.slot->node->children())) {
      const std::optional<Element> found = element(id);
      if (found && test(*found)) return true;
    }
    return false;
  }

  std::int32_t int_value(const Element& e, IntAttr name) const {
    const Node& node = *e.slot->node;
    switch (name) {
      case IntAttr::X:
        return node.x();
      case IntAttr::Y:
        return node.y();
      case IntAttr::Width:
        return node.width();
      case IntAttr::Height:
        return node.height();
      case IntAttr::ChildrenCount:
        return node.children_count();
      case IntAttr::Depth:
        return node.depth();
    }
    return 0;
  }

  bool bool_value(const Element& e, BoolAttr name) const {
    const Node& node = *e.slot->node;
    switch (name) {
      case BoolAttr::AccessibleAction:
        return node.accessible_action();
      case BoolAttr::AccessibleText:
        return node.accessible_text();
      case BoolAttr::AccessibleSelection:
        return node.accessible_selection();
    }
    return false;
  }

  // A node tried on its own is read from its own copies of the texts, which
  // sit beside the fields its other tests read: its page's column would cost
  // a further cache line or two per node (whole-page scans read the columns,
  // in candidates.cc).
  std::string_view text(const Element& e, StrAttr name) const {
    const Node& node = *e.slot->node;
    switch (name) {
      case StrAttr::Name:
        return node.name();
      case StrAttr::Description:
        return node.description();
      case StrAttr::States:
        return node.states_text();
      case StrAttr::StatesEnUs:
        return node.states_en_us_text();
      case StrAttr::Text:
        return node.text();
      case StrAttr::Actions:
        return node.actions_text();
    }
    return node.name();
  }
  // The lower-case form, for case-insensitive tests: only the page's column
  // keeps one, so it is read there rather than folded again.
  std::optional<std::string_view> folded(const Element& e, StrAttr name) const {
    const std::optional<ScanText> column = scan_text_of(name);
    if (!column) return std::nullopt;
    return texts_of(e.id).folded(*column, slot_of(e.id));
  }

  bool has_state(const Element& e, const std::string& state) const {
    const auto& states = e.slot->node->states_en_us();
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  std::int32_t index_in_parent(const Element& e) const { return e.slot->node->index_in_parent(); }

  std::optional<std::int64_t> index_from_end(const Element& e) const {
    const Node& node = *e.slot->node;
    if (!node.parent()) return 1;
    const Node* parent = tree_.get(*node.parent());
    if (parent == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(parent->children_count()) - node.index_in_parent();
  }

  // The column of a text that the tree keeps for scans; nothing for the
  // values fetched from the bridge on first use (text, actions).
  static std::optional<ScanText> scan_text_of(StrAttr name) {
    switch (name) {
      case StrAttr::Name:
        return ScanText::Name;
      case StrAttr::Description:
        return ScanText::Description;
      case StrAttr::States:
        return ScanText::States;
      case StrAttr::StatesEnUs:
        return ScanText::StatesEnUs;
      case StrAttr::Text:
      case StrAttr::Actions:
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  // The scanned texts of a stored node's page, and its slot there.
  const PageTexts& texts_of(NodeId id) const { return pages_[id >> Tree::kPageBits]->texts; }
  static std::size_t slot_of(NodeId id) { return static_cast<std::size_t>(id & (Tree::kPageSize - 1)); }

  const Tree& tree_;
  std::vector<std::pair<const CompoundSelector*, RoleCode>> roles_;
  std::vector<const Tree::Page*> pages_;  // the tree's pages by index, null where none
};

static_assert(MatchTree<TreeSource>);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_TREE_SOURCE_H_
