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
// siblings and its depth. Its reference is the old one while it stays at the
// index in parent it had (the same object at the same place; the fresh
// reference is released), the fresh one when it moved (the old one is
// released, once, when the old node goes): the bridge's references to rows,
// entries and cells that Swing makes anew on every read denote a place.
// Below a paired child its own children are paired the same way. A fresh child without a partner keeps the new id it
// was read with; an old child without one goes with its subtree, releasing every reference in it. Every index of the
// tree (by_object, by_role, the page texts, the slots' copies, document order) describes the result.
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
// A reload comes in two steps, so that the readers need not wait while the
// bridge answers (seconds for a large subtree of a busy application): `read`
// makes every bridge call (the node's information, its fresh children and
// their subtrees, the pairing questions) with the snapshot only read, and
// `splice` then puts the result in, which asks the bridge nothing. The read
// also works out, beside the readers, what differs between each paired node
// and its fresh read, so that the splice, which holds the snapshot alone,
// costs what changed rather than what was read: a paired node whose fields
// and list are the same is left as it is (its values fetched before the read
// are dropped), one whose fields differ takes only those, and the nodes that
// came or went are put in or taken out; the fresh reads of the nodes that
// stay go with the read, after the splice. Document order stays known when
// no list below the node changed. When the tree changed in any way after the
// read (Tree::edits) but not in one that refuses it, the splice puts every
// fresh node in instead, as a reload always did. A read
// describes the snapshot as it was; if the snapshot changed before the splice
// (another snapshot took its place, ids were handed out, a node of the
// subtree went or the node's list changed), the splice refuses it and changes
// nothing. Its fresh nodes are then dropped, each reference released once.
//
// Thread safety: read needs the tree not to change meanwhile (shared access,
// beside its readers); splice and reload need exclusive access, as
// Tree::expand does.
#ifndef CORVANE_WRAPPER_SUBTREE_RELOAD_H_
#define CORVANE_WRAPPER_SUBTREE_RELOAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/jab_api.h"
#include "wrapper/snapshot/node_id.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

class JabRuntime;

class SubtreeReload {
 public:
  // The reload of one node read from one state of a snapshot (read), waiting to be put in (splice).
  class Fresh {
   public:
    // What differs between a kept node and its fresh read.
    enum class Field : std::uint8_t {
      Name = 1,
      Description = 2,
      Role = 4,
      States = 8,
      Numbers = 16,  // geometry, counts, index, the interface flags
      Children = 32,
    };
    Fresh(Fresh&&) noexcept;
    Fresh& operator=(Fresh&&) noexcept;
    ~Fresh();  // drops the fresh nodes not put in, releasing their references

    NodeId node() const { return id_; }
    // The fresh nodes read below the node.
    std::size_t fresh_nodes() const { return scratch_ ? scratch_->nodes().size() : 0; }

   private:
    friend class SubtreeReload;
    Fresh() = default;

    std::uint64_t serial_ = 0;  // of the snapshot read
    NodeId id_ = 0;
    NodeId first_id_ = 0;  // the snapshot's next id then: the fresh nodes are numbered from it
    std::vector<NodeId> old_children_;
    std::vector<NodeId> old_below_;                        // every descendant then
    std::unique_ptr<jabapi::AccessibleContextInfo> info_;  // null: the node's information was not read
    std::vector<NodeId> fresh_children_;
    std::optional<Tree> scratch_;                  // holds the fresh nodes below the node, under their fresh ids
    std::vector<std::pair<NodeId, NodeId>> kept_;  // (old id, fresh id) of the paired nodes

    // What the splice does, worked out beside the readers when the read ends, for a tree whose
    // edits() is still `edits_` then; otherwise the splice puts every node in afresh.
    std::uint64_t edits_ = 0;
    std::unordered_map<NodeId, NodeId> final_id_;  // fresh id -> the old id it keeps
    // How a paired node is put in. Same: its fields and its list are the old node's, which stays;
    // Update: the old node stays, with the fresh fields and list; Replace: the fresh node takes the
    // old one's place (its reference too: it stands at another index, where a reference to a
    // row, an entry or a cell that the bridge makes anew would denote another one).
    enum class Fate : std::uint8_t { Same, Update, Replace };
    std::vector<Fate> fates_;            // one per kept_ entry
    std::vector<std::uint8_t> changed_;  // one per kept_ entry: for an Update, what differs (Field bits)
    std::vector<NodeId> removed_;        // old nodes without a partner
    std::vector<NodeId> added_;          // fresh nodes without a partner
    std::vector<NodeId> lazy_reset_;     // Same nodes that held values fetched before the read ended
    bool same_list_ = false;             // the node's list of children stays as it was
    bool same_shape_ = false;            // every list below the node stays: document order holds
  };

  // Reads the reload of the node `id` as `reload` does, changing nothing in `tree`; nullopt when
  // `id` is not stored.
  static std::optional<Fresh> read(const Tree& tree, NodeId id);
  // Puts a read in, leaving the tree exactly as `reload` would have then (the old nodes that go are
  // dropped here; the fresh reads it did not need stay in `fresh`, to be dropped by the caller,
  // outside the lock). False, with nothing changed and `fresh` left as it was, when the tree
  // changed since the read in a way the read relies on (see above); the caller reads again or
  // reloads.
  static bool splice(Tree& tree, Fresh&& fresh);

  // Reloads the node `id` (Tree::refresh_node) and its subtree as above, by
  // subtree requests when the bridge has them (SubtreeWalk::expand_in_place,
  // whose walk_failure() rules apply: a walk that stopped leaves the children
  // it read, paired like any others). Nothing happens when `id` is not
  // stored. The same as `read` followed by `splice` with nothing between.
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
  // The same for the children in one node's list only.
  static void settle_list(Tree& tree, const Node& parent);
  // Works out the fates of a read's pairs (Fresh's fields from edits_ on).
  static void judge(const Tree& tree, Fresh& fresh);
  // The splices: in place, when the tree has not changed since the read (judge's fates hold);
  // every node afresh otherwise.
  static void splice_in_place(Tree& tree, Fresh& fresh);
  static void splice_whole(Tree& tree, Fresh& fresh);
  // Gives a kept node the fields of its fresh read (and `children`, final ids, when given).
  static void take_fields(Tree& tree, Node& kept, Node& read, std::uint8_t changed,
                          const std::vector<NodeId>* children);
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_SUBTREE_RELOAD_H_
