#include "wrapper/selector/matching.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "wrapper/parallel.h"
#include "wrapper/selector/stack_headroom.h"
#include "wrapper/text.h"

namespace corvane::selector {
namespace {

// How a failed chain ends, so that backtracking stops as soon as no other
// choice of ancestor or sibling further right can succeed. Without these the
// result would be the same, only slower (ancestor chains are walked again for
// every ancestor tried).
enum class ChainResult {
  Matched,
  // The compound failed on this node; another sibling or ancestor may do.
  RestartFromClosestLaterSibling,
  // A sibling chain ran out; only a different ancestor can still help.
  RestartFromClosestDescendant,
  // An ancestor chain ran out: every other choice sees a subset of these
  // ancestors, so nothing to the right can succeed either.
  NotMatchedGlobally,
};

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool white_space_at(std::string_view text, std::size_t& pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  return is_white_space(next_code_point(text, pos));
}

bool contains_word(std::string_view haystack, std::string_view word) {
  if (word.empty()) return false;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < haystack.size()) {
    std::size_t before = pos;
    if (white_space_at(haystack, pos)) {
      if (haystack.substr(piece_start, before - piece_start) == word) return true;
      piece_start = pos;
    }
  }
  return haystack.substr(piece_start) == word;
}

bool compare_plain(StrOp op, std::string_view haystack, std::string_view value) {
  switch (op) {
    case StrOp::Eq:
      return haystack == value;
    case StrOp::ContainsWord:
      return contains_word(haystack, value);
    case StrOp::Starts:
      return haystack.starts_with(value);
    case StrOp::Ends:
      return haystack.ends_with(value);
    case StrOp::Contains:
      return haystack.find(value) != std::string_view::npos;
  }
  return false;
}

bool compare_int(IntOp op, std::int32_t v, std::int32_t w) {
  switch (op) {
    case IntOp::Eq:
      return v == w;
    case IntOp::Ne:
      return v != w;
    case IntOp::Le:
      return v <= w;
    case IntOp::Ge:
      return v >= w;
    case IntOp::Lt:
      return v < w;
    case IntOp::Gt:
      return v > w;
  }
  return false;
}

std::int32_t int_value(const Node& node, IntAttr name) {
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

bool bool_value(const Node& node, BoolAttr name) {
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

// The column of a text that the tree keeps for scans; nothing for the
// values fetched from the bridge on first use (text, actions).
std::optional<ScanText> scan_text_of(StrAttr name) {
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

const std::string& str_value(const Node& node, StrAttr name) {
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

bool is_sibling(Combinator combinator) {
  return combinator == Combinator::NextSibling || combinator == Combinator::SubsequentSibling;
}

// What a search works out once from its selector instead of once per node:
// the role code of every compound's role in this snapshot, and the lower-cased
// values of the case-insensitive plain tests.
class SearchPlan {
 public:
  SearchPlan(const Selector& selector, const Tree& tree) {
    std::vector<const Selector*> pending{&selector};
    auto visit_compound = [&](const CompoundSelector& compound) {
      if (compound.role) roles_.emplace_back(&compound, tree.role_code(*compound.role));
      for (const AttrTest& attr : compound.attrs) {
        const auto* test = std::get_if<StrTest>(&attr);
        if (test == nullptr || !test->flags.case_insensitive) continue;
        if (const auto* plain = std::get_if<Plain>(&test->value)) {
          lowered_.emplace_back(test, lower_case(plain->text));
        }
      }
      for (const PseudoClass& pseudo : compound.pseudo_classes) {
        if (const auto* has = std::get_if<Has>(&pseudo)) pending.push_back(has->selector.get());
        if (const auto* negation = std::get_if<Not>(&pseudo)) pending.push_back(negation->selector.get());
      }
    };
    while (!pending.empty()) {
      const Selector* current = pending.back();
      pending.pop_back();
      if (current == nullptr) continue;
      for (const ComplexSelector& alternative : current->alternatives) {
        for (const auto& entry : alternative.body) visit_compound(entry.first);
        visit_compound(alternative.last);
      }
    }
    std::sort(roles_.begin(), roles_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(lowered_.begin(), lowered_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The code of a compound's role (the compound must name one); kNoRole when
  // no node of the snapshot has that role.
  RoleCode role_of(const CompoundSelector& compound) const { return lookup(roles_, &compound); }
  const std::string& lowered(const StrTest& test) const { return lookup(lowered_, &test); }

 private:
  template <class Key, class Value>
  static const Value& lookup(const std::vector<std::pair<const Key*, Value>>& entries, const Key* key) {
    auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                  [](const auto& entry, const Key* wanted) { return entry.first < wanted; });
    return found->second;
  }

  std::vector<std::pair<const CompoundSelector*, RoleCode>> roles_;
  std::vector<std::pair<const StrTest*, std::string>> lowered_;
};

constexpr NodeId kNoScope = Tree::kNoNode;

// Works on node ids: the ancestor walks and role tests read the tree's
// per-id copies of parent and role, and a node itself is read only when a
// compound tests more than its role. Every id handed to it is of a stored node.
class Matcher {
 public:
  Matcher(const Tree& tree, const SearchPlan& plan) : tree_(tree), plan_(plan) {}

  // `slot` is the id's slot in the tree.
  bool matches(NodeId id, const Tree::Slot& slot, const Selector& selector, NodeId scope) const {
    for (const ComplexSelector& alternative : selector.alternatives) {
      if (matches_alternative(id, slot, alternative, scope)) return true;
    }
    return false;
  }

  bool matches_alternative(NodeId id, const Tree::Slot& slot, const ComplexSelector& alternative,
                           NodeId scope) const {
    // Most nodes tried fail on the subject's role, which needs no more.
    if (alternative.last.role && slot.role != plan_.role_of(alternative.last)) return false;
    return match_complex(id, slot, alternative.head, alternative.body, alternative.last, scope) ==
           ChainResult::Matched;
  }

 private:
  using Body = std::span<const std::pair<CompoundSelector, Combinator>>;

  const Node& node_at(NodeId id) const { return *tree_.get(id); }

  // The slot of a stored node, or nullptr.
  const Tree::Slot* stored_slot(NodeId id) const {
    const Tree::Slot* slot = tree_.slot_at(id);
    return slot != nullptr && slot->node ? slot : nullptr;
  }

  // Tests the chain that ends with `last` on a stored node, `own` being its
  // slot, whose role the caller has found to be `last`'s (when it names one):
  // most nodes tried fail on that alone, which is told from the slots without
  // going further.
  ChainResult match_complex(NodeId id, const Tree::Slot& own, const std::optional<Combinator>& head, Body body,
                            const CompoundSelector& last, NodeId scope) const {
    // Nested `:not(`/`:has(` and long chains recurse once per level; deep
    // selectors continue on a fresh stack instead of overflowing this one.
    return with_stack_headroom([&] { return match_complex_here(id, own, head, body, last, scope); });
  }

  ChainResult match_complex_here(NodeId id, const Tree::Slot& own, const std::optional<Combinator>& head,
                                 Body body, const CompoundSelector& last, NodeId scope) const {
    if (!match_compound(last, id, scope)) return ChainResult::RestartFromClosestLaterSibling;
    if (body.empty() && !head) return ChainResult::Matched;
    // A relative alternative ends at the scope: its head leads to the node
    // that `:has()` is testing.
    Combinator combinator = body.empty() ? *head : body.front().second;
    // The walks below try many related nodes; most fail on the next
    // compound's role, which is told from the tree's role copies here.
    std::optional<RoleCode> next_role;
    if (!body.empty() && body.front().first.role) next_role = plan_.role_of(body.front().first);
    auto rest = [&](NodeId related, const Tree::Slot& slot) {
      if (body.empty()) {
        return related == scope ? ChainResult::Matched : ChainResult::RestartFromClosestLaterSibling;
      }
      if (next_role && slot.role != *next_role) {
        return ChainResult::RestartFromClosestLaterSibling;  // what the compound's failure gives
      }
      return match_complex(related, slot, head, body.subspan(1), body.front().first, scope);
    };
    const ChainResult candidate_not_found = is_sibling(combinator)
                                                ? ChainResult::RestartFromClosestDescendant
                                                : ChainResult::NotMatchedGlobally;
    // Returns a result to stop the walk with, or nothing to try the next one.
    auto judge = [&](ChainResult result) -> std::optional<ChainResult> {
      if (result == ChainResult::Matched || result == ChainResult::NotMatchedGlobally) return result;
      switch (combinator) {
        case Combinator::NextSibling:
          return result;
        case Combinator::Child:
          return ChainResult::RestartFromClosestDescendant;
        case Combinator::Descendant:
        case Combinator::SubsequentSibling:
          // Earlier siblings are tried from the first one on, so a sibling
          // chain that ran out for one of them may still succeed for a later.
          return std::nullopt;
      }
      return std::nullopt;
    };

    const NodeId parent = own.parent;
    const Tree::Slot* parent_slot = stored_slot(parent);
    if (parent_slot == nullptr) return candidate_not_found;
    switch (combinator) {
      case Combinator::Child: {
        if (auto verdict = judge(rest(parent, *parent_slot))) return *verdict;
        return candidate_not_found;
      }
      case Combinator::Descendant: {
        NodeId up = parent;
        for (const Tree::Slot* up_slot = parent_slot; up_slot != nullptr; up_slot = stored_slot(up)) {
          if (auto verdict = judge(rest(up, *up_slot))) return *verdict;
          up = up_slot->parent;
        }
        return candidate_not_found;
      }
      case Combinator::NextSibling: {
        if (own.siblings_by_id) {
          if (own.index_in_parent == 0) return candidate_not_found;
          if (const Tree::Slot* sibling_slot = stored_slot(id - 1)) {
            if (auto verdict = judge(rest(id - 1, *sibling_slot))) return *verdict;
          }
          return candidate_not_found;
        }
        const auto& siblings = parent_slot->node->children();
        std::int64_t j = static_cast<std::int64_t>(own.index_in_parent) - 1;
        if (j >= 0 && j < static_cast<std::int64_t>(siblings.size())) {
          const NodeId sibling = siblings[static_cast<std::size_t>(j)];
          if (const Tree::Slot* sibling_slot = stored_slot(sibling)) {
            if (auto verdict = judge(rest(sibling, *sibling_slot))) return *verdict;
          }
        }
        return candidate_not_found;
      }
      case Combinator::SubsequentSibling: {
        if (own.siblings_by_id) {
          for (NodeId sibling = id - static_cast<NodeId>(own.index_in_parent); sibling != id; ++sibling) {
            const Tree::Slot* sibling_slot = stored_slot(sibling);
            if (sibling_slot == nullptr) continue;
            if (auto verdict = judge(rest(sibling, *sibling_slot))) return *verdict;
          }
          return candidate_not_found;
        }
        const auto& siblings = parent_slot->node->children();
        std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(std::max(own.index_in_parent, 0)),
                                                  siblings.size());
        for (std::size_t i = 0; i < limit; ++i) {
          const Tree::Slot* sibling_slot = stored_slot(siblings[i]);
          if (sibling_slot == nullptr) continue;
          if (auto verdict = judge(rest(siblings[i], *sibling_slot))) return *verdict;
        }
        return candidate_not_found;
      }
    }
    return candidate_not_found;
  }

  // The compound's role has been checked by the caller (see match_complex).
  bool match_compound(const CompoundSelector& compound, NodeId id, NodeId scope) const {
    if (compound.attrs.empty() && compound.pseudo_classes.empty()) return true;
    const Node& node = node_at(id);
    for (const PseudoClass& pseudo : compound.pseudo_classes) {
      if (std::holds_alternative<Has>(pseudo) || std::holds_alternative<Not>(pseudo)) continue;
      if (!match_pseudo(pseudo, node, scope)) return false;
    }
    for (const AttrTest& attr : compound.attrs) {
      if (!match_attr(attr, node)) return false;
    }
    for (const PseudoClass& pseudo : compound.pseudo_classes) {
      if (!std::holds_alternative<Has>(pseudo) && !std::holds_alternative<Not>(pseudo)) continue;
      if (!match_pseudo(pseudo, node, scope)) return false;
    }
    return true;
  }

  // A node tried one at a time reads its own copies of the texts: they sit
  // beside the fields its other tests read, where the page's columns would
  // cost a further cache line each. Whole-page scans read the columns
  // (ColumnScan).
  bool match_attr(const AttrTest& attr, const Node& node) const {
    if (const auto* test = std::get_if<IntTest>(&attr)) {
      return test->value && compare_int(test->op, int_value(node, test->name), *test->value);
    }
    if (const auto* test = std::get_if<BoolTest>(&attr)) return bool_value(node, test->name);
    const auto& test = std::get<StrTest>(attr);
    const std::string& haystack = str_value(node, test.name);
    if (const auto* regex = std::get_if<Regex>(&test.value)) {
      return regex->regex && RE2::PartialMatch(haystack, *regex->regex);
    }
    const std::string& plain = std::get<Plain>(test.value).text;
    if (!test.flags.case_insensitive) return compare_plain(test.op, haystack, plain);
    return match_case_insensitive(test.op, haystack, plan_.lowered(test));
  }

  static bool match_case_insensitive(StrOp op, const std::string& haystack, const std::string& value) {
    if (op == StrOp::Eq) {
      // One pass while the text is ASCII, whose full lower-case mapping is
      // ASCII lower-casing: up to the first other character the lowered text
      // lines up with the original, and later characters can only lengthen
      // it, so a difference there is final.
      for (std::size_t i = 0; i < haystack.size(); ++i) {
        const char c = haystack[i];
        if (static_cast<unsigned char>(c) >= 0x80) return lower_case(haystack) == value;
        if (i >= value.size() || ascii_lower(c) != value[i]) return false;
      }
      return haystack.size() == value.size();
    }
    if (is_ascii(haystack)) {
      thread_local std::string lowered;
      lowered.assign(haystack);
      for (char& c : lowered) c = ascii_lower(c);
      return compare_plain(op, lowered, value);
    }
    return compare_plain(op, lower_case(haystack), value);
  }

  bool match_pseudo(const PseudoClass& pseudo, const Node& node, NodeId scope) const {
    return std::visit(
        [&](const auto& q) -> bool {
          using Q = std::decay_t<decltype(q)>;
          if constexpr (std::is_same_v<Q, Scope>) {
            return node.id() == scope;
          } else if constexpr (std::is_same_v<Q, Has>) {
            return q.selector && match_has(*q.selector, node);
          } else if constexpr (std::is_same_v<Q, Not>) {
            return !(q.selector && matches(node.id(), *tree_.slot_at(node.id()), *q.selector, scope));
          } else if constexpr (std::is_same_v<Q, RequireState>) {
            const auto& states = node.states_en_us();
            return std::find(states.begin(), states.end(), q.state) != states.end();
          } else if constexpr (std::is_same_v<Q, ExcludeState>) {
            const auto& states = node.states_en_us();
            return std::find(states.begin(), states.end(), q.state) == states.end();
          } else if constexpr (std::is_same_v<Q, NthChild>) {
            return static_cast<std::int64_t>(node.index_in_parent()) + 1 == q.n;
          } else {
            static_assert(std::is_same_v<Q, NthLastChild>);
            if (!node.parent()) return q.n == 1;
            const Node* parent = tree_.get(*node.parent());
            if (parent == nullptr) return false;
            return static_cast<std::int64_t>(parent->children_count()) - node.index_in_parent() == q.n;
          }
        },
        pseudo);
  }

  bool match_has(const Selector& argument, const Node& node) const {
    bool sibling_head = false;
    bool only_near = !argument.alternatives.empty();
    bool any_child_head = false;
    for (const ComplexSelector& alternative : argument.alternatives) {
      if (alternative.head && is_sibling(*alternative.head)) sibling_head = true;
      if (alternative.head == Combinator::Child) any_child_head = true;
      // `> a`, `+ a` and `~ a` can only designate nodes one level below the
      // search root, so deeper descendants need no test.
      if (!alternative.head || *alternative.head == Combinator::Descendant ||
          !alternative.body.empty()) {
        only_near = false;
      }
    }
    const Node* search_root = &node;
    if (sibling_head && node.parent()) {
      if (const Node* parent = tree_.get(*node.parent())) search_root = parent;
    }
    auto test = [&](NodeId candidate) {
      const Tree::Slot* slot = stored_slot(candidate);
      return slot != nullptr && matches(candidate, *slot, argument, node.id());
    };
    if (only_near && !(sibling_head && any_child_head)) {
      return std::any_of(search_root->children().begin(), search_root->children().end(), test);
    }
    for (NodeId candidate : tree_.descendants(search_root->children())) {
      if (test(candidate)) return true;
    }
    return false;
  }

  const Tree& tree_;
  const SearchPlan& plan_;
};

// The candidates of a search: the ids that the role index lists, or every id
// of the tree's pages in use. Ids whose node is gone are skipped while
// testing, so that the lookups spread over the pool's workers too.
struct Candidates {
  std::vector<NodeId> ids;  // from the index, or the pages' first ids
  bool from_index = false;

  std::size_t size() const { return from_index ? ids.size() : ids.size() * Tree::kPageSize; }
  NodeId at(std::size_t i) const {
    return from_index ? ids[i] : ids[i >> Tree::kPageBits] + (i & (Tree::kPageSize - 1));
  }
};

Candidates collect_candidates(const Tree& tree, const Selector& selector) {
  Candidates candidates;
  std::vector<const std::string*> roles;
  for (const ComplexSelector& alternative : selector.alternatives) {
    if (!alternative.last.role) {
      candidates.ids = tree.page_starts();
      return candidates;
    }
    const std::string& role = *alternative.last.role;
    if (std::none_of(roles.begin(), roles.end(), [&](const std::string* seen) { return *seen == role; })) {
      roles.push_back(&role);
    }
  }
  candidates.from_index = true;
  for (const std::string* role : roles) {
    auto found = tree.by_role().find(*role);
    if (found == tree.by_role().end()) continue;
    candidates.ids.insert(candidates.ids.end(), found->second.begin(), found->second.end());
  }
  return candidates;
}

// Small searches run in few chunks, so that waking workers does not cost more
// than the tests themselves.
constexpr std::size_t kGrainSize = 512;

// A search over many nodes waits mostly for memory: the nodes lie scattered
// over the heap. Asking for a node's first cache lines a few candidates ahead
// overlaps those waits.
constexpr std::size_t kPrefetchDistance = 8;

void prefetch_address(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

void prefetch_node(const Node* node) {
  if (node == nullptr) return;
  prefetch_address(node);
  prefetch_address(reinterpret_cast<const char*>(node) + 64);
}

// What testing a candidate reads besides its own slot: the candidate node
// when its subject compound tests more than the role; the parent's slot when
// a combinator leads away from the candidate; the parent node, whose list of
// children the sibling combinators walk.
struct Reads {
  bool candidate = false;
  bool parent_slot = false;
  bool parent = false;
};

Reads reads_of(const Selector& selector) {
  Reads reads;
  for (const ComplexSelector& alternative : selector.alternatives) {
    if (!alternative.last.attrs.empty() || !alternative.last.pseudo_classes.empty()) reads.candidate = true;
    std::optional<Combinator> first =
        alternative.body.empty() ? alternative.head : std::optional<Combinator>(alternative.body.front().second);
    if (first) reads.parent_slot = true;
    if (first && is_sibling(*first)) reads.parent = true;
  }
  return reads;
}

// Runs `test(index, id, slot)` for every candidate whose node is stored,
// chunk by chunk on the pool. `test` returns false to end its chunk early.
//
// A search waits mostly for memory: slots and nodes of candidates far apart.
// So each chunk asks ahead for what the tests of later candidates will read,
// one step of the chain further for candidates nearer in turn: the slot of
// the candidate 4 distances ahead; the node and the parent's slot of the one
// 3 ahead; the parent node of the one 2 ahead; the parent's list of children
// of the next one. Each step reads only what the step before brought in.
template <class Test>
void for_each_candidate(const Tree& tree, const Selector& selector, const Candidates& candidates,
                        tbb::task_group_context& context, Test test) {
  const Reads reads = reads_of(selector);
  parallel_for_chunks(candidates.size(), kGrainSize, context, [&](std::size_t begin, std::size_t end) {
    auto ahead = [&](std::size_t i, std::size_t distances) -> const Tree::Slot* {
      const std::size_t at = i + distances * kPrefetchDistance;
      return at < end ? tree.slot_at(candidates.at(at)) : nullptr;
    };
    auto parent_slot = [&](const Tree::Slot* slot) {
      return slot != nullptr ? tree.slot_at(slot->parent) : nullptr;
    };
    for (std::size_t i = begin; i != end; ++i) {
      if (candidates.from_index) {
        // Consecutive ids (a scan of every node) need no help.
        if (const Tree::Slot* slot = ahead(i, 4)) prefetch_address(slot);
      }
      if (const Tree::Slot* slot = ahead(i, 3)) {
        if (reads.candidate) prefetch_node(slot->node.get());
        if (reads.parent_slot) {
          if (const Tree::Slot* parent = parent_slot(slot)) prefetch_address(parent);
        }
      }
      if (reads.parent) {
        // Siblings found by id lie next to the candidate's slot.
        auto walks_list = [](const Tree::Slot* slot) { return slot != nullptr && !slot->siblings_by_id; };
        if (const Tree::Slot* slot = ahead(i, 2); walks_list(slot)) {
          if (const Tree::Slot* parent = parent_slot(slot)) prefetch_node(parent->node.get());
        }
        if (const Tree::Slot* slot = ahead(i, 1); walks_list(slot)) {
          if (const Tree::Slot* parent = parent_slot(slot); parent != nullptr && parent->node) {
            prefetch_address(parent->node->children().data());
          }
        }
      }
      const NodeId id = candidates.at(i);
      const Tree::Slot* slot = tree.slot_at(id);
      if (slot != nullptr && slot->node && !test(i, id, *slot)) return;
    }
  });
}

// One bit per slot of a page, as in Tree::Page::present.
using Bits = std::array<std::uint64_t, Tree::kPageSize / 64>;

// Calls `visit(index)` for every set bit, in ascending order; `visit` may
// clear bits already visited.
template <class Visit>
void for_each_bit(const Bits& bits, Visit visit) {
  for (std::size_t word = 0; word < bits.size(); ++word) {
    for (std::uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
      visit(word * 64 + static_cast<std::size_t>(std::countr_zero(rest)));
    }
  }
}

// Byte comparisons for the short texts that names mostly are, where a call
// into the C library costs more than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t size) {
  if (size > 16) return std::memcmp(a, b, size) == 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether `wanted` occurs in the text, which PageTexts::kPadding readable
// bytes follow. Short texts are searched a word at a time for the first
// byte; a flagged byte may be a false one (above a true one), so each is
// confirmed before the rest of `wanted` is compared.
bool contains_bytes(const char* text, std::size_t size, const char* wanted, std::size_t wanted_size) {
  if (wanted_size == 0) return true;
  if (size < wanted_size) return false;
  if constexpr (std::endian::native == std::endian::little) {
    if (size <= PageTexts::kPadding) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHighs = 0x8080808080808080u;
      const std::uint64_t pattern = kOnes * static_cast<unsigned char>(wanted[0]);
      const std::size_t last_start = size - wanted_size;  // the last place an occurrence can begin
      for (std::size_t base = 0; base <= last_start; base += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + base, sizeof word);
        word ^= pattern;
        std::uint64_t flagged = (word - kOnes) & ~word & kHighs;
        const std::size_t starts = last_start - base + 1;  // places in this word
        if (starts < 8) flagged &= (std::uint64_t{1} << (8 * starts)) - 1;
        for (; flagged != 0; flagged &= flagged - 1) {
          const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
          if (text[at] == wanted[0] && same_bytes(text + at + 1, wanted + 1, wanted_size - 1)) return true;
        }
      }
      return false;
    }
  }
  return std::string_view(text, size).find(std::string_view(wanted, wanted_size)) != std::string_view::npos;
}

// A search over every node: the tests of each alternative's subject compound
// that the page's text columns decide (plain and regular-expression tests of
// name, description and states) are run there first, in slot order, so that
// most nodes are rejected without reading more than their page's columns.
// An alternative with nothing further to test is decided there; any other is
// handed to the matcher for the nodes that pass.
class ColumnScan {
 public:
  ColumnScan(const Selector& selector, const SearchPlan& plan) {
    for (const ComplexSelector& alternative : selector.alternatives) {
      Alternative scan{&alternative, std::nullopt, {}, !alternative.head && alternative.body.empty() &&
                                                           alternative.last.pseudo_classes.empty()};
      if (alternative.last.role) scan.role = plan.role_of(alternative.last);
      bool possible = true;
      for (const AttrTest& attr : alternative.last.attrs) {
        const auto* test = std::get_if<StrTest>(&attr);
        const std::optional<ScanText> column = test != nullptr ? scan_text_of(test->name) : std::nullopt;
        if (!column) {
          scan.decided = false;
          continue;
        }
        if (const auto* regex = std::get_if<Regex>(&test->value)) {
          if (!regex->regex) possible = false;  // an expression that did not compile matches nothing
          scan.tests.push_back(ColumnTest{*column, false, test->op, {}, regex->regex.get()});
        } else if (test->flags.case_insensitive) {
          scan.tests.push_back(ColumnTest{*column, true, test->op, plan.lowered(*test), nullptr});
        } else {
          scan.tests.push_back(ColumnTest{*column, false, test->op, std::get<Plain>(test->value).text, nullptr});
        }
      }
      if (possible) alternatives_.push_back(std::move(scan));
    }
  }

  // Clears in `bits` (one per slot of the page, set for the slots to test)
  // the slots whose node the selector does not match.
  void filter_page(const Matcher& matcher, NodeId first, const Tree::Page& page, Bits& bits) const {
    Bits matched{};
    for (const Alternative& alternative : alternatives_) {
      Bits pending;
      for (std::size_t word = 0; word < pending.size(); ++word) pending[word] = bits[word] & ~matched[word];
      if (alternative.role) {
        for_each_bit(pending, [&](std::size_t index) {
          if (page.slots[index].role != *alternative.role) clear_bit(pending, index);
        });
      }
      for (const ColumnTest& test : alternative.tests) test.filter(page.texts, pending);
      if (!alternative.decided) {
        for_each_bit(pending, [&](std::size_t index) {
          if (!matcher.matches_alternative(first + index, page.slots[index], *alternative.selector, kNoScope)) {
            clear_bit(pending, index);
          }
        });
      }
      for (std::size_t word = 0; word < matched.size(); ++word) matched[word] |= pending[word];
    }
    bits = matched;
  }

 private:
  static void clear_bit(Bits& bits, std::size_t index) { bits[index / 64] &= ~(std::uint64_t{1} << (index % 64)); }

  // A test of one column, run over a page's slots at a time: what varies
  // from test to test is chosen once per page, not once per node.
  struct ColumnTest {
    ScanText column;
    bool folded;  // the lower-case column, for case-insensitive plain tests
    StrOp op;
    std::string_view value;
    const RE2* regex;  // when set, instead of op and value

    void filter(const PageTexts& texts, Bits& bits) const {
      const PageTexts::Column& refs = texts.column(column, folded);
      const char* chars = texts.chars();
      auto keep_if = [&](auto passes) {
        for_each_bit(bits, [&](std::size_t index) {
          const PageTexts::Ref ref = refs[index];
          if (!passes(ref, chars + ref.offset)) clear_bit(bits, index);
        });
      };
      const std::size_t size = value.size();
      const char* wanted = value.data();
      if (regex != nullptr) {
        keep_if([&](PageTexts::Ref ref, const char* text) {
          return RE2::PartialMatch(std::string_view(text, ref.size), *regex);
        });
        return;
      }
      switch (op) {
        case StrOp::Eq:
          // Most texts differ in size, which is told without reading them.
          keep_if([&](PageTexts::Ref ref, const char* text) {
            return ref.size == size && same_bytes(text, wanted, size);
          });
          return;
        case StrOp::Starts:
          keep_if([&](PageTexts::Ref ref, const char* text) {
            return ref.size >= size && same_bytes(text, wanted, size);
          });
          return;
        case StrOp::Ends:
          keep_if([&](PageTexts::Ref ref, const char* text) {
            return ref.size >= size && same_bytes(text + (ref.size - size), wanted, size);
          });
          return;
        case StrOp::Contains:
          keep_if([&](PageTexts::Ref ref, const char* text) { return contains_bytes(text, ref.size, wanted, size); });
          return;
        case StrOp::ContainsWord:
          keep_if([&](PageTexts::Ref ref, const char* text) {
            return contains_word(std::string_view(text, ref.size), value);
          });
          return;
      }
    }
  };
  struct Alternative {
    const ComplexSelector* selector;
    std::optional<RoleCode> role;
    std::vector<ColumnTest> tests;
    bool decided;  // the role and the tests are all there is to the alternative
  };

  std::vector<Alternative> alternatives_;
};

// Runs `found(index, id, slot)` for every stored node that the selector
// matches, over every page that the candidates list, a chunk of pages at a
// time on the pool; `index` is the node's candidate index. `found` returns
// false to end its chunk early.
template <class Found>
void scan_every_node(const Tree& tree, const Selector& selector, const SearchPlan& plan, const Matcher& matcher,
                     const Candidates& candidates, tbb::task_group_context& context, Found found) {
  const ColumnScan scan(selector, plan);
  parallel_for_chunks(candidates.ids.size(), 1, context, [&](std::size_t begin, std::size_t end) {
    for (std::size_t ordinal = begin; ordinal != end; ++ordinal) {
      const NodeId first = candidates.ids[ordinal];
      const Tree::Page* page = tree.page(static_cast<std::size_t>(first >> Tree::kPageBits));
      if (page == nullptr) continue;
      Bits bits = page->present;
      scan.filter_page(matcher, first, *page, bits);
      bool going = true;
      for_each_bit(bits, [&](std::size_t index) {
        if (going && !found((ordinal << Tree::kPageBits) + index, first + index, page->slots[index])) going = false;
      });
      if (!going) return;
    }
  });
}

// A candidate's entry in a search for every match: the match's document
// position, or kUnmatched.
constexpr std::uint32_t kUnmatched = ~std::uint32_t{0};

// With at least one match in this many stored nodes, matches are put in
// document order by placing each at its position in a table of every
// position; with fewer, by sorting them: by comparison below kRadixSortFrom
// matches, else by the positions' digits, two passes of at most
// kMaxRadixBits bits each for trees of up to 2^(2 * kMaxRadixBits) nodes.
constexpr std::size_t kPlaceWhenOneMatchIn = 16;
constexpr std::size_t kRadixSortFrom = 256;
constexpr unsigned kMaxRadixBits = 12;

// Sorts keys (document position in the upper 32 bits) by position, least
// significant digit first: a few passes over the keys instead of a comparison
// sort's unpredictable branches. `positions` is one more than the largest.
void radix_sort_by_position(std::vector<std::uint64_t>& keys, std::size_t positions) {
  unsigned bits = 0;  // of the largest position
  while (bits < 32 && ((positions - 1) >> bits) != 0) ++bits;
  const unsigned digit_bits = std::max(1u, std::min(kMaxRadixBits, (bits + 1) / 2));
  const std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
  std::vector<std::uint64_t> buffer(keys.size());
  std::vector<std::uint32_t> starts((std::size_t{1} << digit_bits) + 1);
  for (unsigned shift = 32; shift < 32 + bits; shift += digit_bits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (std::uint64_t key : keys) ++starts[((key >> shift) & mask) + 1];
    for (std::size_t digit = 1; digit < starts.size(); ++digit) starts[digit] += starts[digit - 1];
    for (std::uint64_t key : keys) buffer[starts[(key >> shift) & mask]++] = key;
    keys.swap(buffer);
  }
}

// The candidates' indexes whose entry in `positions` is a match, in document
// order.
std::vector<std::uint32_t> matches_in_document_order(const Tree& tree, const std::vector<std::uint32_t>& positions) {
  const std::size_t count = static_cast<std::size_t>(
      std::count_if(positions.begin(), positions.end(), [](std::uint32_t position) { return position != kUnmatched; }));
  std::vector<std::uint32_t> order;
  order.reserve(count);
  const std::size_t stored = tree.nodes().size();
  if (count * kPlaceWhenOneMatchIn >= stored) {
    std::vector<std::uint32_t> table(stored, kUnmatched);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (positions[i] != kUnmatched) table[positions[i]] = static_cast<std::uint32_t>(i);
    }
    for (std::uint32_t i : table) {
      if (i != kUnmatched) order.push_back(i);
    }
    return order;
  }
  std::vector<std::uint64_t> keys;  // position << 32 | candidate index
  keys.reserve(count);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] != kUnmatched) keys.push_back(std::uint64_t{positions[i]} << 32 | i);
  }
  if (keys.size() < kRadixSortFrom || stored > (std::size_t{1} << (2 * kMaxRadixBits))) {
    std::sort(keys.begin(), keys.end());
  } else {
    radix_sort_by_position(keys, stored);
  }
  for (std::uint64_t key : keys) order.push_back(static_cast<std::uint32_t>(key));
  return order;
}

}  // namespace

