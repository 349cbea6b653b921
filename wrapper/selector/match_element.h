// The matching engine proper: whether a selector matches one element of a
// MatchTree (wrapper/selector/match_tree.h). The searches of
// wrapper/selector/match_search.h run it on a tree snapshot; tests may run it on
// a small tree of their own.
//
// Matching runs right to left: an alternative's subject compound (`last`) is
// tested on the element first, and only then are the compounds to its left
// tested on the elements that the combinators lead to
// (wrapper/selector/match_combinators.h). A compound's role is told from the tree's
// role keys before anything else, and `:has(`/`:not(` after its other tests.
// Nested `:not(`/`:has(` and long chains recurse once per level; deep
// selectors continue on a fresh stack instead of overflowing this one
// (wrapper/selector/stack_headroom.h).
//
// Ownership: a Matcher refers to the tree and to the lowered values of the
// selector it is used with, which must outlive it.
//
// Thread safety: `matches` may be called from many threads at once while the
// tree is unchanged; the Matcher keeps no state of its own.
#ifndef CORVANE_WRAPPER_SELECTOR_MATCHER_H_
#define CORVANE_WRAPPER_SELECTOR_MATCHER_H_

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/match_combinators.h"
#include "wrapper/selector/match_tree.h"
#include "wrapper/selector/match_values.h"
#include "wrapper/selector/stack_headroom.h"

namespace corvane::selector {

// Where the walk of one alternative's chain notes the deepest compound it
// has matched (0: the subject; -1: not even that), for counting how many
// subjects each part of the chain matches. The walk gives up a branch only
// when no other branch can get further (match_combinators.h), so the deepest
// compound noted is the deepest from which the chain to the subject matches.
struct ChainProbe {
  std::size_t body_size = 0;  // the alternative's compounds left of the subject
  std::ptrdiff_t deepest = -1;
};

template <MatchTree Tree>
class Matcher {
 public:
  using Element = typename Tree::Element;
  // The element that `:scope` designates; none at the top level of a search.
  using ScopeRef = std::optional<Element>;

  // `lowered` holds the lowered values of every selector given to this matcher.
  Matcher(const Tree& tree, const LoweredValues& lowered) : tree_(tree), lowered_(lowered) {}

  // True when any alternative of `selector` matches `element`.
  CORVANE_MATCH_INLINE bool matches(Element element, const Selector& selector, const ScopeRef& scope) const {
    return matches_at(element, selector, Level{scope, nullptr});
  }

  CORVANE_MATCH_INLINE bool matches_alternative(Element element, const ComplexSelector& alternative,
                                                const ScopeRef& scope) const {
    return alternative_at<false>(element, alternative, Level{scope, nullptr});
  }

  // Whether `alternative` matches `element`, with the deepest compound of
  // its chain that the walk matched noted in `probe` (whose body_size is the
  // alternative's).
  CORVANE_MATCH_INLINE bool matches_alternative(Element element, const ComplexSelector& alternative,
                                                const ScopeRef& scope, ChainProbe& probe) const {
    return alternative_at<true>(element, alternative, Level{scope, &probe});
  }

  // Whether the part of `alternative` from compound k (0: the subject) to the
  // subject, with the alternative's head, matches `element`.
  bool matches_from(Element element, const ComplexSelector& alternative, std::size_t k, const ScopeRef& scope) const {
    if (alternative.last.role && !tree_.has_role(element, tree_.role_key(alternative.last))) return false;
    return match_complex<false>(element, alternative.head, Body(alternative.body).first(k), alternative.last,
                                Level{scope, nullptr}) == ChainResult::Matched;
  }

  // Every test of the compound but its role (which the caller has checked).
  bool match_compound(const CompoundSelector& compound, Element element, const ScopeRef& scope) const {
    return compound_at(compound, element, Level{scope, nullptr});
  }

