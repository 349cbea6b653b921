#include "wrapper/snapshot/subtree_walk.h"

#include <algorithm>
#include <span>
#include <utility>

#include "bridge/jab_api.h"
#include "wrapper/access/jab_runtime.h"

namespace corvane {

bool SubtreeWalk::available(const JabObject& element) { return element.runtime()->bridge().HasCorvaneGetSubtree(); }

void SubtreeWalk::on_child(void* user, std::int64_t parent, std::int32_t index, std::int64_t child,
                           const jabapi::AccessibleContextInfo* info) {
  auto& walk = *static_cast<SubtreeWalk*>(user);
  const JabObject& asked = *walk.request_parent_;
  // Owned at once, so that a report nobody asked for is released with it.
  std::unique_ptr<Node> node(new Node(JabObject(asked.runtime(), asked.vm_id(), child), 0, 0, std::nullopt));
  if (index < 0 || static_cast<std::size_t>(index) >= kMaxListedChildren) return;
  // As Node::create: a child that could not be had is not asked about.
  if (info != nullptr && child != 0) node->apply_info(*info);
  node->children_.reserve(node->listed_children());
  std::vector<std::unique_ptr<Node>>& list = walk.lists_[parent];
  if (list.size() <= static_cast<std::size_t>(index)) list.resize(static_cast<std::size_t>(index) + 1);
  list[static_cast<std::size_t>(index)] = std::move(node);
}

std::expected<void, JabError> SubtreeWalk::read_ahead(const Node& parent,
                                                      std::span<const std::unique_ptr<Node>> following) {
  // The parent and the siblings after it whose lists are not read yet, in walk order: one request
  // instead of one each (a container a thousand wide would cost a round trip per child otherwise).
  std::vector<jabapi::JOBJECT64> roots;
  std::vector<jabapi::jint> counts;
  const std::size_t most = static_cast<std::size_t>(kRequestNodes);
  roots.push_back(parent.handle().object());
  counts.push_back(static_cast<jabapi::jint>(parent.listed_children()));
  for (const std::unique_ptr<Node>& sibling : following) {
    if (roots.size() >= most) break;
    if (!sibling || sibling->handle().object() == 0 || sibling->listed_children() == 0 ||
        lists_.contains(sibling->handle().object())) {
      continue;
    }
    roots.push_back(sibling->handle().object());
    counts.push_back(static_cast<jabapi::jint>(sibling->listed_children()));
  }
  if (roots.size() == 1) return {};  // the parent alone: its own request
  const JabObject& handle = parent.handle();
  request_parent_ = &handle;
  const std::int32_t reported = handle.runtime()->bridge().CorvaneGetSubtrees(
      handle.vm_id(), roots.data(), counts.data(), static_cast<jabapi::jint>(roots.size()),
      static_cast<std::int32_t>(kMaxListedChildren), kRequestNodes, &on_child, this);
  request_parent_ = nullptr;
  if (reported < 0) return std::unexpected(JabCallFailed{"corvaneGetSubtrees", std::nullopt});
  return {};
}

std::expected<std::vector<std::unique_ptr<Node>>, JabError> SubtreeWalk::children_of(
    const Node& parent, std::span<const std::unique_ptr<Node>> following) {
  const std::size_t count = parent.listed_children();
  const JabObject& handle = parent.handle();
  Bridge& bridge = handle.runtime()->bridge();
  std::vector<std::unique_ptr<Node>> children;
  if (count > 0 && !following.empty() && bridge.HasCorvaneGetSubtrees() && !lists_.contains(handle.object())) {
    if (auto read = read_ahead(parent, following); !read) return std::unexpected(read.error());
  }
  if (auto found = lists_.find(handle.object()); found != lists_.end()) {
    children = std::move(found->second);
    lists_.erase(found);
  }
  // A list is read from its start; a request that reached its limit inside
  // it leaves the rest for the next one.
  while (children.size() < count) {
    const auto first = static_cast<std::int32_t>(children.size());
    request_parent_ = &handle;
    const std::int32_t reported =
        bridge.CorvaneGetSubtree(handle.vm_id(), handle.object(), first, static_cast<std::int32_t>(count),
                                 static_cast<std::int32_t>(kMaxListedChildren), kRequestNodes, &on_child, this);
    request_parent_ = nullptr;
    if (reported < 0) return std::unexpected(JabCallFailed{"corvaneGetSubtree", std::nullopt});
    std::vector<std::unique_ptr<Node>> more;
    if (auto found = lists_.find(handle.object()); found != lists_.end()) {
      more = std::move(found->second);
      lists_.erase(found);
    }
    const std::size_t before = children.size();
    children.resize(std::max(children.size(), more.size()));
    for (std::size_t i = before; i < more.size(); ++i) children[i] = std::move(more[i]);
    if (children.size() == before) break;  // nothing more for this list: the rest is asked one by one
  }
  children.resize(count);  // a report beyond the list is dropped, and released
  const NodeId base = tree_.next_id_;
  tree_.next_id_ += count;
  for (std::size_t index = 0; index < count; ++index) {
    std::unique_ptr<Node>& child = children[index];
    if (!child) {
      // Not reported: read the way the per-call walk does.
      jabapi::JOBJECT64 object =
          bridge.GetAccessibleChildFromContext(handle.vm_id(), handle.object(), static_cast<jabapi::jint>(index));
      child = Node::create(JabObject(handle.runtime(), handle.vm_id(), object), 0, 0, std::nullopt);
    }
    child->id_ = base + index;
    child->depth_ = parent.depth() + 1;
    child->parent_ = parent.id();
  }
  return children;
}

std::expected<void, JabError> SubtreeWalk::expand(Tree& tree, Node& node) {
  SubtreeWalk walk(tree);
  // As Tree::expand: a child is registered once its own subtree is done.
  struct Frame {
    Node* node;
    std::vector<std::unique_ptr<Node>> children;
    std::size_t next = 0;
    bool next_expanded = false;
  };
  std::vector<Frame> frames;
  auto first = walk.children_of(node);
  if (!first) return std::unexpected(first.error());
  frames.push_back(Frame{&node, std::move(*first)});
  while (!frames.empty()) {
    const std::size_t top = frames.size() - 1;
    if (frames[top].next == frames[top].children.size()) {
      frames.pop_back();
      continue;
    }
    if (!frames[top].next_expanded) {
      frames[top].next_expanded = true;
      Node* child = frames[top].children[frames[top].next].get();
      auto grandchildren = walk.children_of(*child, std::span(frames[top].children).subspan(frames[top].next + 1));
      if (!grandchildren) {
        node.children_.clear();  // the ids listed so far are of nodes that go now
        return std::unexpected(grandchildren.error());
      }
      frames.push_back(Frame{child, std::move(*grandchildren)});  // invalidates references into frames
      continue;
    }
    Frame& frame = frames[top];
    std::unique_ptr<Node> child = std::move(frame.children[frame.next]);
    frame.node->children_.push_back(child->id());
    const bool siblings_by_id = Tree::at_its_index(*child, frame.node->children_);
    tree.register_node(std::move(child), siblings_by_id);
    ++frame.next;
    frame.next_expanded = false;
  }
  return {};
}

void SubtreeWalk::expand_in_place(Tree& tree, Node& node) {
  if (!available(node.handle())) {
    tree.expand(node);
    return;
  }
  const NodeId first = tree.next_id_;
  tree.walk_failure_.reset();
  if (expand(tree, node)) return;
  // Every node this walk registered has an id from `first` on; none is
  // listed by a node outside the walk.
  for (NodeId id = first; id < tree.next_id_; ++id) {
    if (std::unique_ptr<Node> gone = tree.take(id)) tree.unindex(*gone);
  }
  tree.next_id_ = first;
  tree.walk_failure_ = Tree::failure_of(node.handle(), "corvaneGetSubtree");
  if (!tree.walk_failure_) tree.expand(node);
}

}  // namespace corvane
