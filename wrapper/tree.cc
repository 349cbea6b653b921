#include "wrapper/tree.h"


#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "bridge/jab_api.h"
#include "bridge/loader.h"
#include "wrapper/element_operations.h"
#include "wrapper/parallel.h"
#include "wrapper/subtree_walk.h"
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

namespace {

// The lower-case form of a text, or nothing when it is the text itself.
std::optional<std::string> folded_form(std::string_view text) {
  std::size_t first_upper = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::string lowered = lower_case(text);
      if (lowered == text) return std::nullopt;
      return lowered;
    }
    if (c >= 'A' && c <= 'Z' && first_upper == text.size()) first_upper = i;
  }
  if (first_upper == text.size()) return std::nullopt;
  std::string lowered(text);
  for (std::size_t i = first_upper; i < lowered.size(); ++i) {
    if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

void PageTexts::release(Ref& plain, Ref& folded) {
  const bool shared = folded.offset == plain.offset && folded.size == plain.size;
  live_ -= plain.size;
  if (!shared) live_ -= folded.size;
  plain = Ref{};
  folded = Ref{};
}

PageTexts::Ref PageTexts::append(std::string_view text) {
  if (text.empty()) return Ref{};
  // Bytes left behind by replaced texts are dropped before the buffer grows,
  // once they are the larger part of it.
  if (used_ + text.size() + kPadding > chars_.capacity() && used_ - live_ > live_) compact();
  const Ref ref{static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(text.size())};
  chars_.resize(used_ + text.size() + kPadding);
  std::copy(text.begin(), text.end(), chars_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += text.size();
  live_ += text.size();
  return ref;
}

void PageTexts::compact() {
  std::vector<char> kept;
  kept.reserve(live_ * 2 + kPadding);
  auto keep = [&](Ref& ref) {
    const std::uint32_t offset = static_cast<std::uint32_t>(kept.size());
    kept.insert(kept.end(), chars_.begin() + ref.offset, chars_.begin() + ref.offset + ref.size);
    ref.offset = offset;
  };
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    for (std::size_t field = 0; field < kScanTexts; ++field) {
      Ref& plain = columns_[field * 2][slot];
      Ref& folded = columns_[field * 2 + 1][slot];
      const bool shared = folded.offset == plain.offset && folded.size == plain.size;
      keep(plain);
      if (shared) {
        folded = plain;
      } else {
        keep(folded);
      }
    }
  }
  used_ = kept.size();
  kept.resize(used_ + kPadding);
  chars_.swap(kept);
}

void PageTexts::set(ScanText field, std::size_t slot, std::string_view text) {
  Ref& plain = column(field, false)[slot];
  Ref& folded = column(field, true)[slot];
  release(plain, folded);
  const std::optional<std::string> lowered = folded_form(text);
  // `append` may rewrite the buffer, which holds neither `text` nor the
  // released references; it updates `plain` in place.
  plain = append(text);
  if (lowered) {
    folded = append(*lowered);
  } else {
    folded = plain;
  }
}

void PageTexts::clear(std::size_t slot) {
  for (std::size_t field = 0; field < kScanTexts; ++field) {
    release(columns_[field * 2][slot], columns_[field * 2 + 1][slot]);
  }
}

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
                                   std::optional<NodeId> parent, bool* info_read) {
  std::unique_ptr<Node> node(new Node(std::move(handle), depth, id, parent));
  const bool read = node->refresh_info();
  if (info_read != nullptr) *info_read = read;
  node->children_.reserve(node->listed_children());
  return node;
}

bool Node::refresh_info() {
  jabapi::AccessibleContextInfo info{};
  // A failed call keeps every field; whoever walks decides what the failure means.
  const bool read = jabapi::GetAccessibleContextInfo(handle_.vm_id(), handle_.object(), &info) != 0;
  if (read) apply_info(info);
  delete lazy_.exchange(nullptr, std::memory_order_acq_rel);
  return read;
}

void Node::apply_info(const jabapi::AccessibleContextInfo& info) {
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
  write_scan_texts();
}

void Node::set_name(std::string name) {
  name_ = std::move(name);
  if (texts_ != nullptr) texts_->set(ScanText::Name, id_ & (PageTexts::kSlots - 1), name_);
}

void Node::set_description(std::string description) {
  description_ = std::move(description);
  if (texts_ != nullptr) texts_->set(ScanText::Description, id_ & (PageTexts::kSlots - 1), description_);
}