  // Test `test` of the compound alone: its attribute tests first, then its
  // pseudo-classes.
  bool match_test(const CompoundSelector& compound, std::size_t test, Element element, const ScopeRef& scope) const {
    if (test < compound.attrs.size()) return match_attr(compound.attrs[test], element);
    return match_pseudo(compound.pseudo_classes[test - compound.attrs.size()], element, Level{scope, nullptr});
  }

 private:
  using Body = std::span<const std::pair<CompoundSelector, Combinator>>;
  using RoleKey = typename Tree::RoleKey;

  // What every step of one level of matching refers to: the element that
  // `:scope` designates, and, for a search's own alternative whose chain is
  // counted, its probe. Nested selectors (`:has(`, `:not(`) are levels of
  // their own, never probed. The walks of a chain that nobody counts are
  // compiled without the probe (kProbed false), as they were before it.
  struct Level {
    const ScopeRef& scope;
    ChainProbe* probe;
  };

  CORVANE_MATCH_INLINE bool matches_at(Element element, const Selector& selector, const Level& level) const {
    for (const ComplexSelector& alternative : selector.alternatives) {
      if (alternative_at<false>(element, alternative, level)) return true;
    }
    return false;
  }

  template <bool kProbed>
  CORVANE_MATCH_INLINE bool alternative_at(Element element, const ComplexSelector& alternative,
                                           const Level& level) const {
    // Most elements tried fail on the subject's role, which needs no more.
    if (alternative.last.role && !tree_.has_role(element, tree_.role_key(alternative.last))) return false;
    return match_complex<kProbed>(element, alternative.head, alternative.body, alternative.last, level) ==
           ChainResult::Matched;
  }

  bool compound_at(const CompoundSelector& compound, Element element, const Level& level) const {
    if (compound.attrs.empty() && compound.pseudo_classes.empty()) return true;
    for (const PseudoClass& pseudo : compound.pseudo_classes) {
      if (std::holds_alternative<Has>(pseudo) || std::holds_alternative<Not>(pseudo)) continue;
      if (!match_pseudo(pseudo, element, level)) return false;
    }
    for (const AttrTest& attr : compound.attrs) {
      if (!match_attr(attr, element)) return false;
    }
    for (const PseudoClass& pseudo : compound.pseudo_classes) {
      if (!std::holds_alternative<Has>(pseudo) && !std::holds_alternative<Not>(pseudo)) continue;
      if (!match_pseudo(pseudo, element, level)) return false;
    }
    return true;
  }

  bool is_scope(Element element, const Level& level) const { return level.scope && tree_.same(element, *level.scope); }

  // Tests the chain that ends with `last` on an element whose role the caller
  // has found to be `last`'s (when it names one).
  template <bool kProbed>
  CORVANE_MATCH_INLINE ChainResult match_complex(Element element, const std::optional<Combinator>& head, Body body,
                                                 const CompoundSelector& last, const Level& level) const {
    return with_stack_headroom([&] { return match_complex_here<kProbed>(element, head, body, last, level); });
  }

  template <bool kProbed>
  ChainResult match_complex_here(Element element, const std::optional<Combinator>& head, Body body,
                                 const CompoundSelector& last, const Level& level) const {
    if (!compound_at(last, element, level)) return ChainResult::RestartFromClosestLaterSibling;
    if constexpr (kProbed) {
      const auto reached = static_cast<std::ptrdiff_t>(level.probe->body_size - body.size());
      if (reached > level.probe->deepest) level.probe->deepest = reached;
    }
    if (body.empty() && !head) return ChainResult::Matched;
    // A relative alternative ends at the scope: its head leads to the element
    // that `:has()` is testing.
    const Combinator combinator = body.empty() ? *head : body.front().second;
    // The walks try many related elements; most fail on the next compound's
    // role, which is told from its key here.
    std::optional<RoleKey> next_role;
    if (!body.empty() && body.front().first.role) next_role = tree_.role_key(body.front().first);
    return walk_combinator(tree_, combinator, element, [&](Element related) {
      if (body.empty()) {
        return is_scope(related, level) ? ChainResult::Matched : ChainResult::RestartFromClosestLaterSibling;
      }
      if (next_role && !tree_.has_role(related, *next_role)) {
        return ChainResult::RestartFromClosestLaterSibling;  // what the compound's failure gives
      }
      return match_complex<kProbed>(related, head, body.subspan(1), body.front().first, level);
    });
  }