bool matches(const Node& node, const Selector& selector, const Node* scope, const Tree& tree) {
  const Tree::Slot* slot = tree.slot_at(node.id());
  if (slot == nullptr || slot->node.get() != &node) return false;
  SearchPlan plan(selector, tree);
  return Matcher(tree, plan).matches(node.id(), *slot, selector, scope != nullptr ? scope->id() : kNoScope);
}

std::vector<const Node*> candidate_nodes(const Tree& tree, const Selector& selector) {
  Candidates candidates = collect_candidates(tree, selector);
  std::vector<const Node*> nodes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const Node* node = tree.get(candidates.at(i))) nodes.push_back(node);
  }
  return nodes;
}

const Node* find_any_match(const Tree& tree, const Selector& selector) {
  SearchPlan plan(selector, tree);
  Matcher matcher(tree, plan);
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return nullptr;
  std::atomic<const Node*> found{nullptr};
  tbb::task_group_context context;
  auto take = [&](const Tree::Slot& slot) {
    const Node* expected = nullptr;
    found.compare_exchange_strong(expected, slot.node.get());
    context.cancel_group_execution();
    return false;
  };
  if (!candidates.from_index) {
    scan_every_node(tree, selector, plan, matcher, candidates, context,
                    [&](std::size_t, NodeId, const Tree::Slot& slot) { return take(slot); });
    return found.load();
  }
  for_each_candidate(tree, selector, candidates, context, [&](std::size_t, NodeId id, const Tree::Slot& slot) {
    if (found.load(std::memory_order_relaxed) != nullptr) return false;
    if (!matcher.matches(id, slot, selector, kNoScope)) return true;
    return take(slot);
  });
  return found.load();
}

