#include "wrapper/snapshot/subtree_reload.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "bridge/jab_api.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/subtree_walk.h"
#include "wrapper/util/parallel.h"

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
      const std::size_t end = std::min(pairs.size(), start + static_cast<std::size_t>(jabapi::kCorvaneMaxSameObjects));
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

SubtreeReload::Fresh::Fresh(Fresh&&) noexcept = default;
SubtreeReload::Fresh& SubtreeReload::Fresh::operator=(Fresh&&) noexcept = default;
SubtreeReload::Fresh::~Fresh() = default;

std::optional<SubtreeReload::Fresh> SubtreeReload::read(const Tree& tree, NodeId id) {
  const Node* node = tree.get(id);
  if (node == nullptr) return std::nullopt;
  Fresh fresh;
  fresh.serial_ = tree.serial();
  fresh.id_ = id;
  fresh.first_id_ = tree.next_id();
  fresh.old_children_ = node->children();
  for (NodeId descendant : tree.descendants(node->children())) fresh.old_below_.push_back(descendant);

  const JabObject& handle = node->handle();
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  const bool info_read =
      handle.runtime()->bridge().GetAccessibleContextInfo(handle.vm_id(), handle.object(), info.get()) != 0;
  // The walk reads below a node of its own, which readers never see: it stands for the stored node,
  // with the fresh information (the stored node's count of children when that could not be read),
  // and owns none of the reference the stored node keeps.
  auto drop_stand_in = [](Node* stand_in) {
    (void)std::move(stand_in->handle_).disown();
    delete stand_in;
  };
  std::unique_ptr<Node, decltype(drop_stand_in)> stand_in(
      new Node(JabObject(handle.runtime(), handle.vm_id(), handle.object()), node->depth(), id, node->parent()),
      drop_stand_in);
  if (info_read) {
    stand_in->apply_info(*info);
    fresh.info_ = std::move(info);
  } else {
    stand_in->children_count_ = node->children_count();
  }
  fresh.scratch_.emplace(Tree(tree.vm_id()));
  Tree& scratch = *fresh.scratch_;
  scratch.next_id_ = tree.next_id();
  scratch.indexed_ = false;
  SubtreeWalk::expand_in_place(scratch, *stand_in);
  fresh.fresh_children_ = std::move(stand_in->children_);
  stand_in.reset();

  // Each entry: the ids of the children a node had (in `tree`) and of the ones it has now (in the scratch
  // tree), for a node whose fresh self is the old one's partner.
  struct Pending {
    std::vector<NodeId> old_children;
    std::vector<NodeId> fresh_children;
  };
  std::vector<Pending> pending;
  pending.push_back(Pending{fresh.old_children_, fresh.fresh_children_});
  std::vector<NodeId> old_ids;
  std::vector<std::int64_t> old_objects;
  std::vector<std::int64_t> fresh_objects;
  const JabRuntime& runtime = *handle.runtime();
  while (!pending.empty()) {
    Pending entry = std::move(pending.back());
    pending.pop_back();
    old_ids.clear();
    old_objects.clear();
    for (NodeId child : entry.old_children) {
      if (const Node* held = tree.get(child); held != nullptr) {
        old_ids.push_back(child);
        old_objects.push_back(held->handle().object());
      }
    }
    if (old_ids.empty() || entry.fresh_children.empty()) continue;
    fresh_objects.clear();
    for (NodeId child : entry.fresh_children) {
      const Node* read = scratch.get(child);
      fresh_objects.push_back(read != nullptr ? read->handle().object() : 0);
    }
    for (const auto& [old_index, fresh_index] : pair_same_objects(runtime, tree.vm_id(), old_objects, fresh_objects)) {
      const NodeId kept_id = old_ids[old_index];
      const NodeId fresh_id = entry.fresh_children[fresh_index];
      fresh.kept_.emplace_back(kept_id, fresh_id);
      pending.push_back(Pending{tree.get(kept_id)->children(), scratch.get(fresh_id)->children()});
    }
  }
  judge(tree, fresh);
  return fresh;
}