  bool match_attr(const AttrTest& attr, Element element) const {
    if (const auto* test = std::get_if<IntTest>(&attr)) {
      return test->value && compare_int(test->op, tree_.int_value(element, test->name), *test->value);
    }
    if (const auto* test = std::get_if<BoolTest>(&attr)) return tree_.bool_value(element, test->name);
    const auto& test = std::get<StrTest>(attr);
    if (const auto* regex = std::get_if<Regex>(&test.value)) {
      return regex->regex && RE2::PartialMatch(tree_.text(element, test.name), *regex->regex);
    }
    if (!test.flags.case_insensitive) {
      return compare_plain(test.op, tree_.text(element, test.name), std::get<Plain>(test.value).text);
    }
    if (const std::optional<std::string_view> folded = tree_.folded(element, test.name)) {
      return compare_plain(test.op, *folded, lowered_.of(test));
    }
    return match_case_insensitive(test.op, tree_.text(element, test.name), lowered_.of(test));
  }

  bool match_pseudo(const PseudoClass& pseudo, Element element, const Level& level) const {
    return std::visit(
        [&](const auto& q) -> bool {
          using Q = std::decay_t<decltype(q)>;
          if constexpr (std::is_same_v<Q, Scope>) {
            return is_scope(element, level);
          } else if constexpr (std::is_same_v<Q, Has>) {
            return q.selector && match_has(*q.selector, element);
          } else if constexpr (std::is_same_v<Q, Not>) {
            return !(q.selector && matches_at(element, *q.selector, Level{level.scope, nullptr}));
          } else if constexpr (std::is_same_v<Q, RequireState>) {
            return tree_.has_state(element, q.state);
          } else if constexpr (std::is_same_v<Q, ExcludeState>) {
            return !tree_.has_state(element, q.state);
          } else if constexpr (std::is_same_v<Q, NthChild>) {
            return static_cast<std::int64_t>(tree_.index_in_parent(element)) + 1 == q.n;
          } else {
            static_assert(std::is_same_v<Q, NthLastChild>);
            const std::optional<std::int64_t> from_end = tree_.index_from_end(element);
            return from_end && *from_end == q.n;
          }
        },
        pseudo);
  }

  bool match_has(const Selector& argument, Element element) const {
    bool sibling_head = false;
    bool only_near = !argument.alternatives.empty();
    bool any_child_head = false;
    for (const ComplexSelector& alternative : argument.alternatives) {
      if (alternative.head && is_sibling(*alternative.head)) sibling_head = true;
      if (alternative.head == Combinator::Child) any_child_head = true;
      // `> a`, `+ a` and `~ a` can only designate elements one level below
      // the search root, so deeper descendants need no test.
      if (!alternative.head || *alternative.head == Combinator::Descendant || !alternative.body.empty()) {
        only_near = false;
      }
    }
    Element search_root = element;
    if (sibling_head) {
      if (const std::optional<Element> parent = tree_.parent(element)) search_root = *parent;
    }
    const ScopeRef nested_scope(element);
    const Level nested{nested_scope, nullptr};
    auto test = [&](Element candidate) { return matches_at(candidate, argument, nested); };
    if (only_near && !(sibling_head && any_child_head)) return tree_.any_child(search_root, test);
    return tree_.any_descendant(search_root, test);
  }

  const Tree& tree_;
  const LoweredValues& lowered_;
};

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_MATCHER_H_
