/*
 * Keeps a snapshot's nodes in pages of slots addressed by node id, and builds that store by
 * walking the accessible tree over the bridge. A build numbers children in blocks, descends depth
 * first and hands each finished node to register_node, which indexes it by role and object before
 * store copies its hot fields into the slot. take, store and refresh_node_with count an edit each,
 * and the first two also drop the document order. That order is worked out again only when a
 * reader asks, under a mutex, and just for one subtree when its region was recorded.
 */
#include "wrapper/snapshot/tree.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "bridge/jab_api.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/subtree_walk.h"
#include "wrapper/util/parallel.h"

namespace corvane {

// Relaxed order is enough: only the uniqueness of the number matters, and it guards no other data.
std::uint64_t Tree::take_serial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Tree::~Tree() {
  ReleaseBatch releases;
  // Cleared by hand so that the nodes go while `releases` is still in scope; as members they would
  // be destroyed only after the body, when the batch is already gone.
  pages_.clear();
}

Tree Tree::build(JabObject root) {
  Tree tree(root.vm_id());
  bool root_read = true;
  std::unique_ptr<Node> root_node = Node::create(std::move(root), 0, 0, std::nullopt, &root_read);
  if (!root_read) tree.walk_failure_ = failure_of(root_node->handle(), "GetAccessibleContextInfo");
  if (!tree.walk_failure_ && SubtreeWalk::available(root_node->handle())) {
    if (auto walked = SubtreeWalk::expand(tree, *root_node); !walked) {
      // A request the JVM failed ends the walk. One that failed while the JVM
      // answers (its agent gave up on a slow read) leaves the per-call walk
      // to read what it can, in a tree without the nodes read so far.
      tree.walk_failure_ = failure_of(root_node->handle(), "corvaneGetSubtree");
      if (!tree.walk_failure_) {
        // A new tree rather than a cleared one, so that numbering starts over and the ids are
        // those of a per-call walk from the start. That walk can stop too, which the walk_failure_
        // check below then handles.
        Tree fresh(tree.vm_id_);
        root_node->children_.clear();
        fresh.expand(*root_node);
        tree = std::move(fresh);
      }
    }
  } else if (!tree.walk_failure_) {
    tree.expand(*root_node);
  }
  if (tree.walk_failure_) {
    // Everything below the root goes with `tree`, each reference once; the root stays alone.
    Tree bare(tree.vm_id_);
    bare.walk_failure_ = std::move(tree.walk_failure_);
    root_node->children_.clear();
    bare.register_node(std::move(root_node), false);
    return bare;
  }
  // The root goes in last, after its whole subtree, and has no siblings to be found among, hence
  // false.
  tree.register_node(std::move(root_node), false);
  return tree;
}

// Asks whether the JVM still answers after `call` failed. Nullopt means that it does, so the
// failure concerns this one element and the walk may go on.
std::optional<Tree::WalkFailure> Tree::failure_of(const JabObject& element, const char* call) {
  const VmAnswer answer = vm_answer(element);
  if (answer == VmAnswer::Answering) return std::nullopt;
  return WalkFailure{answer, JabCallFailed{call, std::nullopt}};
}

std::vector<std::unique_ptr<Node>> Tree::create_children(const Node& parent) {
  const std::size_t count = parent.listed_children();
  // The whole block of ids is taken before any child is made, so a child's id depends on its index
  // and not on which thread finishes first: with next_id_ at 10 and three children they get 10, 11
  // and 12, and the next block starts at 13.
  const NodeId base = next_id_;
  next_id_ += count;
  std::vector<std::unique_ptr<Node>> children(count);
  const JabObject& handle = parent.handle();
  // The first call the JVM failed stops every creator: the children not made stay null.
  std::atomic<bool> stopped{false};
  Mutex failure_mutex;
  std::optional<WalkFailure> failure;
  // True when the walk has to stop. Several creators may fail together; the mutex lets the first
  // failure stand, and `stopped` is set only once it is stored.
  auto stops_here = [&](const char* call) {
    if (stopped.load(std::memory_order_acquire)) return true;
    std::optional<WalkFailure> found = failure_of(handle, call);
    if (!found) return false;
    MutexLock lock(failure_mutex);
    if (!failure) failure = std::move(found);
    stopped.store(true, std::memory_order_release);
    return true;
  };
  auto create_child = [&](std::size_t index) {
    if (stopped.load(std::memory_order_acquire)) return;
    jabapi::JOBJECT64 child = handle.runtime()->bridge().GetAccessibleChildFromContext(
        handle.vm_id(), handle.object(), static_cast<jabapi::jint>(index));
    // A zero child from a JVM that still answers goes on to become a node, so the list keeps one
    // entry per index.
    if (child == 0 && stops_here("GetAccessibleChildFromContext")) return;
    bool info_read = true;
    // Wrapped at once, 0 included, so that every returned value is owned.
    children[index] = Node::create(JabObject(handle.runtime(), handle.vm_id(), child), parent.depth() + 1, base + index,
                                   parent.id(), &info_read);
    if (!info_read) stops_here("GetAccessibleContextInfo");
  };
  if (count == 1) {
    create_child(0);
  } else if (count > 1) {
    parallel_for_chunks(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t index = begin; index != end; ++index) create_child(index);
    });
  }
  // The list may now hold null entries. Tree::expand tests walk_failure_ before it touches a
  // child, so this must be set before returning.
  if (failure) walk_failure_ = std::move(failure);
  return children;
}