namespace {

// What differs between a node and its fresh read, as Fresh::Field bits.
std::uint8_t changed_fields(const Node& old, const Node& read) {
  using Field = SubtreeReload::Fresh::Field;
  std::uint8_t changed = 0;
  auto mark = [&](bool differs, Field field) {
    if (differs) changed |= static_cast<std::uint8_t>(field);
  };
  mark(old.name() != read.name(), Field::Name);
  mark(old.description() != read.description(), Field::Description);
  mark(old.role() != read.role(), Field::Role);
  mark(old.states() != read.states() || old.states_en_us() != read.states_en_us(), Field::States);
  mark(old.x() != read.x() || old.y() != read.y() || old.width() != read.width() || old.height() != read.height() ||
           old.children_count() != read.children_count() || old.index_in_parent() != read.index_in_parent() ||
           old.accessible_action() != read.accessible_action() || old.accessible_text() != read.accessible_text() ||
           old.accessible_selection() != read.accessible_selection(),
       Field::Numbers);
  return changed;
}

}  // namespace

void SubtreeReload::judge(const Tree& tree, Fresh& fresh) {
  const Tree& scratch = *fresh.scratch_;
  fresh.edits_ = tree.edits();
  fresh.final_id_.reserve(fresh.kept_.size());
  for (const auto& [old_id, fresh_id] : fresh.kept_) fresh.final_id_.emplace(fresh_id, old_id);
  auto final_id = [&](NodeId fresh_id) {
    auto found = fresh.final_id_.find(fresh_id);
    return found == fresh.final_id_.end() ? fresh_id : found->second;
  };
  auto same_list = [&](const std::vector<NodeId>& old_list, const std::vector<NodeId>& fresh_list) {
    if (old_list.size() != fresh_list.size()) return false;
    for (std::size_t i = 0; i < old_list.size(); ++i) {
      if (old_list[i] != final_id(fresh_list[i])) return false;
    }
    return true;
  };
  fresh.same_list_ = same_list(fresh.old_children_, fresh.fresh_children_);
  fresh.same_shape_ =
      fresh.same_list_ && fresh.kept_.size() == fresh.old_below_.size() && fresh.kept_.size() == scratch.nodes().size();
  fresh.fates_.reserve(fresh.kept_.size());
  std::unordered_set<NodeId> kept_old;
  kept_old.reserve(fresh.kept_.size());
  for (const auto& [old_id, fresh_id] : fresh.kept_) {
    kept_old.insert(old_id);
    const Node& old = *tree.get(old_id);
    const Node& read = *scratch.get(fresh_id);
    const bool list_same = same_list(old.children(), read.children());
    fresh.same_shape_ = fresh.same_shape_ && list_same;
    Fresh::Fate fate = Fresh::Fate::Update;
    std::uint8_t changed = 0;
    if (old.index_in_parent() != read.index_in_parent()) {
      fate = Fresh::Fate::Replace;
    } else {
      changed = changed_fields(old, read);
      if (!list_same) changed |= static_cast<std::uint8_t>(Fresh::Field::Children);
      if (changed == 0) {
        fate = Fresh::Fate::Same;
        // A value fetched before the read may tell of the element before the change; one fetched
        // after it is as new as the read.
        if (old.lazy_.load(std::memory_order_acquire) != nullptr) fresh.lazy_reset_.push_back(old_id);
      }
    }
    fresh.fates_.push_back(fate);
    fresh.changed_.push_back(changed);
  }
  for (NodeId old_id : fresh.old_below_) {
    if (!kept_old.contains(old_id)) fresh.removed_.push_back(old_id);
  }
  for (const auto& [read_id, read] : scratch.nodes()) {
    if (!fresh.final_id_.contains(read_id)) fresh.added_.push_back(read_id);
  }
}

bool SubtreeReload::splice(Tree& tree, Fresh&& fresh) {
  const Node* current = tree.get(fresh.id_);
  if (!fresh.scratch_ || tree.serial() != fresh.serial_ || tree.next_id() != fresh.first_id_ || current == nullptr ||
      current->children() != fresh.old_children_) {
    return false;
  }
  if (tree.edits() == fresh.edits_) {
    splice_in_place(tree, fresh);
    return true;
  }
  for (NodeId descendant : fresh.old_below_) {
    if (tree.get(descendant) == nullptr) return false;
  }
  splice_whole(tree, fresh);
  return true;
}

