// The matching engine: decides which nodes of a tree snapshot a selector
// designates.
//
// Matching runs right to left: an alternative's subject compound (`last`) is
// tested on the candidate first, and only then are the compounds to its left
// tested on the nodes that the combinators lead to, backtracking over every
// ancestor or earlier sibling. Candidates come from the snapshot's role index
// whenever every alternative's subject names a role; otherwise every node is
// a candidate. The searches test their candidates in parallel on the
// process-wide oneTBB pool.
//
// Every search also takes a MatchingContext (wrapper/selector/match_context.h):
// the subtree it is limited to, the checks that end it early, and the counts
// it reports back. A search that its context stopped answers what it found
// by then (`context.has_stopped()` tells).
//
// Ownership: the engine keeps no state between calls. Returned pointers point
// into the given tree and stay valid while it is unchanged.
//
// Thread safety: every function only reads the tree and the selector, except
// that nodes' lazily computed values (text, actions) get filled in, which the
// tree makes safe. The caller must keep the tree unchanged for the duration of
// a call (the service holds the snapshot's mutex); the engine takes no lock.
// Arbitrarily deep selectors (thousands of nested `:not(`/`:has(`) are
// evaluated without overflowing the stack.
#ifndef CORVANE_WRAPPER_SELECTOR_MATCHING_H_
#define CORVANE_WRAPPER_SELECTOR_MATCHING_H_

#include <cstddef>
#include <vector>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/match_context.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {

// True when any alternative of `selector` matches `node`, a node stored in
// `tree` (false for any other). `:scope` designates the context's scope
// (nothing without one); the node need not lie below it.
bool matches(const Node& node, const Selector& selector, const Tree& tree, const MatchingContext& context);
bool matches(const Node& node, const Selector& selector, const Tree& tree);

// The nodes worth testing: the role index's nodes of every subject role when
// every alternative's subject names one, otherwise all nodes; in the index's
// (or the node map's) iteration order.
std::vector<const Node*> candidate_nodes(const Tree& tree, const Selector& selector);

// Document order is pre-order: a node before its descendants, siblings in the
// order of their parent's list of children (the bridge's child indexes). Node
// ids are not in document order.

// Any one matching node, or nullptr: the cheapest test whether anything
// matches, as it stops at the first match a worker finds. Which one, when
// several match, depends on scheduling.
const Node* find_any_match(const Tree& tree, const Selector& selector, MatchingContext& context);
const Node* find_any_match(const Tree& tree, const Selector& selector);

// The first matching node in document order, or nullptr.
const Node* find_first_match(const Tree& tree, const Selector& selector, MatchingContext& context);
const Node* find_first_match(const Tree& tree, const Selector& selector);

// Every matching node, in document order.
std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector, MatchingContext& context);
std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector);

// The number of matching nodes, the search of find_all_matches without
// putting them in order; the context's counters as after find_all_matches.
std::size_t count_matches(const Tree& tree, const Selector& selector, MatchingContext& context);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_MATCHING_H_
