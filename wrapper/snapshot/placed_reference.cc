#include "wrapper/snapshot/placed_reference.h"

#include <optional>
#include <utility>

#include "wrapper/access/element_calls.h"

namespace corvane {
namespace {

// The snapshot's node for a reference the bridge handed out (whose
// information is `info`): among the nodes at the same place (bounds and index
// in parent), the one that is the same Java object; nullptr when the snapshot
// has none.
const Node* node_of_reference(const Tree& tree, const JabObject& object, const jabapi::AccessibleContextInfo& info) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> pairs;
  for (const auto& [id, node] : tree.nodes()) {
    if (node->x() == info.x && node->y() == info.y && node->width() == info.width && node->height() == info.height &&
        node->index_in_parent() == info.indexInParent && node->handle().vm_id() == object.vm_id()) {
      pairs.emplace_back(node->handle().object(), id);
    }
  }
  auto found = find_same_object(*object.runtime(), object.vm_id(), object.object(), pairs);
  return found ? tree.get(*found) : nullptr;
}

}  // namespace

PlacedReference place_reference(const Tree& tree, JabObject reference) {
  PlacedReference placed;
  auto info = read_context_info(reference);
  if (!info) return placed;
  if (const Node* node = node_of_reference(tree, reference, **info)) {
    placed.node = node;
    return placed;
  }
  std::vector<std::int32_t> indexes{(*info)->indexInParent};  // from the reference up
  std::optional<JabObject> current;
  for (std::size_t step = 0; step < kMostPlacedAncestors; ++step) {
    JabObject parent = parent_of(current ? *current : reference);
    if (parent.object() == 0) return placed;
    auto parent_info = read_context_info(parent);
    if (!parent_info) return placed;
    if (const Node* node = node_of_reference(tree, parent, **parent_info)) {
      placed.node = node;
      placed.index_path.assign(indexes.rbegin(), indexes.rend());
      break;
    }
    indexes.push_back((*parent_info)->indexInParent);
    current.emplace(std::move(parent));  // the previous ancestor is released here
  }
  if (placed.node == nullptr) return placed;
  current.reset();
  placed.inner = Node::create(std::move(reference), placed.node->depth() + static_cast<std::int32_t>(indexes.size()), 0,
                              placed.node->id());
  return placed;
}

}  // namespace corvane