void Node::write_scan_texts() const {
  if (texts_ == nullptr) return;
  const std::size_t slot = id_ & (PageTexts::kSlots - 1);
  texts_->set(ScanText::Name, slot, name_);
  texts_->set(ScanText::Description, slot, description_);
  texts_->set(ScanText::States, slot, join_with_blank(states_));
  texts_->set(ScanText::StatesEnUs, slot, join_with_blank(states_en_us_));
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

// Relaxed order is enough: the number only has to be unique and publishes no other data.
std::uint64_t Tree::take_serial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Tree Tree::build(JabObject root) {
  Tree tree(root.vm_id());
  bool root_read = true;
  std::unique_ptr<Node> root_node = Node::create(std::move(root), 0, 0, std::nullopt, &root_read);
  if (!root_read) tree.walk_failure_ = failure_of(tree.vm_id_, "GetAccessibleContextInfo");
  if (!tree.walk_failure_ && SubtreeWalk::available()) {
    if (auto walked = SubtreeWalk::expand(tree, *root_node); !walked) {
      // A request the JVM failed ends the walk. One that failed while the JVM
      // answers (its agent gave up on a slow read) leaves the per-call walk
      // to read what it can, in a tree without the nodes read so far.
      tree.walk_failure_ = failure_of(tree.vm_id_, "corvaneGetSubtree");
      if (!tree.walk_failure_) {
        // A new tree starts again at id 1 with empty indexes, so the second walk numbers its nodes
        // as if the first had not run. The root lives outside both trees, so its list of children
        // is cleared by hand.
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
    // The root has no parent list to stand in, hence false.
    bare.register_node(std::move(root_node), false);
    return bare;
  }
  tree.register_node(std::move(root_node), false);
  return tree;
}

std::optional<Tree::WalkFailure> Tree::failure_of(std::int32_t vm_id, const char* call) {
  const VmAnswer answer = vm_answer(vm_id);
  if (answer == VmAnswer::Answering) return std::nullopt;
  return WalkFailure{answer, JabCallFailed{call, std::nullopt}};
}

std::vector<std::unique_ptr<Node>> Tree::create_children(const Node& parent) {
  const std::size_t count = parent.listed_children();
  const NodeId base = next_id_;
  next_id_ += count;
  std::vector<std::unique_ptr<Node>> children(count);
  const JabObject& handle = parent.handle();
  // The first call the JVM failed stops every creator: the children not made stay null.
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::optional<WalkFailure> failure;
  auto stops_here = [&](const char* call) {
    if (stopped.load(std::memory_order_acquire)) return true;
    std::optional<WalkFailure> found = failure_of(handle.vm_id(), call);
    if (!found) return false;
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::move(found);
    stopped.store(true, std::memory_order_release);
    return true;
  };
  auto create_child = [&](std::size_t index) {
    if (stopped.load(std::memory_order_acquire)) return;
    jabapi::JOBJECT64 child = jabapi::GetAccessibleChildFromContext(handle.vm_id(), handle.object(),
                                                                    static_cast<jabapi::jint>(index));
    if (child == 0 && stops_here("GetAccessibleChildFromContext")) return;
    bool info_read = true;
    // Wrapped at once, 0 included, so that every returned value is owned.
    children[index] = Node::create(JabObject(handle.runtime(), handle.vm_id(), child),
                                   parent.depth() + 1, base + index, parent.id(), &info_read);
    if (!info_read) stops_here("GetAccessibleContextInfo");
  };
  if (count == 1) {
    create_child(0);
  } else if (count > 1) {
    parallel_for_chunks(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t index = begin; index != end; ++index) create_child(index);
    });
  }
  if (failure) walk_failure_ = std::move(failure);
  return children;
}

// The role and object are read before the node is moved into store. When two nodes carry the same
// object value, by_object_ keeps the one registered last.
void Tree::register_node(std::unique_ptr<Node> node, bool siblings_by_id) {
  const NodeId id = node->id();
  by_role_[node->role()].insert(id);
  by_object_.insert_or_assign(node->handle().object(), id);
  store(std::move(node), siblings_by_id);
}

// Both tests are needed. In the list 7, 8, 9, node 9 with index 2 passes, as 7 + 2 = 9. In the
// list 7, 9, node 9 with index 1 is at its place, but 7 + 1 = 8 shows a gap, so sibling ids cannot
// be computed from its own.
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

// For a node with children A and B, where A has a child C, and next_id_ at 1: A and B get 1 and 2,
// then C gets 3. Registration runs the other way up: C, then A, then whatever B has, then B.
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
  walk_failure_.reset();
  frames.push_back(Frame{&node, create_children(node)});
  // A stopped walk makes no further call: the frames' unregistered children go with them.
  while (!frames.empty() && !walk_failure_) {
    const std::size_t top = frames.size() - 1;
    // With this frame gone, the frame below finds next_expanded set and registers the child whose
    // subtree has just been finished.
    if (frames[top].next == frames[top].children.size()) {
      frames.pop_back();
      continue;
    }
    if (!frames[top].next_expanded) {
      frames[top].next_expanded = true;
      // The frame still owns the child. The plain pointer stays good when frames grows, because
      // the node itself does not move.
      Node* child = frames[top].children[frames[top].next].get();
      frames.push_back(Frame{child, create_children(*child)});  // invalidates references into frames
      continue;
    }
    Frame& frame = frames[top];
    std::unique_ptr<Node> child = std::move(frame.children[frame.next]);
    // The id must be in the list before at_its_index looks for it there.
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
  // The pointer leads into the page, which may be freed below while the caller keeps the node.
  node->texts_ = nullptr;
  --stored_;
  std::unique_ptr<Page>& page = pages_[id >> kPageBits];
  const std::size_t index = id & (kPageSize - 1);
  page->present[index / 64] &= ~(std::uint64_t{1} << (index % 64));
  page->texts.clear(index);
  // This comes last because slot, present and texts all lie in the page that goes when its final
  // node is taken.
  if (--page->stored == 0) page.reset();
  return node;
}

void Tree::put(std::unique_ptr<Node> node) {
  // The parent has to be stored already for this to be true; a child put before its parent is
  // stored with false.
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
  forget_document_order();
  if (!slot.node) {
    ++stored_;
    ++page->stored;
    // Index 70, for example, is bit 6 of word 1. Replacing a stored node changes neither the bit
    // nor the counts.
    page->present[index / 64] |= std::uint64_t{1} << (index % 64);
  } else {
    slot.node->texts_ = nullptr;  // dropped below
  }
  // The columns must be set before write_scan_texts, which writes the node's texts to them.
  node->texts_ = &page->texts;
  node->write_scan_texts();
  slot.parent = node->parent().value_or(kNoNode);
  slot.role = intern_role(node->role());
  slot.index_in_parent = node->index_in_parent();
  slot.siblings_by_id = siblings_by_id;
  slot.node = std::move(node);
}

void Tree::ensure_document_order() const {
  if (order_->valid.load(std::memory_order_acquire)) return;
  MutexLock lock(order_->mutex);
  // Another reader may have done the work while this one waited for the mutex, which also makes a
  // relaxed load enough here.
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
    // Listed ids without a stored node take no place, and an id met twice keeps its first one.
    if (slot == nullptr || !slot->node || slot->document_position != kUnplaced) continue;
    slot->document_position = next++;
    const std::vector<NodeId>& children = slot->node->children();
    // Pushed in reverse, the first child is on top and comes next. With root 0 listing 1 and 2,
    // and 1 listing 3, the order is 0, 1, 3, 2.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  for (const auto& [id, node] : nodes()) {
    const Slot* slot = slot_at(id);
    if (slot->document_position == kUnplaced) slot->document_position = next++;
  }
  // Pairs with the acquire load at the top: a reader that sees true also sees every position
  // written above.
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
  // A new role gets the number of roles known so far, and a known one keeps its code. Entries are
  // not removed when their nodes go, so a code is not given out twice.
  return role_codes_.try_emplace(role, static_cast<RoleCode>(role_codes_.size())).first->second;
}

