#include "wrapper/subtree_reload.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "bridge/jab_api.h"
#include "bridge/loader.h"
#include "wrapper/element_operations.h"
#include "wrapper/parallel.h"
#include "wrapper/subtree_walk.h"

namespace corvane {

namespace {

std::atomic<bool> batches_enabled{true};

// Whether each (old, fresh) pair of references is the same object: in batches when the bridge
// answers many at once (a batch that fails is asked again pair by pair), else pair by pair on the
// pool.
std::vector<char> same_objects(std::int32_t vm_id, const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
  std::vector<char> same(pairs.size(), 0);
  std::vector<std::size_t> single;  // asked one by one
  if (SubtreeReload::batched()) {
    std::vector<jabapi::JOBJECT64> first, second;
    std::vector<std::uint8_t> answers;
    for (std::size_t start = 0; start < pairs.size(); start += jabapi::kCorvaneMaxSameObjects) {
      const std::size_t end =
          std::min(pairs.size(), start + static_cast<std::size_t>(jabapi::kCorvaneMaxSameObjects));
      first.clear();
      second.clear();
      for (std::size_t i = start; i < end; ++i) {
        first.push_back(pairs[i].first);
        second.push_back(pairs[i].second);
      }
      answers.assign(end - start, 0);
      if (jabapi::CorvaneSameObjects(vm_id, first.data(), second.data(), static_cast<jabapi::jint>(end - start),
                                     answers.data())) {
        for (std::size_t i = start; i < end; ++i) same[i] = answers[i - start] != 0;
      } else {
        for (std::size_t i = start; i < end; ++i) single.push_back(i);
      }
    }
  } else {
    single.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) single[i] = i;
  }
  parallel_for_chunks(single.size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k != end; ++k) {
      const auto& [old_object, fresh_object] = pairs[single[k]];
      same[single[k]] = jabapi::IsSameObject(vm_id, old_object, fresh_object) != 0;
    }
  });
  return same;
}

}  // namespace

bool SubtreeReload::batched() {
  return batches_enabled.load(std::memory_order_relaxed) && jabapi::hasCorvaneSameObjects() != 0;
}

void SubtreeReload::set_batches_enabled(bool enabled) { batches_enabled.store(enabled, std::memory_order_relaxed); }

std::vector<std::pair<std::size_t, std::size_t>> SubtreeReload::pair_same_objects(
    std::int32_t vm_id, std::span<const std::int64_t> old_objects, std::span<const std::int64_t> fresh_objects) {
  constexpr std::size_t kNone = ~std::size_t{0};
  const std::size_t old_count = old_objects.size();
  const std::size_t fresh_count = fresh_objects.size();
  std::vector<std::size_t> partner(fresh_count, kNone);  // of each fresh child: its old index
  std::vector<char> old_paired(old_count, 0);
  const std::size_t budget = 2 * (old_count + fresh_count) + 64;
  std::size_t spent = 0;
  std::unordered_set<std::ptrdiff_t> shifts_tried;

  // Compares every unpaired fresh child f with the unpaired old child f + shift, in parallel.
  auto try_shift = [&](std::ptrdiff_t shift) {
    if (!shifts_tried.insert(shift).second) return;  // its pairs are known; what it left unpaired still is
    std::vector<std::pair<std::size_t, std::size_t>> tries;  // (old, fresh)
    for (std::size_t fresh = 0; fresh < fresh_count; ++fresh) {
      const std::ptrdiff_t old = static_cast<std::ptrdiff_t>(fresh) + shift;
      if (partner[fresh] != kNone || old < 0 || static_cast<std::size_t>(old) >= old_count) continue;
      const auto old_index = static_cast<std::size_t>(old);
      if (old_paired[old_index] || old_objects[old_index] == 0 || fresh_objects[fresh] == 0) continue;
      tries.emplace_back(old_index, fresh);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> questions;
    questions.reserve(tries.size());
    for (const auto& [old, fresh] : tries) questions.emplace_back(old_objects[old], fresh_objects[fresh]);
    const std::vector<char> same = same_objects(vm_id, questions);
    spent += tries.size();
    // One shift maps distinct fresh children to distinct old ones: no two tries claim one partner.
    for (std::size_t i = 0; i < tries.size(); ++i) {
      if (!same[i]) continue;
      partner[tries[i].second] = tries[i].first;
      old_paired[tries[i].first] = 1;
    }
  };

  // The payload of the candidate that is the same object as the target: by one batch, or by calls
  // on the pool that stop at the first found.
  auto search = [&](std::int64_t target,
                    const std::vector<std::pair<std::int64_t, std::uint64_t>>& candidates) -> std::optional<std::uint64_t> {
    if (!batched()) return find_same_object(vm_id, target, candidates);
    std::vector<std::pair<std::int64_t, std::int64_t>> questions;
    questions.reserve(candidates.size());
    for (const auto& [object, payload] : candidates) questions.emplace_back(object, target);
    const std::vector<char> same = same_objects(vm_id, questions);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (same[i]) return candidates[i].second;
    }
    return std::nullopt;
  };

  try_shift(0);
  // Each search either finds a pair, whose shift is then tried for all, or settles one child: a
  // fresh child with no partner is new, an old one with none has gone. The searches alternate
  // between the two lists: an insertion is found from the old child after it, a removal from the
  // fresh child after it.
  std::vector<char> fresh_searched(fresh_count, 0);
  std::vector<char> old_searched(old_count, 0);
  std::size_t next_fresh = 0;
  std::size_t next_old = 0;
  bool from_fresh = true;
  while (spent < budget) {
    while (next_fresh < fresh_count &&
           (partner[next_fresh] != kNone || fresh_searched[next_fresh] || fresh_objects[next_fresh] == 0)) {
      ++next_fresh;
    }
    while (next_old < old_count &&
           (old_paired[next_old] || old_searched[next_old] || old_objects[next_old] == 0)) {
      ++next_old;
    }
    if (next_fresh == fresh_count || next_old == old_count) break;  // one side is settled: nothing can pair
    std::vector<std::pair<std::int64_t, std::uint64_t>> candidates;
    std::optional<std::uint64_t> found;
    if (from_fresh) {
      fresh_searched[next_fresh] = 1;
      for (std::size_t old = next_old; old < old_count; ++old) {
        if (!old_paired[old] && !old_searched[old] && old_objects[old] != 0) {
          candidates.emplace_back(old_objects[old], old);
        }
      }
      spent += candidates.size();
      found = search(fresh_objects[next_fresh], candidates);
      if (found) {
        partner[next_fresh] = static_cast<std::size_t>(*found);
        old_paired[static_cast<std::size_t>(*found)] = 1;
        try_shift(static_cast<std::ptrdiff_t>(*found) - static_cast<std::ptrdiff_t>(next_fresh));
      }
    } else {
      old_searched[next_old] = 1;
      for (std::size_t fresh = next_fresh; fresh < fresh_count; ++fresh) {
        if (partner[fresh] == kNone && !fresh_searched[fresh] && fresh_objects[fresh] != 0) {
          candidates.emplace_back(fresh_objects[fresh], fresh);
        }
      }
      spent += candidates.size();
      found = search(old_objects[next_old], candidates);
      if (found) {
        partner[static_cast<std::size_t>(*found)] = next_old;
        old_paired[next_old] = 1;
        try_shift(static_cast<std::ptrdiff_t>(next_old) - static_cast<std::ptrdiff_t>(*found));
      }
    }
    from_fresh = !from_fresh;
  }

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t fresh = 0; fresh < fresh_count; ++fresh) {
    if (partner[fresh] != kNone) pairs.emplace_back(partner[fresh], fresh);
  }
  return pairs;
}

