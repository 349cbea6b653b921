// Placing a reference the bridge handed out (the element at a point, the
// keyboard focus owner) in a snapshot, which need not hold it: a table cell or
// a part of a component that the walk does not enter.
//
// The reference is looked for among the snapshot's nodes at its place (the
// same bounds and index in parent, then isSameObject); when none is it, its
// ancestors are walked up with getAccessibleParentFromContext until one is in
// the snapshot. Each parent reference is owned by a JabObject and released
// once, as soon as the next step has read its own parent.
//
// Runs on the calling thread, which holds the snapshot's mutex (shared is
// enough: nothing of the snapshot changes).
#ifndef CORVANE_WRAPPER_SNAPSHOT_PLACED_REFERENCE_H_
#define CORVANE_WRAPPER_SNAPSHOT_PLACED_REFERENCE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "wrapper/access/jab_object.h"
#include "wrapper/snapshot/node.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

// Where a reference lies in a snapshot: the node itself when the snapshot
// holds it, else its nearest ancestor that the snapshot holds, with the child
// indexes from that ancestor down to it.
struct PlacedReference {
  const Node* node = nullptr;            // nullptr: neither it nor an ancestor is in the snapshot
  std::vector<std::int32_t> index_path;  // empty when `node` is the reference's own node
  std::unique_ptr<Node> inner;           // the reference, read afresh, when it is not `node`
};

// How far up a reference's ancestors are looked for one in the snapshot;
// deeper than any real window, so that only a cycle of parents stops there.
inline constexpr std::size_t kMostPlacedAncestors = 512;

PlacedReference place_reference(const Tree& tree, JabObject reference);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_SNAPSHOT_PLACED_REFERENCE_H_