void SubtreeReload::splice_whole(Tree& tree, Fresh& fresh) {
  Tree& scratch = *fresh.scratch_;
  // The old subtree leaves the tree and its indexes, and goes on return: a paired node's old self
  // too, whose reference its fresh self replaces.
  std::vector<std::unique_ptr<Node>> gone;
  gone.reserve(fresh.old_below_.size());
  for (NodeId descendant : fresh.old_below_) {
    gone.push_back(tree.take(descendant));
    tree.unindex(*gone.back());
  }
  std::unique_ptr<Node> node = tree.take(fresh.id_);
  tree.refresh_node_with(*node, fresh.info_.get(), false);
  std::unordered_map<NodeId, NodeId> kept_id;  // fresh id -> the old id it keeps
  kept_id.reserve(fresh.kept_.size());
  for (const auto& [old_id, fresh_id] : fresh.kept_) kept_id.emplace(fresh_id, old_id);
  auto final_id = [&](NodeId fresh_id) {
    auto found = kept_id.find(fresh_id);
    return found == kept_id.end() ? fresh_id : found->second;
  };
  node->children_ = std::move(fresh.fresh_children_);
  for (NodeId& child : node->children_) child = final_id(child);
  tree.next_id_ = scratch.next_id_;
  tree.walk_failure_ = std::move(scratch.walk_failure_);
  Node* container = node.get();
  tree.put(std::move(node));
  std::vector<NodeId> read_ids;
  read_ids.reserve(scratch.nodes().size());
  for (const auto& [read_id, read] : scratch.nodes()) read_ids.push_back(read_id);
  for (NodeId read_id : read_ids) {
    std::unique_ptr<Node> read = scratch.take(read_id);
    read->id_ = final_id(read_id);
    for (NodeId& child : read->children_) child = final_id(child);
    tree.register_node(std::move(read), false);  // settle works siblings_by_id out
  }
  settle(tree, *container);
}

void SubtreeReload::take_fields(Tree& tree, Node& kept, Node& read, std::uint8_t changed,
                                const std::vector<NodeId>* children) {
  auto has = [&](Fresh::Field field) { return (changed & static_cast<std::uint8_t>(field)) != 0; };
  const std::size_t slot_index = kept.id_ & (PageTexts::kSlots - 1);
  if (has(Fresh::Field::Name)) {
    kept.name_ = std::move(read.name_);
    if (kept.texts_ != nullptr) kept.texts_->set(ScanText::Name, slot_index, kept.name_);
  }
  if (has(Fresh::Field::Description)) {
    kept.description_ = std::move(read.description_);
    if (kept.texts_ != nullptr) kept.texts_->set(ScanText::Description, slot_index, kept.description_);
  }
  // Role and both state lists are one set of facts, shared with the fresh read.
  std::string old_role;
  if (has(Fresh::Field::Role)) old_role = kept.role();
  if (has(Fresh::Field::Role) || has(Fresh::Field::States)) {
    kept.facts_ = read.facts_;
    kept.write_scan_texts();  // the joined lists
  }
  kept.x_ = read.x_;
  kept.y_ = read.y_;
  kept.width_ = read.width_;
  kept.height_ = read.height_;
  kept.accessible_action_ = read.accessible_action_;
  kept.accessible_text_ = read.accessible_text_;
  kept.accessible_selection_ = read.accessible_selection_;
  kept.children_count_ = read.children_count_;
  kept.index_in_parent_ = read.index_in_parent_;
  if (children != nullptr) kept.children_ = *children;
  kept.take_info(nullptr);  // its fetched values go with the old fields
  Tree::Slot* slot = tree.mutable_slot(kept.id_);
  slot->index_in_parent = kept.index_in_parent_;
  if (has(Fresh::Field::Role)) {
    if (auto set = tree.by_role_.find(old_role); set != tree.by_role_.end()) set->second.erase(kept.id_);
    tree.by_role_[kept.role()].insert(kept.id_);
    slot->role = tree.intern_role(kept.role());
  }
}

