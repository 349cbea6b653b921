#include "wrapper/snapshot/id_set.h"

#include <algorithm>
#include <cstddef>

namespace corvane {

std::size_t IdSet::position(NodeId id) const {
  auto found = std::lower_bound(ids_.begin(), ids_.end(), id,
                                [](NodeId entry, NodeId key) { return (entry & ~kRemoved) < key; });
  return static_cast<std::size_t>(found - ids_.begin());
}

bool IdSet::contains(NodeId id) const {
  const std::size_t at = position(id);
  return at < ids_.size() && ids_[at] == id;
}

bool IdSet::insert(NodeId id) {
  if (ids_.empty() || (ids_.back() & ~kRemoved) < id) {
    ids_.push_back(id);
    return true;
  }
  const std::size_t at = position(id);
  if (at < ids_.size() && (ids_[at] & ~kRemoved) == id) {
    if (ids_[at] == id) return false;
    ids_[at] = id;
    --removed_;
    return true;
  }
  ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(at), id);
  return true;
}

std::size_t IdSet::erase(NodeId id) {
  const std::size_t at = position(id);
  if (at == ids_.size() || ids_[at] != id) return 0;
  ids_[at] |= kRemoved;
  if (++removed_ * 2 > ids_.size()) {
    std::erase_if(ids_, [](NodeId entry) { return (entry & kRemoved) != 0; });
    removed_ = 0;
  }
  return 1;
}

}  // namespace corvane