void SubtreeReload::reload(Tree& tree, NodeId id) {
  std::unique_ptr<Node> node = tree.take(id);
  if (!node) return;
  // The old subtree leaves the tree and its indexes; its nodes wait here for their partners.
  std::vector<NodeId> below;
  for (NodeId descendant : tree.descendants(node->children())) below.push_back(descendant);
  std::unordered_map<NodeId, std::unique_ptr<Node>> old;
  old.reserve(below.size());
  for (NodeId descendant : below) {
    if (std::unique_ptr<Node> taken = tree.take(descendant)) {
      tree.unindex(*taken);
      old.emplace(descendant, std::move(taken));
    }
  }
  std::vector<NodeId> old_children = std::move(node->children_);
  node->children_.clear();
  tree.refresh_node(*node);
  SubtreeWalk::expand_in_place(tree, *node);
  Node* container = node.get();
  tree.put(std::move(node));

  // Each entry: a node in the tree (kept or reloaded) whose list holds fresh children, and the ids of
  // the children it had before.
  struct Pending {
    Node* parent;
    std::vector<NodeId> old_children;
  };
  std::vector<Pending> pending;
  pending.push_back(Pending{container, std::move(old_children)});
  std::vector<NodeId> old_ids;
  std::vector<std::int64_t> old_objects;
  std::vector<std::int64_t> fresh_objects;
  while (!pending.empty()) {
    Pending entry = std::move(pending.back());
    pending.pop_back();
    old_ids.clear();
    old_objects.clear();
    for (NodeId child : entry.old_children) {
      if (auto held = old.find(child); held != old.end()) {
        old_ids.push_back(child);
        old_objects.push_back(held->second->handle().object());
      }
    }
    std::vector<NodeId>& fresh_ids = entry.parent->children_;
    if (old_ids.empty() || fresh_ids.empty()) continue;
    fresh_objects.clear();
    for (NodeId child : fresh_ids) {
      const Node* fresh = tree.get(child);
      fresh_objects.push_back(fresh != nullptr ? fresh->handle().object() : 0);
    }
    for (const auto& [old_index, fresh_index] : pair_same_objects(tree.vm_id(), old_objects, fresh_objects)) {
      const NodeId kept_id = old_ids[old_index];
      std::unique_ptr<Node> fresh = tree.take(fresh_ids[fresh_index]);
      tree.unindex(*fresh);
      auto held = old.find(kept_id);
      std::vector<NodeId> grandchildren = std::move(held->second->children_);
      old.erase(held);  // its reference is released: the fresh one takes its place
      fresh->id_ = kept_id;
      fresh->parent_ = entry.parent->id();
      fresh_ids[fresh_index] = kept_id;
      Node* kept = fresh.get();
      tree.register_node(std::move(fresh), false);  // settle works siblings_by_id out
      pending.push_back(Pending{kept, std::move(grandchildren)});
    }
  }
  settle(tree, *container);
  // `old` now holds the elements that went; their references are released here.
}

void SubtreeReload::settle(Tree& tree, const Node& container) {
  std::vector<const Node*> stack{&container};
  while (!stack.empty()) {
    const Node* parent = stack.back();
    stack.pop_back();
    for (NodeId child_id : parent->children()) {
      Node* child = tree.get_mutable(child_id);
      if (child == nullptr) continue;
      child->parent_ = parent->id();
      Tree::Slot* slot = tree.mutable_slot(child_id);
      slot->parent = parent->id();
      slot->siblings_by_id = Tree::at_its_index(*child, parent->children());
      if (!child->children().empty()) stack.push_back(child);
    }
  }
  tree.forget_document_order();
}

}  // namespace corvane