void SubtreeReload::splice_in_place(Tree& tree, Fresh& fresh) {
  Tree& scratch = *fresh.scratch_;
  // Document order holds when every list stays; the nodes put in anew keep their places.
  const bool order_was_valid = tree.order_->valid.load(std::memory_order_relaxed);
  const bool order_holds = fresh.same_shape_ && order_was_valid;
  auto final_id = [&](NodeId fresh_id) {
    auto found = fresh.final_id_.find(fresh_id);
    return found == fresh.final_id_.end() ? fresh_id : found->second;
  };
  auto final_list = [&](const std::vector<NodeId>& fresh_list) {
    std::vector<NodeId> list(fresh_list);
    for (NodeId& child : list) child = final_id(child);
    return list;
  };
  // The old nodes that go leave the tree and its indexes (and are released before the waiters hear
  // of the change); the fresh reads of the nodes that stay go with `fresh`, after the lock.
  std::vector<std::unique_ptr<Node>> gone;
  gone.reserve(fresh.removed_.size());
  for (NodeId id : fresh.removed_) {
    gone.push_back(tree.take(id));
    tree.unindex(*gone.back());
  }
  Node* container = tree.get_mutable(fresh.id_);
  tree.refresh_node_with(*container, fresh.info_.get(), false);
  std::vector<const Node*> lists;  // whose children's parents and slot copies follow their list
  if (!fresh.same_list_) {
    container->children_ = final_list(fresh.fresh_children_);
    lists.push_back(container);
  }
  for (NodeId id : fresh.lazy_reset_) tree.get_mutable(id)->take_info(nullptr);
  for (std::size_t k = 0; k < fresh.kept_.size(); ++k) {
    const auto [old_id, fresh_id] = fresh.kept_[k];
    switch (fresh.fates_[k]) {
      case Fresh::Fate::Same:
        break;
      case Fresh::Fate::Update: {
        Node& kept = *tree.get_mutable(old_id);
        Node& read = *scratch.get_mutable(fresh_id);
        const std::vector<NodeId> list = final_list(read.children_);
        const bool list_changed = list != kept.children_;
        take_fields(tree, kept, read, fresh.changed_[k], list_changed ? &list : nullptr);
        if (list_changed) lists.push_back(&kept);
        break;
      }
      case Fresh::Fate::Replace: {
        const std::uint32_t position = tree.slot_at(old_id)->document_position;
        gone.push_back(tree.take(old_id));
        tree.unindex(*gone.back());
        std::unique_ptr<Node> read = scratch.take(fresh_id);
        read->id_ = old_id;
        for (NodeId& child : read->children_) child = final_id(child);
        Node* placed = read.get();
        tree.register_node(std::move(read), false);
        tree.mutable_slot(old_id)->document_position = position;
        lists.push_back(placed);
        // Its place in its parent's list is worked out again (the parent is paired: its list is
        // settled here or below).
        if (const Node* parent = tree.get(final_id(*placed->parent()))) lists.push_back(parent);
        break;
      }
    }
  }
  for (NodeId read_id : fresh.added_) {
    std::unique_ptr<Node> read = scratch.take(read_id);
    for (NodeId& child : read->children_) child = final_id(child);
    Node* placed = read.get();
    tree.register_node(std::move(read), false);
    if (!placed->children_.empty()) lists.push_back(placed);
  }
  tree.next_id_ = scratch.next_id_;
  tree.walk_failure_ = std::move(scratch.walk_failure_);
  std::sort(lists.begin(), lists.end());
  lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
  for (const Node* parent : lists) settle_list(tree, *parent);
  if (order_holds) {
    tree.order_->valid.store(true, std::memory_order_release);
  } else {
    tree.forget_document_order_below(fresh.id_, fresh.old_below_.size(), order_was_valid);
  }
}

void SubtreeReload::settle_list(Tree& tree, const Node& parent) {
  const std::vector<NodeId>& children = parent.children();
  const std::size_t by_id = Tree::consecutive_run(children);
  for (std::size_t position = 0; position < children.size(); ++position) {
    const NodeId child_id = children[position];
    Tree::Slot* slot = tree.mutable_slot(child_id);
    if (slot == nullptr || !slot->node) continue;
    slot->node->parent_ = parent.id();
    slot->parent = parent.id();
    slot->siblings_by_id = position < by_id && Tree::at_its_index(*slot->node, children);
  }
}

void SubtreeReload::reload(Tree& tree, NodeId id) {
  if (std::optional<Fresh> fresh = read(tree, id)) splice(tree, std::move(*fresh));
}

void SubtreeReload::settle(Tree& tree, const Node& container) {
  std::vector<const Node*> stack{&container};
  while (!stack.empty()) {
    const Node* parent = stack.back();
    stack.pop_back();
    // Old ids among new ones: a child is there by id only within the leading run of consecutive ids.
    const std::vector<NodeId>& children = parent->children();
    const std::size_t by_id = Tree::consecutive_run(children);
    for (std::size_t position = 0; position < children.size(); ++position) {
      const NodeId child_id = children[position];
      Node* child = tree.get_mutable(child_id);
      if (child == nullptr) continue;
      child->parent_ = parent->id();
      Tree::Slot* slot = tree.mutable_slot(child_id);
      slot->parent = parent->id();
      slot->siblings_by_id = position < by_id && Tree::at_its_index(*child, children);
      if (!child->children().empty()) stack.push_back(child);
    }
  }
  tree.forget_document_order();
}

}  // namespace corvane
