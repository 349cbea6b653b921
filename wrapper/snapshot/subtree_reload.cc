#include "wrapper/snapshot/subtree_reload.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>

#include "bridge/jab_api.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/util/parallel.h"
#include "wrapper/snapshot/subtree_walk.h"

namespace corvane {

namespace {

// Whether each (old, fresh) pair of references is the same object: in batches when the bridge
// answers many at once (a batch that fails is asked again pair by pair), else pair by pair on the
// pool.
std::vector<char> same_objects(const JabRuntime& runtime, std::int32_t vm_id,
                               const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
  Bridge& bridge = runtime.bridge();
  std::vector<char> same(pairs.size(), 0);
  std::vector<std::size_t> single;  // asked one by one
  if (SubtreeReload::batched(runtime)) {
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
      if (bridge.CorvaneSameObjects(vm_id, first.data(), second.data(), static_cast<jabapi::jint>(end - start),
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
      same[single[k]] = bridge.IsSameObject(vm_id, old_object, fresh_object) != 0;
    }
  });
  return same;
}

}  // namespace

bool SubtreeReload::batched(const JabRuntime& runtime) { return runtime.bridge().HasCorvaneSameObjects(); }

std::vector<std::pair<std::size_t, std::size_t>> SubtreeReload::pair_same_objects(
    const JabRuntime& runtime, std::int32_t vm_id, std::span<const std::int64_t> old_objects,
    std::span<const std::int64_t> fresh_objects) {
  constexpr std::size_t kNone = ~std::size_t{0};
  const std::size_t old_count = old_objects.size();
  const std::size_t fresh_count = fresh_objects.size();
  std::vector<std::size_t> partner(fresh_count, kNone);  // of each fresh child: its old index
  std::vector<char> old_paired(old_count, 0);
  // In batches questions are cheap (the round trips count); one by one each is a call.
  const bool batches = batched(runtime);
  const std::size_t budget = batches ? 4 * (old_count + fresh_count) + 256
                                     : std::max(old_count, fresh_count) + (old_count + fresh_count) / 4 + 64;
  std::size_t spent = 0;
  std::size_t found_pairs = 0;
  // No pair among this many questions: the bridge cannot tell these children apart (or none
  // stayed); the rest are taken as new rather than asked about.
  constexpr std::size_t kFruitless = 512;
  bool hopeless = false;  // set once asking more would pass kFruitless without a pair
  auto fruitless = [&](std::size_t more) {
    hopeless = hopeless || (found_pairs == 0 && spent + more > kFruitless);
    return hopeless;
  };
  auto ask = [&](const std::vector<std::pair<std::size_t, std::size_t>>& tries) {  // (old, fresh)
    std::vector<std::pair<std::int64_t, std::int64_t>> questions;
    questions.reserve(tries.size());
    for (const auto& [old, fresh] : tries) questions.emplace_back(old_objects[old], fresh_objects[fresh]);
    spent += tries.size();
    return same_objects(runtime, vm_id, questions);
  };
  auto pair = [&](std::size_t old, std::size_t fresh) {
    partner[fresh] = old;
    old_paired[old] = 1;
    ++found_pairs;
  };

  // Along the lists: a run of pairs on one diagonal is asked in growing batches; where it breaks,
  // the next old child is looked for among the next fresh ones and the next fresh child among the
  // next old ones, in a window that grows while nothing is found, and the nearer find moves the
  // walk past what was inserted or removed there.
  std::size_t old = 0, fresh = 0;
  constexpr std::size_t kFirstRun = 2;     // a run is asked for this many pairs first
  constexpr std::size_t kFirstWindow = 2;  // and a break looked past this far first
  std::size_t run = kFirstRun;
  std::size_t window = kFirstWindow;
  while (old < old_count && fresh < fresh_count && spent < budget) {
    if (old_objects[old] == 0) {
      ++old;
      continue;
    }
    if (fresh_objects[fresh] == 0) {
      ++fresh;
      continue;
    }
    std::vector<std::pair<std::size_t, std::size_t>> tries;
    for (std::size_t i = 0; i < run && old + i < old_count && fresh + i < fresh_count; ++i) {
      tries.emplace_back(old + i, fresh + i);
    }
    const std::vector<char> same = ask(tries);
    std::size_t paired = 0;
    while (paired < same.size() && same[paired]) {
      pair(old + paired, fresh + paired);
      ++paired;
    }
    old += paired;
    fresh += paired;
    if (paired == same.size()) {  // the whole batch: a long run, ask for more at once
      run = std::min(run * 2, static_cast<std::size_t>(jabapi::kCorvaneMaxSameObjects));
      window = kFirstWindow;
      continue;
    }
    run = kFirstRun;
    // The run breaks at (old, fresh), which are not the same: resynchronise.
    tries.clear();
    for (std::size_t i = 1; i <= window && fresh + i < fresh_count; ++i) tries.emplace_back(old, fresh + i);
    const std::size_t along_fresh = tries.size();
    for (std::size_t i = 1; i <= window && old + i < old_count; ++i) tries.emplace_back(old + i, fresh);
    if (tries.empty() || fruitless(tries.size())) break;
    const std::vector<char> found = ask(tries);
    std::size_t skip_fresh = kNone, skip_old = kNone;
    for (std::size_t i = 0; i < along_fresh; ++i) {
      if (found[i]) {
        skip_fresh = tries[i].second - fresh;
        break;
      }
    }
    for (std::size_t i = along_fresh; i < found.size(); ++i) {
      if (found[i]) {
        skip_old = tries[i].first - old;
        break;
      }
    }
    if (skip_fresh == kNone && skip_old == kNone) {
      if (window >= std::max(old_count - old, fresh_count - fresh)) {
        // Neither cursor's child is anywhere ahead on the other side: both are settled here.
        ++old;
        ++fresh;
        window = kFirstWindow;
      } else {
        window *= 4;
      }
      continue;
    }
    if (skip_fresh != kNone && (skip_old == kNone || skip_fresh <= skip_old)) {
      fresh += skip_fresh;  // fresh children inserted before `old`'s partner
    } else {
      old += skip_old;  // old children removed before `fresh`'s partner
    }
    window = kFirstWindow;
  }

  // What the walk along the lists left (children moved far, or past the budget's reach). In
  // batches, a few of them are all compared with each other at once (a list regenerated in
  // another order, say): one round trip.
  if (hopeless) return {};
  if (batches) {
    std::vector<std::size_t> old_left, fresh_left;
    for (std::size_t o = 0; o < old_count; ++o) {
      if (!old_paired[o] && old_objects[o] != 0) old_left.push_back(o);
    }
    for (std::size_t f = 0; f < fresh_count; ++f) {
      if (partner[f] == kNone && fresh_objects[f] != 0) fresh_left.push_back(f);
    }
    if (!old_left.empty() && !fresh_left.empty() &&
        old_left.size() * fresh_left.size() <= static_cast<std::size_t>(jabapi::kCorvaneMaxSameObjects)) {
      std::vector<std::pair<std::size_t, std::size_t>> tries;
      tries.reserve(old_left.size() * fresh_left.size());
      for (std::size_t f : fresh_left) {
        for (std::size_t o : old_left) tries.emplace_back(o, f);
      }
      const std::vector<char> same = ask(tries);
      for (std::size_t i = 0; i < tries.size(); ++i) {
        const auto [o, f] = tries[i];
        if (same[i] && partner[f] == kNone && !old_paired[o]) pair(o, f);
      }
    }
  }
  // Then, while the budget lasts, each
  // search either finds a pair or settles one child as new or gone, alternating between the
  // lists, while the budget lasts.
  std::vector<char> fresh_settled(fresh_count, 0);
  std::vector<char> old_settled(old_count, 0);
  auto search = [&](std::size_t target, bool target_is_fresh) -> std::optional<std::size_t> {
    std::vector<std::pair<std::size_t, std::size_t>> tries;
    if (target_is_fresh) {
      for (std::size_t candidate = 0; candidate < old_count; ++candidate) {
        if (!old_paired[candidate] && !old_settled[candidate] && old_objects[candidate] != 0) {
          tries.emplace_back(candidate, target);
        }
      }
    } else {
      for (std::size_t candidate = 0; candidate < fresh_count; ++candidate) {
        if (partner[candidate] == kNone && !fresh_settled[candidate] && fresh_objects[candidate] != 0) {
          tries.emplace_back(target, candidate);
        }
      }
    }
    if (tries.empty() || fruitless(tries.size())) return std::nullopt;
    if (!batches) {
      std::vector<std::pair<std::int64_t, std::uint64_t>> candidates;
      for (const auto& [o, f] : tries) {
        candidates.emplace_back(target_is_fresh ? old_objects[o] : fresh_objects[f], target_is_fresh ? o : f);
      }
      spent += candidates.size();
      const std::optional<std::uint64_t> found =
          find_same_object(runtime, vm_id, target_is_fresh ? fresh_objects[target] : old_objects[target], candidates);
      if (!found) return std::nullopt;
      return static_cast<std::size_t>(*found);
    }
    const std::vector<char> same = ask(tries);
    for (std::size_t i = 0; i < tries.size(); ++i) {
      if (same[i]) return target_is_fresh ? tries[i].first : tries[i].second;
    }
    return std::nullopt;
  };
  std::size_t next_fresh = 0;
  std::size_t next_old = 0;
  bool from_fresh = true;
  while (spent < budget && !hopeless) {
    while (next_fresh < fresh_count &&
           (partner[next_fresh] != kNone || fresh_settled[next_fresh] || fresh_objects[next_fresh] == 0)) {
      ++next_fresh;
    }
    while (next_old < old_count && (old_paired[next_old] || old_settled[next_old] || old_objects[next_old] == 0)) {
      ++next_old;
    }
    if (next_fresh == fresh_count || next_old == old_count) break;  // one side is settled: nothing can pair
    if (from_fresh) {
      fresh_settled[next_fresh] = 1;
      if (auto found = search(next_fresh, true)) pair(*found, next_fresh);
    } else {
      old_settled[next_old] = 1;
      if (auto found = search(next_old, false)) pair(next_old, *found);
    }
    from_fresh = !from_fresh;
  }

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t f = 0; f < fresh_count; ++f) {
    if (partner[f] != kNone) pairs.emplace_back(partner[f], f);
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
    const JabRuntime& runtime = *entry.parent->handle().runtime();
    for (const auto& [old_index, fresh_index] : pair_same_objects(runtime, tree.vm_id(), old_objects, fresh_objects)) {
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
