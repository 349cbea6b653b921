#include "wrapper/tree.h"


#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "bridge/jab_api.h"
#include "bridge/loader.h"
#include "wrapper/element_operations.h"
#include "wrapper/parallel.h"
#include "wrapper/text.h"

namespace corvane {

namespace {

// Most roles and states are plain ASCII; their normal form needs no case
// mapping tables, which keeps snapshot builds fast. Anything else goes
// through the full Unicode mapping.
std::string normalise_name(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return normalise(text);
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == ' ') {
      c = '_';
    }
  }
  return result;
}

// Cut at every comma, keeping empty pieces: "" gives one empty piece and a
// trailing comma a trailing empty piece.
std::vector<std::string> split_states(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(normalise_name(text.substr(start)));
      return pieces;
    }
    pieces.push_back(normalise_name(text.substr(start, comma - start)));
    start = comma + 1;
  }
}

std::string join_with_blank(const std::vector<std::string>& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined += ' ';
    joined += items[i];
  }
  return joined;
}

enum LazyState : int { kNotComputed = 0, kComputing = 1, kComputed = 2 };

// One lazily computed value. The first caller moves the state from not
// computed to computing, computes, publishes with a release store and wakes
// the others; everyone else waits until the state reads computed.
template <class T>
class LazySlot {
 public:
  template <class Compute>
  const T& get(Compute&& compute) {
    int state = state_.load(std::memory_order_acquire);
    if (state == kComputed) return value_;
    int expected = kNotComputed;
    if (state == kNotComputed &&
        state_.compare_exchange_strong(expected, kComputing, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      try {
        value_ = compute();
      } catch (...) {
        // Nobody may wait for a value that will never come: the next caller computes again.
        state_.store(kNotComputed, std::memory_order_release);
        state_.notify_all();
        throw;
      }
      state_.store(kComputed, std::memory_order_release);
      state_.notify_all();
      return value_;
    }
    while ((state = state_.load(std::memory_order_acquire)) != kComputed) {
      if (state == kNotComputed) return get(std::forward<Compute>(compute));  // the computer failed
      state_.wait(state, std::memory_order_acquire);
    }
    return value_;
  }

  // Exclusive access required: nobody may be reading or computing.
  void reset() {
    value_ = T{};
    state_.store(kNotComputed, std::memory_order_relaxed);
  }

 private:
  std::atomic<int> state_{kNotComputed};
  T value_{};
};

}  // namespace

struct Node::LazyValues {
  LazySlot<std::string> text;
  LazySlot<std::vector<std::string>> actions;
  LazySlot<std::string> actions_text;
  LazySlot<std::string> states_text;
  LazySlot<std::string> states_en_us_text;
};

Node::Node(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent)
    : id_(id), parent_(parent), depth_(depth), handle_(std::move(handle)) {}

Node::~Node() { delete lazy_.load(std::memory_order_acquire); }

std::unique_ptr<Node> Node::create(JabObject handle, std::int32_t depth, NodeId id,
                                   std::optional<NodeId> parent) {
  std::unique_ptr<Node> node(new Node(std::move(handle), depth, id, parent));
  node->refresh_info();
  node->children_.reserve(node->listed_children());
  return node;
}

void Node::refresh_info() {
  jabapi::AccessibleContextInfo info{};
  // A failed call keeps every field; the error is of no use to anybody, so
  // it is not even made.
  if (jabapi::GetAccessibleContextInfo(handle_.vm_id(), handle_.object(), &info)) {
    name_ = decode_fixed_utf16(info.name, jabapi::MAX_STRING_SIZE);
    role_ = normalise_name(decode_fixed_utf16(info.role, jabapi::SHORT_STRING_SIZE));
    states_ = split_states(decode_fixed_utf16(info.states, jabapi::SHORT_STRING_SIZE));
    states_en_us_ = split_states(decode_fixed_utf16(info.states_en_US, jabapi::SHORT_STRING_SIZE));
    description_ = decode_fixed_utf16(info.description, jabapi::MAX_STRING_SIZE);
    x_ = info.x;
    y_ = info.y;
    width_ = info.width;
    height_ = info.height;
    accessible_action_ = info.accessibleAction != 0;
    accessible_text_ = info.accessibleText != 0;
    accessible_selection_ = info.accessibleSelection != 0;
    children_count_ = info.childrenCount;
    index_in_parent_ = info.indexInParent;
  }
  delete lazy_.exchange(nullptr, std::memory_order_acq_rel);
}