const Node* find_first_match(const Tree& tree, const Selector& selector) {
  SearchPlan plan(selector, tree);
  Matcher matcher(tree, plan);
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return nullptr;
  tree.ensure_document_order();
  // Candidates come in id order, which is not document order: every worker
  // keeps the earliest match it has seen, and the earliest of those wins. A
  // candidate placed after the earliest match found so far anywhere is not
  // tested.
  struct Earliest {
    const Node* node = nullptr;
    std::uint32_t position = ~std::uint32_t{0};
  };
  tbb::enumerable_thread_specific<Earliest> earliest;
  std::atomic<std::uint32_t> bound{~std::uint32_t{0}};
  tbb::task_group_context context;
  auto keep = [&](const Tree::Slot& slot) {
    Earliest& mine = earliest.local();
    if (slot.document_position < mine.position) {
      mine = Earliest{slot.node.get(), slot.document_position};
      std::uint32_t seen = bound.load(std::memory_order_relaxed);
      while (mine.position < seen && !bound.compare_exchange_weak(seen, mine.position, std::memory_order_relaxed)) {
      }
    }
    if (slot.document_position == 0) context.cancel_group_execution();  // nothing comes before it
    return slot.document_position != 0;
  };
  if (!candidates.from_index) {
    scan_every_node(tree, selector, plan, matcher, candidates, context,
                    [&](std::size_t, NodeId, const Tree::Slot& slot) {
                      return slot.document_position >= bound.load(std::memory_order_relaxed) || keep(slot);
                    });
  } else {
    for_each_candidate(tree, selector, candidates, context, [&](std::size_t, NodeId id, const Tree::Slot& slot) {
      if (slot.document_position >= bound.load(std::memory_order_relaxed)) return true;
      if (!matcher.matches(id, slot, selector, kNoScope)) return true;
      return keep(slot);
    });
  }
  const Earliest* best = nullptr;
  for (const Earliest& seen : earliest) {
    if (seen.node != nullptr && (best == nullptr || seen.position < best->position)) best = &seen;
  }
  return best != nullptr ? best->node : nullptr;
}

std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector) {
  SearchPlan plan(selector, tree);
  Matcher matcher(tree, plan);
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return {};
  tree.ensure_document_order();
  // One entry per candidate keeps the workers' writes small; the matches are
  // gathered and put in document order afterwards.
  std::vector<std::uint32_t> positions(candidates.size(), kUnmatched);
  tbb::task_group_context context;
  if (!candidates.from_index) {
    scan_every_node(tree, selector, plan, matcher, candidates, context,
                    [&](std::size_t i, NodeId, const Tree::Slot& slot) {
                      positions[i] = slot.document_position;
                      return true;
                    });
  } else {
    for_each_candidate(tree, selector, candidates, context, [&](std::size_t i, NodeId id, const Tree::Slot& slot) {
      if (matcher.matches(id, slot, selector, kNoScope)) positions[i] = slot.document_position;
      return true;
    });
  }
  std::vector<const Node*> result;
  const std::vector<std::uint32_t> order = matches_in_document_order(tree, positions);
  result.reserve(order.size());
  for (std::uint32_t i : order) result.push_back(tree.get(candidates.at(i)));
  return result;
}

}  // namespace corvane::selector
