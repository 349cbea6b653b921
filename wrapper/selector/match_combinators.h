// The combinator walks of right-to-left matching: from the element that
// matched a compound, to the elements that the combinator on its left leads
// to (its parent, its ancestors, the sibling just before it, every earlier
// sibling), each handed to the rest of the chain, with the backtracking rules
// that stop a walk as soon as no other choice can succeed.
//
// Thread safety: as the MatchTree walked; no state of its own.
#ifndef CORVANE_WRAPPER_SELECTOR_COMBINATORS_H_
#define CORVANE_WRAPPER_SELECTOR_COMBINATORS_H_

#include <optional>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/match_tree.h"

namespace corvane::selector {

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

inline bool is_sibling(Combinator combinator) {
  return combinator == Combinator::NextSibling || combinator == Combinator::SubsequentSibling;
}

// What the walk of `combinator` makes of one element's chain: a result to
// stop the walk with, or nothing to try the next element.
template <Combinator combinator>
CORVANE_MATCH_INLINE std::optional<ChainResult> judge(ChainResult result) {
  if (result == ChainResult::Matched || result == ChainResult::NotMatchedGlobally) return result;
  switch (combinator) {
    case Combinator::NextSibling:
      return result;
    case Combinator::Child:
      return ChainResult::RestartFromClosestDescendant;
    case Combinator::Descendant:
    case Combinator::SubsequentSibling:
      // Earlier siblings are tried from the first one on, so a sibling chain
      // that ran out for one of them may still succeed for a later.
      return std::nullopt;
  }
  return std::nullopt;
}

// Follows `combinator` from `own`, an element whose compound matched: calls
// `rest(related)` (the chain to the combinator's left, a ChainResult) for
// each element it leads to, nearest first, and says how the chain ends.
template <MatchTree Tree, class Rest>
CORVANE_MATCH_INLINE ChainResult walk_combinator(const Tree& tree, Combinator combinator, typename Tree::Element own,
                                                 Rest&& rest) {
  using Element = typename Tree::Element;
  const std::optional<Element> parent = tree.parent(own);
  switch (combinator) {
    case Combinator::Child: {
      if (!parent) return ChainResult::NotMatchedGlobally;
      if (auto verdict = judge<Combinator::Child>(rest(*parent))) return *verdict;
      return ChainResult::NotMatchedGlobally;
    }
    case Combinator::Descendant: {
      for (std::optional<Element> up = parent; up; up = tree.parent(*up)) {
        if (auto verdict = judge<Combinator::Descendant>(rest(*up))) return *verdict;
      }
      return ChainResult::NotMatchedGlobally;
    }
    case Combinator::NextSibling: {
      if (!parent) return ChainResult::RestartFromClosestDescendant;
      if (const std::optional<Element> sibling = tree.previous_sibling(own, *parent)) {
        if (auto verdict = judge<Combinator::NextSibling>(rest(*sibling))) return *verdict;
      }
      return ChainResult::RestartFromClosestDescendant;
    }
    case Combinator::SubsequentSibling: {
      if (!parent) return ChainResult::RestartFromClosestDescendant;
      std::optional<ChainResult> found;
      tree.for_each_earlier_sibling(own, *parent, [&](Element sibling) {
        found = judge<Combinator::SubsequentSibling>(rest(sibling));
        return found.has_value();
      });
      return found ? *found : ChainResult::RestartFromClosestDescendant;
    }
  }
  return ChainResult::NotMatchedGlobally;
}

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_COMBINATORS_H_