std::size_t Node::listed_children() const {
  return std::min(static_cast<std::size_t>(std::max(children_count_, 0)), kMaxListedChildren);
}

Node::LazyValues& Node::lazy() const {
  LazyValues* values = lazy_.load(std::memory_order_acquire);
  if (values != nullptr) return *values;
  auto fresh = std::make_unique<LazyValues>();
  if (lazy_.compare_exchange_strong(values, fresh.get(), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *values;  // another reader created it first
}

const std::string& Node::text() const {
  return lazy().text.get([this] { return fetch_text(handle_.vm_id(), handle_.object()); });
}

const std::vector<std::string>& Node::actions() const {
  return lazy().actions.get([this] { return fetch_action_names(handle_.vm_id(), handle_.object()); });
}

const std::string& Node::actions_text() const {
  return lazy().actions_text.get([this] { return join_with_blank(actions()); });
}

const std::string& Node::states_text() const {
  return lazy().states_text.get([this] { return join_with_blank(states_); });
}

const std::string& Node::states_en_us_text() const {
  return lazy().states_en_us_text.get([this] { return join_with_blank(states_en_us_); });
}

void Node::reset_text() {
  if (LazyValues* values = lazy_.load(std::memory_order_acquire)) values->text.reset();
}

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

DescendantRange::iterator::iterator(const Tree* tree, const std::vector<NodeId>* list) : tree_(tree) {
  stack_.push_back(Frame{list, 0, true});
  done_ = false;
  advance();
}

void DescendantRange::iterator::advance() {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.yielding) {
      if (frame.position < frame.list->size()) {
        current_ = (*frame.list)[frame.position++];
        return;
      }
      frame.yielding = false;
      frame.position = 0;
      continue;
    }
    if (frame.position < frame.list->size()) {
      const Node* node = tree_->get((*frame.list)[frame.position++]);
      if (node != nullptr && !node->children().empty()) {
        stack_.push_back(Frame{&node->children(), 0, true});  // `frame` is stale from here
      }
      continue;
    }
    stack_.pop_back();
  }
  done_ = true;
}

Tree Tree::build(JabObject root) {
  Tree tree(root.vm_id());
  std::unique_ptr<Node> root_node = Node::create(std::move(root), 0, 0, std::nullopt);
  tree.expand(*root_node);
  tree.register_node(std::move(root_node), false);
  return tree;
}

std::vector<std::unique_ptr<Node>> Tree::create_children(const Node& parent) {
  const std::size_t count = parent.listed_children();
  const NodeId base = next_id_;
  next_id_ += count;
  std::vector<std::unique_ptr<Node>> children(count);
  const JabObject& handle = parent.handle();
  auto create_child = [&](std::size_t index) {
    jabapi::JOBJECT64 child = jabapi::GetAccessibleChildFromContext(handle.vm_id(), handle.object(),
                                                                    static_cast<jabapi::jint>(index));
    // Wrapped at once, 0 included, so that every returned value is owned.
    children[index] = Node::create(JabObject(handle.runtime(), handle.vm_id(), child),
                                   parent.depth() + 1, base + index, parent.id());
  };
  if (count == 1) {
    create_child(0);
  } else if (count > 1) {
    parallel_for_chunks(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t index = begin; index != end; ++index) create_child(index);
    });
  }
  return children;
}

void Tree::register_node(std::unique_ptr<Node> node, bool siblings_by_id) {
  const NodeId id = node->id();
  by_role_[node->role()].insert(id);
  by_object_.insert_or_assign(node->handle().object(), id);
  store(std::move(node), siblings_by_id);
}

bool Tree::at_its_index(const Node& node, const std::vector<NodeId>& siblings) {
  const std::int32_t index = node.index_in_parent();
  if (index < 0 || static_cast<std::size_t>(index) >= siblings.size()) return false;
  return siblings[static_cast<std::size_t>(index)] == node.id() &&
         siblings.front() + static_cast<NodeId>(index) == node.id();
}

