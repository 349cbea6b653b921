#include "wrapper/selector/matching.h"

#include <re2/re2.h>

#include <algorithm>
#include <deque>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// The lower-cased values of the selector's case-insensitive plain tests,
// computed once per search instead of once per candidate.
class LoweredValues {
 public:
  explicit LoweredValues(const Selector& selector) {
    std::vector<const Selector*> pending{&selector};
    auto visit_compound = [&](const CompoundSelector& compound) {
      for (const AttrTest& attr : compound.attrs) {
        const auto* test = std::get_if<StrTest>(&attr);
        if (test == nullptr || !test->flags.case_insensitive) continue;
        if (const auto* plain = std::get_if<Plain>(&test->value)) {
          values_.emplace_back(test, lower_case(plain->text));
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
    std::sort(values_.begin(), values_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  const std::string& of(const StrTest& test) const {
    auto found = std::lower_bound(values_.begin(), values_.end(), &test,
                                  [](const auto& entry, const StrTest* key) { return entry.first < key; });
    return found->second;
  }

 private:
  std::vector<std::pair<const StrTest*, std::string>> values_;
};

class Matcher {
 public:
  Matcher(const Tree& tree, const LoweredValues& lowered) : tree_(tree), lowered_(lowered) {}

  bool matches(const Node& node, const Selector& selector, const Node* scope) const {
    for (const ComplexSelector& alternative : selector.alternatives) {
      if (match_complex(node, alternative.head, alternative.body, alternative.last, scope) ==
          ChainResult::Matched) {
        return true;
      }
    }
    return false;
  }

 private:
  using Body = std::span<const std::pair<CompoundSelector, Combinator>>;

  const Node* parent_of(const Node& node) const {
    auto parent = node.parent();
    return parent ? tree_.get(*parent) : nullptr;
  }

  ChainResult match_complex(const Node& node, const std::optional<Combinator>& head, Body body,
                            const CompoundSelector& last, const Node* scope) const {
    // Nested `:not(`/`:has(` and long chains recurse once per level; deep
    // selectors continue on a fresh stack instead of overflowing this one.
    return with_stack_headroom(
        [&] { return match_complex_here(node, head, body, last, scope); });
  }

  ChainResult match_complex_here(const Node& node, const std::optional<Combinator>& head,
                                 Body body, const CompoundSelector& last,
                                 const Node* scope) const {
    if (!match_compound(last, node, scope)) return ChainResult::RestartFromClosestLaterSibling;
    if (body.empty() && !head) return ChainResult::Matched;
    // A relative alternative ends at the scope: its head leads to the node
    // that `:has()` is testing.
    Combinator combinator = body.empty() ? *head : body.front().second;
    auto rest = [&](const Node& related) {
      if (body.empty()) {
        return (scope != nullptr && related.id() == scope->id())
                   ? ChainResult::Matched
                   : ChainResult::RestartFromClosestLaterSibling;
      }
      return match_complex(related, head, body.subspan(1), body.front().first, scope);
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

    const Node* parent = parent_of(node);
    if (parent == nullptr) return candidate_not_found;
    switch (combinator) {
      case Combinator::Child: {
        if (auto verdict = judge(rest(*parent))) return *verdict;
        return candidate_not_found;
      }
      case Combinator::Descendant: {
        const Node* current = &node;
        while (current->depth() >= 1) {
          const Node* up = parent_of(*current);
          if (up == nullptr) break;
          if (auto verdict = judge(rest(*up))) return *verdict;
          current = up;
        }
        return candidate_not_found;
      }
      case Combinator::NextSibling: {
        const auto& siblings = parent->children();
        std::int64_t j = static_cast<std::int64_t>(node.index_in_parent()) - 1;
        if (j >= 0 && j < static_cast<std::int64_t>(siblings.size())) {
          if (const Node* sibling = tree_.get(siblings[static_cast<std::size_t>(j)])) {
            if (auto verdict = judge(rest(*sibling))) return *verdict;
          }
        }
        return candidate_not_found;
      }
      case Combinator::SubsequentSibling: {
        const auto& siblings = parent->children();
        std::size_t limit = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(node.index_in_parent(), 0)), siblings.size());
        for (std::size_t i = 0; i < limit; ++i) {
          const Node* sibling = tree_.get(siblings[i]);
          if (sibling == nullptr) continue;
          if (auto verdict = judge(rest(*sibling))) return *verdict;
        }
        return candidate_not_found;
      }
    }
    return candidate_not_found;
  }

  bool match_compound(const CompoundSelector& compound, const Node& node, const Node* scope) const {
    if (compound.role && *compound.role != node.role()) return false;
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
    return match_case_insensitive(test.op, haystack, lowered_.of(test));
  }

  static bool match_case_insensitive(StrOp op, const std::string& haystack, const std::string& value) {
    if (is_ascii(haystack)) {
      // The full lower-case mapping of ASCII text is ASCII lower-casing.
      if (op == StrOp::Eq) {
        return haystack.size() == value.size() &&
               std::equal(haystack.begin(), haystack.end(), value.begin(),
                          [](char h, char v) { return ascii_lower(h) == v; });
      }
      thread_local std::string lowered;
      lowered.assign(haystack);
      for (char& c : lowered) c = ascii_lower(c);
      return compare_plain(op, lowered, value);
    }
    return compare_plain(op, lower_case(haystack), value);
  }

  bool match_pseudo(const PseudoClass& pseudo, const Node& node, const Node* scope) const {
    return std::visit(
        [&](const auto& q) -> bool {
          using Q = std::decay_t<decltype(q)>;
          if constexpr (std::is_same_v<Q, Scope>) {
            return scope != nullptr && node.id() == scope->id();
          } else if constexpr (std::is_same_v<Q, Has>) {
            return q.selector && match_has(*q.selector, node);
          } else if constexpr (std::is_same_v<Q, Not>) {
            return !(q.selector && matches(node, *q.selector, scope));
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
            const Node* parent = parent_of(node);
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
    if (sibling_head) {
      if (const Node* parent = parent_of(node)) search_root = parent;
    }
    if (only_near && !(sibling_head && any_child_head)) {
      for (NodeId id : search_root->children()) {
        const Node* candidate = tree_.get(id);
        if (candidate != nullptr && matches(*candidate, argument, &node)) return true;
      }
      return false;
    }
    for (NodeId id : tree_.descendants(search_root->children())) {
      const Node* candidate = tree_.get(id);
      if (candidate != nullptr && matches(*candidate, argument, &node)) return true;
    }
    return false;
  }

  const Tree& tree_;
  const LoweredValues& lowered_;
};

// The candidates of a search: the ids that the role index lists, or every
// id the snapshot has handed out (0 up to next_id), looked up while testing
// so that the lookups spread over the pool's workers too. Ids whose node is
// gone are skipped.
struct Candidates {
  std::vector<NodeId> ids;
  NodeId id_range = 0;
  bool from_index = false;

  std::size_t size() const { return from_index ? ids.size() : static_cast<std::size_t>(id_range); }
  const Node* at(const Tree& tree, std::size_t i) const { return tree.get(from_index ? ids[i] : NodeId{i}); }
};

Candidates collect_candidates(const Tree& tree, const Selector& selector) {
  Candidates candidates;
  std::vector<const std::string*> roles;
  for (const ComplexSelector& alternative : selector.alternatives) {
    if (!alternative.last.role) {
      candidates.id_range = tree.next_id();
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

// Every node is a candidate, and most ids below next_id are still in use:
// looking each id up is independent work that the pool can share, unlike a
// walk along the map's linked nodes.
bool ids_are_dense(const Tree& tree) {
  return tree.next_id() <= 2 * static_cast<NodeId>(tree.nodes().size()) + 1024;
}

// Small searches run in few chunks, so that waking workers does not cost more
// than the tests themselves.
constexpr std::size_t kGrainSize = 512;

}  // namespace

bool matches(const Node& node, const Selector& selector, const Node* scope, const Tree& tree) {
  LoweredValues lowered(selector);
  return Matcher(tree, lowered).matches(node, selector, scope);
}

std::vector<const Node*> candidate_nodes(const Tree& tree, const Selector& selector) {
  Candidates candidates = collect_candidates(tree, selector);
  std::vector<const Node*> nodes;
  if (!candidates.from_index && !ids_are_dense(tree)) {
    for (const auto& entry : tree.nodes()) nodes.push_back(entry.second.get());
    return nodes;
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const Node* node = candidates.at(tree, i)) nodes.push_back(node);
  }
  return nodes;
}

namespace {

bool every_node_is_a_candidate(const Selector& selector) {
  return std::any_of(selector.alternatives.begin(), selector.alternatives.end(),
                     [](const ComplexSelector& alternative) { return !alternative.last.role; });
}

// Tests every node of the map, in the map's iteration order. The walk over
// the map's linked nodes cannot be split, so the calling thread walks it and
// hands chunks to the pool as it goes; `test_chunk` runs on the workers (and
// the caller), one chunk at a time. Returns the chunks in walk order.
template <class TestChunk>
std::deque<std::vector<const Node*>> walk_all_nodes(const Tree& tree, const std::atomic<bool>* stop,
                                                    TestChunk test_chunk) {
  constexpr std::size_t kChunkSize = 1024;
  std::deque<std::vector<const Node*>> chunks;
  ParallelTasks group;
  std::vector<const Node*>* current = nullptr;
  for (const auto& entry : tree.nodes()) {
    if (current == nullptr || current->size() == kChunkSize) {
      if (current != nullptr) group.run([current, &test_chunk] { test_chunk(*current); });
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
      current = &chunks.emplace_back();
      current->reserve(kChunkSize);
    }
    current->push_back(entry.second.get());
  }
  if (current != nullptr) group.run([current, &test_chunk] { test_chunk(*current); });
  group.wait();
  return chunks;
}

}  // namespace

const Node* find_any_match(const Tree& tree, const Selector& selector) {
  LoweredValues lowered(selector);
  Matcher matcher(tree, lowered);
  std::atomic<const Node*> found{nullptr};
  std::atomic<bool> stop{false};
  auto test = [&](const Node* node) {
    if (node != nullptr && matcher.matches(*node, selector, nullptr)) {
      const Node* expected = nullptr;
      found.compare_exchange_strong(expected, node);
      stop.store(true);
      return true;
    }
    return false;
  };
  if (every_node_is_a_candidate(selector) && !ids_are_dense(tree)) {
    walk_all_nodes(tree, &stop, [&](const std::vector<const Node*>& chunk) {
      for (const Node* node : chunk) {
        if (stop.load(std::memory_order_relaxed) || test(node)) return;
      }
    });
    return found.load();
  }
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return nullptr;
  tbb::task_group_context context;
  parallel_for_chunks(candidates.size(), kGrainSize, context, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) {
      if (stop.load(std::memory_order_relaxed)) return;
      if (test(candidates.at(tree, i))) {
        context.cancel_group_execution();
        return;
      }
    }
  });
  return found.load();
}

std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector) {
  LoweredValues lowered(selector);
  Matcher matcher(tree, lowered);
  if (every_node_is_a_candidate(selector) && !ids_are_dense(tree)) {
    // Each chunk keeps its own matches, in place, so that the result keeps
    // the map's order.
    auto chunks = walk_all_nodes(tree, nullptr, [&](std::vector<const Node*>& chunk) {
      std::erase_if(chunk, [&](const Node* node) { return !matcher.matches(*node, selector, nullptr); });
    });
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += chunk.size();
    std::vector<const Node*> result;
    result.reserve(total);
    for (const auto& chunk : chunks) result.insert(result.end(), chunk.begin(), chunk.end());
    return result;
  }
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return {};
  std::vector<const Node*> matched(candidates.size(), nullptr);
  parallel_for_chunks(candidates.size(), kGrainSize, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) {
      const Node* node = candidates.at(tree, i);
      if (node != nullptr && matcher.matches(*node, selector, nullptr)) matched[i] = node;
    }
  });
  std::erase(matched, nullptr);
  return matched;
}

}  // namespace corvane::selector
