// SubtreeReload: reloading a node's subtree in a kept snapshot, keeping the
// nodes of the elements that are still there.
//
// A container whose children may have changed (the tree updater's child,
// visible-data, selection, active-descendant and table-model changes) is
// reloaded and its children read afresh, with their subtrees, exactly as
// Tree::expand reads them. Then each fresh child is paired with the old child
// of the same parent that is the same Java object (the bridge's
// isSameObject). A paired child keeps the old node's id, so a client holding
// that id (a Watch stream, an element reference) still finds it; everything
// else about it is the fresh read's: its fields, its place among its
// siblings, its depth and its reference (the old reference is released, once,
// when the old node goes). Below a paired child its own children are paired
// the same way. A fresh child without a partner keeps the new id it was read
// with; an old child without one goes with its subtree, releasing every
// reference in it. Every index of the tree (by_object, by_role, the page
// texts, the slots' copies, document order) describes the result.
//
// Pairing costs isSameObject questions: asked in batches, one round trip
// each, when the bridge has corvaneSameObjects (the Linux bridge), else one
// call each on the oneTBB pool. The two lists are walked together: a run of
// pairs on one diagonal is asked in batches that double while the run lasts;
// where it breaks, the next old child is looked for among the next few fresh
// ones and the next fresh child among the next few old ones (a window that
// grows while nothing is found), and the nearer find moves the walk past what
// was inserted or removed there. Children the walk left unpaired (moved far)
// are then, in batches and when they make at most kCorvaneMaxSameObjects
// pairs, all compared with each other in one round trip (a list regenerated
// in another order); whatever is left is searched for among all unpaired
// ones, one child per search,
// alternating between the lists; each search finds a pair or settles one
// child as new or gone. A list whose children are never the same objects (a
// bridge that makes each row's object anew on every read, as the Windows
// bridge does for Swing's rows and cells) would otherwise cost a search per
// child, so the questions are bounded: after 512 questions without a single
// pair the lists are taken as having nothing in common, and in any case once
// the budget for the lists is spent (in batches, four times their lengths;
// one call per question, the longer list's length and a quarter of both) the
// children not yet paired count as new. Pairing is therefore never wrong, but
// may miss partners in a list reordered wholesale (more so by single calls);
// their elements then get new ids, as every child did before pairing.
//
// Thread safety: needs exclusive access to the tree, as Tree::expand does.
#ifndef CORVANE_WRAPPER_SUBTREE_RELOAD_H_
#define CORVANE_WRAPPER_SUBTREE_RELOAD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "wrapper/snapshot/node_id.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

class JabRuntime;

class SubtreeReload {
 public:
  // Reloads the node `id` (Tree::refresh_node) and its subtree as above, by
  // subtree requests when the bridge has them (SubtreeWalk::expand_in_place,
  // whose walk_failure() rules apply: a walk that stopped leaves the children
  // it read, paired like any others). Nothing happens when `id` is not
  // stored.
  static void reload(Tree& tree, NodeId id);

  // The pairs (index in `old_objects`, index in `fresh_objects`) of
  // references that are the same object, each index in at most one pair, in
  // ascending fresh index; a zero reference pairs with nothing. Once the
  // budget is spent (in batches 4 * (old + fresh) + 256 questions, else
  // max(old, fresh) + (old + fresh) / 4 + 64) no batch or search starts (the
  // last one started adds at most old + fresh; see above), except, in
  // batches, the one that compares what the walk left; at most 512 questions
  // are asked while no pair turns up.
  static std::vector<std::pair<std::size_t, std::size_t>> pair_same_objects(
      const JabRuntime& runtime, std::int32_t vm_id, std::span<const std::int64_t> old_objects,
      std::span<const std::int64_t> fresh_objects);

  // Whether pairing asks in batches: the runtime's bridge has
  // corvaneSameObjects (a test or benchmark that compares the two runs over a
  // bridge that hides it).
  static bool batched(const JabRuntime& runtime);

 private:
  // Gives every node below `container` the parent id of the list that holds
  // it and its slot the copies that depend on that list.
  static void settle(Tree& tree, const Node& container);
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_SUBTREE_RELOAD_H_