void Tree::register_node(std::unique_ptr<Node> node, bool siblings_by_id) {
  const NodeId id = node->id();
  if (indexed_) {
    by_role_[node->role()].insert(id);
    // When two nodes have the same object, the one registered later takes the entry.
    by_object_.insert_or_assign(node->handle().object(), id);
  }
  store(std::move(node), siblings_by_id);
}

// Whether the node's id can be computed from its index: siblings 20, 21, 22 and index 2 give 20 +
// 2 = 22. Only the node's own entry is checked, so 20, 35, 22 passes as well. An empty list fails
// the range test, which keeps front() from being called on it.
bool Tree::at_its_index(const Node& node, const std::vector<NodeId>& siblings) {
  const std::int32_t index = node.index_in_parent();
  if (index < 0 || static_cast<std::size_t>(index) >= siblings.size()) return false;
  return siblings[static_cast<std::size_t>(index)] == node.id() &&
         siblings.front() + static_cast<NodeId>(index) == node.id();
}

// The length of the leading stretch of ids that rise by one: 20, 21, 22, 40 gives 3, and an empty
// list gives 0.
std::size_t Tree::consecutive_run(const std::vector<NodeId>& siblings) {
  std::size_t run = 0;
  while (run < siblings.size() && siblings[run] == siblings.front() + static_cast<NodeId>(run)) ++run;
  return run;
}

bool Tree::at_its_index_in_parent(const Node& node) const {
  const Node* parent = node.parent() ? get(*node.parent()) : nullptr;
  if (parent == nullptr || !at_its_index(node, parent->children())) return false;
  // A reloaded list may hold old ids among new ones: the entries before it must be consecutive too.
  const std::vector<NodeId>& siblings = parent->children();
  for (std::size_t j = 0; j < static_cast<std::size_t>(node.index_in_parent()); ++j) {
    if (siblings[j] != siblings.front() + static_cast<NodeId>(j)) return false;
  }
  return true;
}

// Appends to the node's list of children, so a caller that reads it again clears the list first.
// With next_id_ at 1 and two children of two each, the children get 1 and 2, those of 1 get 3 and
// 4, and those of 2 get 5 and 6. The node itself is not registered here.
void Tree::expand(Node& node) {
  // Each frame is a node whose children exist but are not all registered
  // yet. A child is registered only after its own subtree (its frame) is
  // done, so a whole subtree is numbered before the next sibling's children.
  struct Frame {
    // Stays valid when `frames` grows: the node lives on the heap, and only its owning pointer
    // moves.
    Node* node;
    std::vector<std::unique_ptr<Node>> children;
    std::size_t next = 0;
    bool next_expanded = false;
  };
  std::vector<Frame> frames;
  walk_failure_.reset();
  frames.push_back(Frame{&node, create_children(node)});
  // A stopped walk makes no further call: the frames' unregistered children go with them.
  while (!frames.empty() && !walk_failure_) {
    const std::size_t top = frames.size() - 1;
    if (frames[top].next == frames[top].children.size()) {
      frames.pop_back();
      continue;
    }
    if (!frames[top].next_expanded) {
      frames[top].next_expanded = true;
      Node* child = frames[top].children[frames[top].next].get();
      frames.push_back(Frame{child, create_children(*child)});  // invalidates references into frames
      continue;
    }
    Frame& frame = frames[top];
    std::unique_ptr<Node> child = std::move(frame.children[frame.next]);
    frame.node->children_.push_back(child->id());
    // Later siblings are appended behind it: the entries up to its own stay.
    const bool siblings_by_id = at_its_index(*child, frame.node->children_);
    register_node(std::move(child), siblings_by_id);
    ++frame.next;
    frame.next_expanded = false;
  }
}