bool Tree::at_its_index_in_parent(const Node& node) const {
  const Node* parent = node.parent() ? get(*node.parent()) : nullptr;
  return parent != nullptr && at_its_index(node, parent->children());
}

void Tree::expand(Node& node) {
  // Each frame is a node whose children exist but are not all registered
  // yet. A child is registered only after its own subtree (its frame) is
  // done, so a whole subtree is numbered before the next sibling's children.
  struct Frame {
    Node* node;
    std::vector<std::unique_ptr<Node>> children;
    std::size_t next = 0;
    bool next_expanded = false;
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{&node, create_children(node)});
  while (!frames.empty()) {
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

std::unique_ptr<Node> Tree::take(NodeId id) {
  Slot* slot = mutable_slot(id);
  if (slot == nullptr || !slot->node) return nullptr;
  forget_document_order();
  std::unique_ptr<Node> node = std::move(slot->node);
  --stored_;
  std::unique_ptr<Page>& page = pages_[id >> kPageBits];
  if (--page->stored == 0) page.reset();
  return node;
}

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
  Slot& slot = page->slots[id & (kPageSize - 1)];
  forget_document_order();
  if (!slot.node) {
    ++stored_;
    ++page->stored;
  }
  slot.parent = node->parent().value_or(kNoNode);
  slot.role = intern_role(node->role());
  slot.index_in_parent = node->index_in_parent();
  slot.siblings_by_id = siblings_by_id;
  slot.node = std::move(node);
}

void Tree::ensure_document_order() const {
  if (order_->valid.load(std::memory_order_acquire)) return;
  MutexLock lock(order_->mutex);
  if (order_->valid.load(std::memory_order_relaxed)) return;
  constexpr std::uint32_t kUnplaced = ~std::uint32_t{0};
  for (const auto& [id, node] : nodes()) slot_at(id)->document_position = kUnplaced;
  std::uint32_t next = 0;
  std::vector<NodeId> stack;
  if (get(0) != nullptr) stack.push_back(0);
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    const Slot* slot = slot_at(id);
    if (slot == nullptr || !slot->node || slot->document_position != kUnplaced) continue;
    slot->document_position = next++;
    const std::vector<NodeId>& children = slot->node->children();
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  for (const auto& [id, node] : nodes()) {
    const Slot* slot = slot_at(id);
    if (slot->document_position == kUnplaced) slot->document_position = next++;
  }
  order_->valid.store(true, std::memory_order_release);
}

std::vector<NodeId> Tree::page_starts() const {
  std::vector<NodeId> starts;
  for (std::size_t page = 0; page < pages_.size(); ++page) {
    if (pages_[page]) starts.push_back(static_cast<NodeId>(page) << kPageBits);
  }
  return starts;
}

RoleCode Tree::intern_role(const std::string& role) {
  return role_codes_.try_emplace(role, static_cast<RoleCode>(role_codes_.size())).first->second;
}

RoleCode Tree::role_code(const std::string& role) const {
  auto found = role_codes_.find(role);
  return found == role_codes_.end() ? kNoRole : found->second;
}

void Tree::unindex(const Node& node) {
  by_object_.erase(node.handle().object());
  auto role = by_role_.find(node.role());
  if (role != by_role_.end()) role->second.erase(node.id());
}

void Tree::refresh_node(Node& node) {
  std::string old_role = node.role();
  node.refresh_info();
  if (get(node.id()) == &node) {
    Slot* slot = mutable_slot(node.id());
    slot->role = intern_role(node.role());
    slot->index_in_parent = node.index_in_parent();
    slot->siblings_by_id = at_its_index_in_parent(node);
  }
  if (node.role() == old_role) return;
  auto old_set = by_role_.find(old_role);
  if (old_set == by_role_.end() || old_set->second.erase(node.id()) == 0) return;  // not registered there
  by_role_[node.role()].insert(node.id());
}

std::optional<JabObject> Tree::into_root(Tree tree) {
  Tree doomed = std::move(tree);
  std::unique_ptr<Node> root = doomed.take(0);
  if (!root) return std::nullopt;  // `doomed` releases every reference on return
  std::optional<JabObject> handle(std::move(root->handle_));
  root.reset();
  return handle;
}

}  // namespace corvane
