// IdSet: a set of node ids, ascending, as a tree's role index keeps them
// (see wrapper/snapshot/tree.h).
//
// Ids are mostly added in ascending order (appended) and often removed in
// large numbers when a subtree goes, so a removal only marks its entry; the
// marks are swept out once they make up half of the entries. Iteration skips
// the marked entries.
//
// Thread safety: not internally locked; `insert` and `erase` need exclusive
// access, the readers share.
#ifndef CORVANE_WRAPPER_ID_SET_H_
#define CORVANE_WRAPPER_ID_SET_H_

#include <cstddef>
#include <iterator>
#include <vector>

#include "wrapper/snapshot/node_id.h"

namespace corvane {

// A set of node ids, ascending, as the role index keeps them. Ids are mostly
// added in ascending order (appended) and often removed in large numbers when
// a subtree goes, so a removal only marks its entry; the marks are swept out
// once they make up half of the entries.
class IdSet {
 public:
  using value_type = NodeId;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeId*;
    using reference = NodeId;

    const_iterator() = default;
    NodeId operator*() const { return *position_; }
    const_iterator& operator++() {
      ++position_;
      skip_removed();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return position_ == other.position_; }

   private:
    friend class IdSet;
    const_iterator(const NodeId* position, const NodeId* end) : position_(position), end_(end) { skip_removed(); }
    void skip_removed() {
      while (position_ != end_ && (*position_ & kRemoved) != 0) ++position_;
    }
    const NodeId* position_ = nullptr;
    const NodeId* end_ = nullptr;
  };
  using iterator = const_iterator;

  const_iterator begin() const { return {ids_.data(), ids_.data() + ids_.size()}; }
  const_iterator end() const { return {ids_.data() + ids_.size(), ids_.data() + ids_.size()}; }
  std::size_t size() const { return ids_.size() - removed_; }
  bool empty() const { return size() == 0; }
  bool contains(NodeId id) const;
  // True when the id was not in the set.
  bool insert(NodeId id);
  // The number of ids removed: 0 or 1.
  std::size_t erase(NodeId id);

 private:
  // Ids stay far below 2^63; the top bit marks a removed entry.
  static constexpr NodeId kRemoved = NodeId{1} << 63;
  // Where `id` is or would be inserted, whether marked or not.
  std::size_t position(NodeId id) const;

  std::vector<NodeId> ids_;  // ascending by id, marks ignored
  std::size_t removed_ = 0;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_ID_SET_H_