// Hands the node over to the caller, or null when the id is not stored. The role and object
// indexes and the parent's list still name it; unindex deals with the indexes.
std::unique_ptr<Node> Tree::take(NodeId id) {
  Slot* slot = mutable_slot(id);
  if (slot == nullptr || !slot->node) return nullptr;
  ++edits_;
  forget_document_order();
  std::unique_ptr<Node> node = std::move(slot->node);
  // The texts belong to the page, which clears this entry below and may go altogether, so the node
  // must not keep pointing there.
  node->texts_ = nullptr;
  --stored_;
  std::unique_ptr<Page>& page = pages_[id >> kPageBits];
  const std::size_t index = id & (kPageSize - 1);
  page->present[index / 64] &= ~(std::uint64_t{1} << (index % 64));
  page->texts.clear(index);
  if (--page->stored == 0) page.reset();
  return node;
}

// The parent should already be stored with this node in its list; otherwise the slot is marked as
// not addressable by index.
void Tree::put(std::unique_ptr<Node> node) {
  const bool siblings_by_id = at_its_index_in_parent(*node);
  store(std::move(node), siblings_by_id);
}

void Tree::store(std::unique_ptr<Node> node, bool siblings_by_id) {
  const NodeId id = node->id();
  const std::size_t page_index = static_cast<std::size_t>(id >> kPageBits);
  if (page_index >= pages_.size()) pages_.resize(page_index + 1);
  std::unique_ptr<Page>& page = pages_[page_index];
  if (!page) page = std::make_unique<Page>();
  const std::size_t index = id & (kPageSize - 1);
  Slot& slot = page->slots[index];
  ++edits_;
  forget_document_order();
  if (!slot.node) {
    ++stored_;
    ++page->stored;
    page->present[index / 64] |= std::uint64_t{1} << (index % 64);
  } else {
    slot.node->texts_ = nullptr;  // dropped below
  }
  if (indexed_) {
    // Pages are held by pointer, so this address survives a resize of pages_.
    node->texts_ = &page->texts;
    node->write_scan_texts();
  }
  // The copies are taken before the move below, which also destroys a node that held this id until
  // now.
  slot.parent = node->parent().value_or(kNoNode);
  slot.role = indexed_ ? intern_role(node->role()) : kNoRole;
  slot.index_in_parent = node->index_in_parent();
  slot.siblings_by_id = siblings_by_id;
  slot.node = std::move(node);
}

void Tree::forget_document_order_below(NodeId node, std::size_t old_size, bool was_valid) {
  // A node reached from the root has its subtree right after it; one that is not, in id order.
  const Slot* slot = slot_at(node);
  // The node and the last of its old descendants must both lie in the part reached from the root:
  // position 10 with 3 nodes below covers 11 to 13, so `reached` must be at least 14.
  const bool reached = was_valid && slot != nullptr && slot->node != nullptr &&
                       slot->document_position < order_->reached &&
                       slot->document_position + old_size < order_->reached;
  forget_document_order();
  if (!reached) return;
  order_->region = DocumentOrderState::Region{node, slot->document_position, static_cast<std::uint32_t>(old_size)};
}

void Tree::place_region() const {
  const DocumentOrderState::Region region = *order_->region;
  std::vector<NodeId> stack;
  const std::vector<NodeId>& top = get(region.node)->children();
  // Pushed in reverse, so that the first child is popped first.
  stack.insert(stack.end(), top.rbegin(), top.rend());
  // The new subtree's nodes in document order; the nodes after the old one move by the difference.
  std::vector<NodeId> below;
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const Slot* slot = slot_at(id);
    if (slot == nullptr || !slot->node) continue;
    below.push_back(id);
    const std::vector<NodeId>& children = slot->node->children();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  const std::uint32_t after = region.position + region.old_size;  // the old subtree's last position
  // With position 10, old size 3 and 5 nodes now, everything after 13 moves up by 2 and the
  // subtree then takes 11 to 15. The shift has to come first: done afterwards, it would also move
  // the new positions 14 and 15.
  if (below.size() != region.old_size) {
    const std::int64_t moved = static_cast<std::int64_t>(below.size()) - static_cast<std::int64_t>(region.old_size);
    for (const auto& [id, node] : nodes()) {
      const Slot* slot = slot_at(id);
      if (slot->document_position > after) {
        slot->document_position = static_cast<std::uint32_t>(slot->document_position + moved);
      }
    }
  }
  std::uint32_t next = region.position + 1;
  for (NodeId id : below) slot_at(id)->document_position = next++;
  order_->reached = static_cast<std::uint32_t>(order_->reached + below.size() - region.old_size);
}

