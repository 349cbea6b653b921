// DescendantRange: the ids below a list of children in a tree snapshot (see
// wrapper/snapshot/tree.h), produced lazily.
//
// First the list itself in order, then, for each listed id whose node exists,
// the descendants of that node's children. An explicit stack replaces
// recursion, so deep trees are safe.
//
// Ownership and thread safety: the range refers to the tree and to the given
// list, which must outlive it and stay unchanged while it is read; reading
// takes no lock.
#ifndef CORVANE_WRAPPER_DESCENDANT_RANGE_H_
#define CORVANE_WRAPPER_DESCENDANT_RANGE_H_

#include <cstddef>
#include <iterator>
#include <vector>

#include "wrapper/snapshot/node_id.h"

namespace corvane {

class Tree;

// The ids below a list of children: first the list itself in order, then, for
// each listed id whose node exists, the descendants of that node's children.
// Produced lazily with an explicit stack (deep trees are safe). The tree and
// the given list must outlive the range and stay unchanged while it is read.
class DescendantRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = NodeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeId*;
    using reference = NodeId;

    iterator() = default;
    NodeId operator*() const { return current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class DescendantRange;
    struct Frame {
      const std::vector<NodeId>* list;
      std::size_t position;
      bool yielding;  // first pass yields the ids, second descends into them
    };
    iterator(const Tree* tree, const std::vector<NodeId>* list);
    void advance();

    const Tree* tree_ = nullptr;
    std::vector<Frame> stack_;
    NodeId current_ = 0;
    bool done_ = true;
  };

  DescendantRange(const Tree& tree, const std::vector<NodeId>& children) : tree_(&tree), children_(&children) {}
  iterator begin() const { return iterator(tree_, children_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const Tree* tree_;
  const std::vector<NodeId>* children_;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_DESCENDANT_RANGE_H_
