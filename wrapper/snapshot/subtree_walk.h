// Snapshot builds that read whole subtrees per bridge request.
//
// A bridge with the corvaneGetSubtree export (the Linux bridge; see
// bridge/jab_api.h) answers a node's children, their information and, depth
// first, their own children in one request, so a walk costs one round trip
// per up to kRequestNodes nodes instead of two per node. The nodes, their
// ids, the indexes and every reference are those of the per-call walk
// (Tree::expand); only the number of requests differs.
#ifndef CORVANE_WRAPPER_SUBTREE_WALK_H_
#define CORVANE_WRAPPER_SUBTREE_WALK_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "wrapper/access/jab_error.h"
#include "wrapper/snapshot/tree.h"

namespace corvane {

class SubtreeWalk {
 public:
  // Whether Tree::build uses subtree requests for `element`: the bridge of
  // its runtime has them (a test or benchmark that compares the two walks
  // runs over a bridge that hides them).
  static bool available(const JabObject& element);
  // The most nodes one request asks for. A bridge may read fewer per
  // request (a test's that lowers it, tests/switchable_bridge.h): the walk
  // asks again from where the request stopped.
  static constexpr std::int32_t kRequestNodes = 4096;

  // Tree::expand with the children read by subtree requests. When a request
  // fails the walk stops with JabCallFailed{"corvaneGetSubtree"}; the nodes
  // made so far are dropped, which releases their references, and `node`
  // keeps no children.
  static std::expected<void, JabError> expand(Tree& tree, Node& node);

  // Tree::expand, by subtree requests when available, for a node of a
  // snapshot that is kept (the updater's rebuild of a changed subtree). A
  // request that fails takes back every node it registered, so the ids and
  // references are those the per-call walk then gives: when the JVM still
  // answers, the per-call walk reads the children; when it does not, or is
  // gone, `node` keeps no children and walk_failure() tells why.
  static void expand_in_place(Tree& tree, Node& node);

 private:
  explicit SubtreeWalk(Tree& tree) : tree_(tree) {}

  // The children of `parent` with their ids, depth and parent set, in index
  // order: from the lists read ahead, asking for whatever is not there yet
  // (with the lists of `following`, the siblings the walk reads next, in the
  // same request where the bridge can: read_ahead).
  std::expected<std::vector<std::unique_ptr<Node>>, JabError> children_of(
      const Node& parent, std::span<const std::unique_ptr<Node>> following = {});
  // One corvaneGetSubtrees request for the lists of `parent` and of the
  // siblings in `following` not read yet; nothing when there are none.
  std::expected<void, JabError> read_ahead(const Node& parent, std::span<const std::unique_ptr<Node>> following);
  // Reports of corvaneGetSubtree.
  static void on_child(void* user, std::int64_t parent, std::int32_t index, std::int64_t child,
                       const jabapi::AccessibleContextInfo* info);

  Tree& tree_;
  const JabObject* request_parent_ = nullptr;  // during a request: the node it asks about
  // Children read ahead, by their parent's object, at their indexes (null: not read).
  std::unordered_map<std::int64_t, std::vector<std::unique_ptr<Node>>> lists_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_SUBTREE_WALK_H_