void Tree::ensure_document_order() const {
  if (order_->valid.load(std::memory_order_acquire)) return;
  MutexLock lock(order_->mutex);
  // Another reader may have done the numbering while this one waited for the lock. The release
  // store comes after all positions are written, so whoever sees `valid` without the lock sees
  // them too.
  if (order_->valid.load(std::memory_order_relaxed)) return;
  if (order_->region) {
    place_region();
    order_->valid.store(true, std::memory_order_release);
    return;
  }
  constexpr std::uint32_t kUnplaced = ~std::uint32_t{0};
  for (const auto& [id, node] : nodes()) slot_at(id)->document_position = kUnplaced;
  std::uint32_t next = 0;
  std::vector<NodeId> stack;
  if (get(0) != nullptr) stack.push_back(0);
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const Slot* slot = slot_at(id);
    // The kUnplaced test gives a node that is listed twice its first position only, and ends the
    // walk even if lists form a cycle.
    if (slot == nullptr || !slot->node || slot->document_position != kUnplaced) continue;
    slot->document_position = next++;
    const std::vector<NodeId>& children = slot->node->children();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  order_->reached = next;
  // Nodes that the root does not lead to follow after all reached ones, so positions from
  // `reached` on mark them.
  for (const auto& [id, node] : nodes()) {
    const Slot* slot = slot_at(id);
    if (slot->document_position == kUnplaced) slot->document_position = next++;
  }
  order_->valid.store(true, std::memory_order_release);
}

// The first id of each page in use. No node need be stored under that id itself.
std::vector<NodeId> Tree::page_starts() const {
  std::vector<NodeId> starts;
  for (std::size_t page = 0; page < pages_.size(); ++page) {
    if (pages_[page]) starts.push_back(static_cast<NodeId>(page) << kPageBits);
  }
  return starts;
}

// Codes count up from 0 in the order roles are first seen; a known role keeps its code.
RoleCode Tree::intern_role(const std::string& role) {
  return role_codes_.try_emplace(role, static_cast<RoleCode>(role_codes_.size())).first->second;
}

RoleCode Tree::role_code(const std::string& role) const {
  auto found = role_codes_.find(role);
  return found == role_codes_.end() ? kNoRole : found->second;
}

// Finds the entries by the node's present role and object, so it has to run before either changes.
void Tree::unindex(const Node& node) {
  by_object_.erase(node.handle().object());
  auto role = by_role_.find(node.role());
  if (role != by_role_.end()) role->second.erase(node.id());
}

void Tree::refresh_node(Node& node) { refresh_node_with(node, nullptr, true); }

void Tree::refresh_node_with(Node& node, const jabapi::AccessibleContextInfo* info, bool read_now) {
  ++edits_;
  std::string old_role = node.role();
  if (read_now) {
    node.refresh_info();
  } else {
    node.take_info(info);
  }
  // A node that is not the one stored under its id has no slot copies to bring up to date.
  if (get(node.id()) == &node) {
    Slot* slot = mutable_slot(node.id());
    slot->role = intern_role(node.role());
    slot->index_in_parent = node.index_in_parent();
    slot->siblings_by_id = at_its_index_in_parent(node);
  }
  if (node.role() == old_role) return;
  auto old_set = by_role_.find(old_role);
  // The role index did not hold the node under its old role, so it is not added under the new one.
  if (old_set == by_role_.end() || old_set->second.erase(node.id()) == 0) return;  // not registered there
  by_role_[node.role()].insert(node.id());
}

std::optional<JabObject> Tree::into_root(Tree tree) {
  Tree doomed = std::move(tree);
  std::unique_ptr<Node> root = doomed.take(0);
  if (!root) return std::nullopt;  // `doomed` releases every reference on return
  // The handle leaves the node before the node is destroyed, and the node has left the tree, so
  // the root's reference outlives both while the others go with `doomed`.
  std::optional<JabObject> handle(std::move(root->handle_));
  root.reset();
  return handle;
}

}  // namespace corvane