// An unknown role is not added, which keeps this a plain read that concurrent readers can share.
RoleCode Tree::role_code(const std::string& role) const {
  auto found = role_codes_.find(role);
  return found == role_codes_.end() ? kNoRole : found->second;
}

// Both entries are looked up by the node's present handle and role, so call this while they are
// still those it was indexed under.
void Tree::unindex(const Node& node) {
  by_object_.erase(node.handle().object());
  auto role = by_role_.find(node.role());
  if (role != by_role_.end()) role->second.erase(node.id());
}

void Tree::refresh_node(Node& node) {
  // Copied, because refresh_info may overwrite the role, and the old text is needed to find the
  // set to leave.
  std::string old_role = node.role();
  node.refresh_info();
  // A node that was taken out has no slot to update, and its id may by now hold another node.
  if (get(node.id()) == &node) {
    Slot* slot = mutable_slot(node.id());
    slot->role = intern_role(node.role());
    slot->index_in_parent = node.index_in_parent();
    slot->siblings_by_id = at_its_index_in_parent(node);
  }
  if (node.role() == old_role) return;
  auto old_set = by_role_.find(old_role);
  // A node missing from its old set was unindexed, and adding it to the new one would bring it
  // back into the index.
  if (old_set == by_role_.end() || old_set->second.erase(node.id()) == 0) return;  // not registered there
  by_role_[node.role()].insert(node.id());
}

std::optional<JabObject> Tree::into_root(Tree tree) {
  Tree doomed = std::move(tree);
  std::unique_ptr<Node> root = doomed.take(0);
  if (!root) return std::nullopt;  // `doomed` releases every reference on return
  // The handle is moved out before its node is destroyed, so the root's reference passes to the
  // caller while `doomed` drops the rest.
  std::optional<JabObject> handle(std::move(root->handle_));
  root.reset();
  return handle;
}

}  // namespace corvane
