// The snapshot of one Java window's accessibility tree.
//
// A `Tree` owns its `Node`s (root id 0, ids never reused within one snapshot)
// and two indexes: `by_object` (raw JOBJECT64 value -> id) and `by_role`
// (normalised role -> set of ids; sets are never removed, even when empty).
// Every node owns its `JabObject`; dropping a node releases its reference on
// the dropping thread, dropping a tree drops every node in it.
//
// Nodes are stored by id in pages of slots (ids are handed out consecutively),
// and next to each stored node the tree keeps copies of the facts that
// selector matching reads most: the parent id, the role (as a small code) and
// the index in the parent, so that walks over ancestors and siblings and role
// tests need not touch the nodes themselves. The copies are taken when a node
// is put and when `refresh_node` reloads it: a stored node's information is
// therefore reloaded through `refresh_node`, never by calling
// `Node::refresh_info` on it directly.
//
// A node's children are created together and get consecutive ids in child
// index order, so its list of children is a run of consecutive ids. The list
// is filled only by `expand` (the tree updater clears it first). Where a
// node's reported index in parent is its position in that list, its earlier
// siblings are the ids just below its own; the slot records that, and sibling
// walks then need neither the parent node nor its list.
//
// A node holds the fields of one getAccessibleContextInfo answer, with role
// and states normalised, and five lazily computed values (text, actions,
// actions_text, states_text, states_en_us_text). Each lazy value is computed
// at most once, by its first caller; concurrent callers of the same value wait
// for that caller and all see the one stored value, so many pool workers may
// read one node at once. Lazy values are reset by refresh_info (successful or
// not) and, for text, by reset_text.
//
// Next to the slots, each page keeps the texts that selector scans test
// (name, description and the two state lists joined by blanks, each also in
// its lower-case form) in columns by slot, over one buffer of characters
// (`PageTexts`), so that a search over every node reads them in id order
// instead of following a pointer to each node. A stored node knows its
// page's texts and writes its own there whenever one of those fields changes
// (set_name, set_description, refresh_info), so the copies cannot fall
// behind, whoever changes the node; `take` forgets the node's texts.
//
// Thread safety: a Tree and its nodes are not internally locked. The owner
// (usually `TreeState`, whose mutex guards the snapshot) serialises every
// change: refresh_info, set_*, reset_text, mutable_children, expand, take,
// put, unindex and refresh_node require exclusive access. Concurrent const
// reads, including the lazy values, are safe while nobody changes the tree.
#ifndef CORVANE_WRAPPER_TREE_H_
#define CORVANE_WRAPPER_TREE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "platform/mutex.h"
#include "wrapper/element_operations.h"
#include "wrapper/jab_error.h"
#include "wrapper/jab_object.h"
#include "wrapper/snapshot_mutex.h"

namespace jabapi {
struct AccessibleContextInfo;
}  // namespace jabapi

namespace corvane {

using NodeId = std::uint64_t;

// The texts of a node that searches over every node test, as a column
// each in `PageTexts`.
enum class ScanText : std::uint8_t { Name, Description, States, StatesEnUs };
inline constexpr std::size_t kScanTexts = 4;

// Ids per page of a tree's storage: 2^kTreePageBits.
inline constexpr unsigned kTreePageBits = 10;

// The scanned texts of one page of nodes: for every slot and every ScanText,
// the text and its lower-case form (`lower_case`), as references into one
// buffer. A lower-case form equal to the text is not stored twice. Replaced
// texts leave their bytes behind; once those outweigh the texts in use, the
// buffer is rewritten in slot order. Not internally locked: `set` and
// `clear` need exclusive access, the readers share.
class PageTexts {
 public:
  static constexpr std::size_t kSlots = std::size_t{1} << kTreePageBits;

  // Where a column's texts are: the buffer, and per slot an offset into it
  // and a size. The lower-case column refers to the text's own bytes when
  // lower-casing changes nothing.
  struct Ref {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  using Column = std::array<Ref, kSlots>;

  std::string_view text(ScanText field, std::size_t slot) const { return view(column(field, false)[slot]); }
  std::string_view folded(ScanText field, std::size_t slot) const { return view(column(field, true)[slot]); }
  const Column& column(ScanText field, bool folded) const {
    return columns_[static_cast<std::size_t>(field) * 2 + (folded ? 1 : 0)];
  }
  // The buffer; at least kPadding readable bytes follow every text in it,
  // so that a search may read a text a word at a time.
  const char* chars() const { return chars_.data(); }
  static constexpr std::size_t kPadding = 16;
  void set(ScanText field, std::size_t slot, std::string_view text);
  // Forgets every text of the slot.
  void clear(std::size_t slot);
  // Bytes of characters held, including those left behind.
  std::size_t buffer_size() const { return used_; }

 private:
  Column& column(ScanText field, bool folded) {
    return columns_[static_cast<std::size_t>(field) * 2 + (folded ? 1 : 0)];
  }
  std::string_view view(const Ref& ref) const { return {chars_.data() + ref.offset, ref.size}; }
  // Forgets a text and its lower-case form.
  void release(Ref& plain, Ref& folded);
  Ref append(std::string_view text);
  void compact();

  std::array<Column, 2 * kScanTexts> columns_{};
  std::vector<char> chars_;  // used_ bytes of texts, then kPadding zero bytes
  std::size_t used_ = 0;
  std::size_t live_ = 0;  // bytes referred to
};

class Node {
 public:
  // Makes a node with the given handle, depth, id and parent, loads its
  // information from the bridge (failures leave the defaults: empty texts,
  // zero numbers, false flags) and reserves room for its children. When
  // given, `info_read` is set to whether the bridge answered the information.
  static std::unique_ptr<Node> create(JabObject handle, std::int32_t depth, NodeId id,
                                      std::optional<NodeId> parent, bool* info_read = nullptr);

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  // Reloads the information fields; a failed bridge call keeps them as they
  // were. Either way every lazy value returns to not computed. True when the
  // bridge answered. Exclusive access required.
  bool refresh_info();

  std::optional<NodeId> parent() const { return parent_; }
  NodeId id() const { return id_; }
  const JabObject& handle() const { return handle_; }
  const std::string& name() const { return name_; }
  const std::string& role() const { return role_; }
  const std::vector<std::string>& states() const { return states_; }
  const std::vector<std::string>& states_en_us() const { return states_en_us_; }
  const std::string& description() const { return description_; }
  const std::vector<NodeId>& children() const { return children_; }
  std::int32_t x() const { return x_; }
  std::int32_t y() const { return y_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t children_count() const { return children_count_; }
  // The children the snapshot holds: children_count, at most kMaxListedChildren (a bridge that
  // reports an absurd count must not make the snapshot allocate or ask without bound).
  std::size_t listed_children() const;
  std::int32_t index_in_parent() const { return index_in_parent_; }
  std::int32_t depth() const { return depth_; }
  bool accessible_action() const { return accessible_action_; }
  bool accessible_text() const { return accessible_text_; }
  bool accessible_selection() const { return accessible_selection_; }

  // Lazily computed values; each reference stays valid until the value is
  // reset (refresh_info, reset_text) or the node is dropped.
  const std::string& text() const;
  const std::vector<std::string>& actions() const;
  const std::string& actions_text() const;
  const std::string& states_text() const;
  const std::string& states_en_us_text() const;

  // Exclusive access required for these.
  void set_name(std::string name);
  void set_description(std::string description);
  void reset_text();
  std::vector<NodeId>& mutable_children() { return children_; }

 private:
  friend class Tree;  // fills children while expanding, moves the root handle out
  friend class SubtreeWalk;  // makes nodes from information read ahead
  struct LazyValues;  // created on first use of any lazy value

  Node(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent);
  LazyValues& lazy() const;
  // Takes every field from a successful information read.
  void apply_info(const jabapi::AccessibleContextInfo& info);
  // Writes every scanned text to `texts_`, when stored.
  void write_scan_texts() const;

  // The fields that selector matching reads most come first, within the two
  // cache lines it prefetches.
  NodeId id_;
  std::optional<NodeId> parent_;
  std::string name_;
  std::vector<NodeId> children_;
  std::int32_t index_in_parent_ = 0;
  std::int32_t children_count_ = 0;
  std::int32_t depth_ = 0;
  std::int32_t x_ = 0;
  std::int32_t y_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  bool accessible_action_ = false;
  bool accessible_text_ = false;
  bool accessible_selection_ = false;
  std::string role_;
  JabObject handle_;
  std::string description_;
  std::vector<std::string> states_;
  std::vector<std::string> states_en_us_;
  mutable std::atomic<LazyValues*> lazy_{nullptr};
  // The scanned texts of its page while the node is stored, set by the tree.
  PageTexts* texts_ = nullptr;
};

class Tree;

// The ids below a list of children: first the list itself in order, then, for
// each listed id whose node exists, the descendants of that node's children.
// Produced lazily with an explicit stack (deep trees are safe). The tree and
// the given list must outlive the range and stay unchanged while it is read.
class DescendantRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = NodeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeId*;
    using reference = NodeId;

    iterator() = default;
    NodeId operator*() const { return current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class DescendantRange;
    struct Frame {
      const std::vector<NodeId>* list;
      std::size_t position;
      bool yielding;  // first pass yields the ids, second descends into them
    };
    iterator(const Tree* tree, const std::vector<NodeId>* list);
    void advance();

    const Tree* tree_ = nullptr;
    std::vector<Frame> stack_;
    NodeId current_ = 0;
    bool done_ = true;
  };

  DescendantRange(const Tree& tree, const std::vector<NodeId>& children)
      : tree_(&tree), children_(&children) {}
  iterator begin() const { return iterator(tree_, children_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  const Tree* tree_;
  const std::vector<NodeId>* children_;
};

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

// A role as a small number, unique within one snapshot.
using RoleCode = std::uint32_t;

class Tree {
 public:
  struct Slot {
    std::unique_ptr<Node> node;
    // Copied from the node when it was put or reloaded through refresh_node.
    NodeId parent = kNoNode;
    RoleCode role = 0;
    std::int32_t index_in_parent = 0;
    // The node is entry index_in_parent of its parent's list of children,
    // whose entries j are the ids id - index_in_parent + j. Worked out when
    // expand lists the node, and when it is put or reloaded (false then
    // unless its parent is stored).
    bool siblings_by_id = false;
    // The node's place in document order; valid after ensure_document_order
    // until the tree next changes.
    mutable std::uint32_t document_position = 0;
  };

  // Slots come in pages of consecutive ids. Ids are never reused, and the
  // descendants of a node have consecutive ids, so pages empty out as the
  // tree updater replaces subtrees; an empty page is freed, and the memory
  // of a long-lived snapshot follows its live nodes, not every id it has
  // handed out.
  static constexpr unsigned kPageBits = kTreePageBits;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  struct Page {
    std::array<Slot, kPageSize> slots;
    std::size_t stored = 0;  // slots holding a node
    // Bit i of word w: slot 64 * w + i holds a node.
    std::array<std::uint64_t, kPageSize / 64> present{};
    PageTexts texts;  // of the stored nodes
  };
  using Pages = std::vector<std::unique_ptr<Page>>;

  // The stored nodes in ascending id order, as (id, node) pairs.
  class NodeRange {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::pair<NodeId, const Node*>;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = value_type;

      iterator() = default;
      value_type operator*() const {
        return {(static_cast<NodeId>(page_) << kPageBits) | index_, (*pages_)[page_]->slots[index_].node.get()};
      }
      iterator& operator++() {
        ++index_;
        skip_empty();
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const iterator& other) const { return page_ == other.page_ && index_ == other.index_; }

     private:
      friend class NodeRange;
      iterator(const Pages* pages, std::size_t page) : pages_(pages), page_(page) { skip_empty(); }
      void skip_empty() {
        while (page_ < pages_->size()) {
          const Page* page = (*pages_)[page_].get();
          if (page != nullptr) {
            while (index_ < kPageSize && !page->slots[index_].node) ++index_;
            if (index_ < kPageSize) return;
          }
          ++page_;
          index_ = 0;
        }
      }
      const Pages* pages_ = nullptr;
      std::size_t page_ = 0;
      std::size_t index_ = 0;
    };

    NodeRange(const Pages& pages, std::size_t size) : pages_(&pages), size_(size) {}
    iterator begin() const { return {pages_, 0}; }
    iterator end() const { return {pages_, pages_->size()}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    const Pages* pages_;
    std::size_t size_;
  };

  using ObjectIndex = std::unordered_map<std::int64_t, NodeId>;
  using RoleIndex = std::unordered_map<std::string, IdSet>;

  // "No such node": a parent id of the root, an unknown role's code.
  static constexpr NodeId kNoNode = ~NodeId{0};
  static constexpr RoleCode kNoRole = ~RoleCode{0};

  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;

  // Builds the whole snapshot below `root` (which becomes node 0). The
  // children of one node are created in parallel on the oneTBB pool; with a
  // bridge that reads whole subtrees (SubtreeWalk) they come from its
  // requests instead. When the walk stops at a call the JVM failed (see
  // expand), every reference fetched below the root is released and the
  // tree holds the root alone, with walk_failure() telling why.
  static Tree build(JabObject root);

  // Creates the children of `node` (not stored in `nodes` meanwhile) and
  // their subtrees, numbering each child's subtree before the next sibling's
  // children, registers them and appends their ids to node.children().
  // Iterative: tree depth costs heap, not stack.
  // A failed call is followed by one question whether the JVM answers
  // (vm_answer). If it does, the element vanished in a live application: a
  // child that could not be fetched is left out, one whose information could
  // not be read keeps the defaults. If it does not answer or is gone, the
  // walk stops there: no further call is made, the children created but not
  // yet registered are released (the subtrees registered so far stay) and
  // walk_failure() tells why until the next expand.
  void expand(Node& node);

  // Why the last walk (build or expand) stopped early: the call that failed
  // and what the JVM's state was then; nullopt when it ran to its end.
  struct WalkFailure {
    VmAnswer answer;
    JabError error;
  };
  const std::optional<WalkFailure>& walk_failure() const { return walk_failure_; }

  const Node* get(NodeId id) const {
    const Slot* slot = slot_at(id);
    return slot != nullptr ? slot->node.get() : nullptr;
  }
  Node* get_mutable(NodeId id) {
    const Slot* slot = slot_at(id);
    return slot != nullptr ? slot->node.get() : nullptr;
  }
  // Removes a node from `nodes`; the indexes are not touched.
  std::unique_ptr<Node> take(NodeId id);
  // Stores a node under its id, dropping any node stored there; the indexes
  // are not touched.
  void put(std::unique_ptr<Node> node);
  // Removes the by_object entry of the node's handle value (whatever id it
  // maps to) and the node's id from the by_role set of its role.
  void unindex(const Node& node);
  DescendantRange descendants(const std::vector<NodeId>& children) const {
    return DescendantRange(*this, children);
  }
  // The range refers to the list; a temporary would be gone before the
  // first id is read.
  DescendantRange descendants(std::vector<NodeId>&& children) const = delete;
  // Node::refresh_info for a node of this tree (stored or taken out), keeping
  // the role index true: when the role changes, the id moves from the old
  // role's set to the new role's.
  void refresh_node(Node& node);
  // Consumes the snapshot and keeps only the root's handle; without node 0
  // every reference is released and nothing is returned.
  static std::optional<JabObject> into_root(Tree tree);

  // The slot of an id, or nullptr when its page holds no node.
  const Slot* slot_at(NodeId id) const {
    const NodeId page = id >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return &pages_[page]->slots[id & (kPageSize - 1)];
  }
  // The page holding the slots of ids page_index * kPageSize onwards, or
  // nullptr when none of them is stored.
  const Page* page(std::size_t page_index) const {
    return page_index < pages_.size() ? pages_[page_index].get() : nullptr;
  }
  // The parent id of a stored node when its parent is stored too, otherwise
  // kNoNode.
  NodeId stored_parent(NodeId id) const {
    const Slot* slot = slot_at(id);
    if (slot == nullptr) return kNoNode;
    const Slot* parent = slot_at(slot->parent);
    return parent != nullptr && parent->node ? slot->parent : kNoNode;
  }
  // The role code of a stored node (meaningless for an id not stored).
  RoleCode role_code_at(NodeId id) const {
    const Slot* slot = slot_at(id);
    return slot != nullptr ? slot->role : kNoRole;
  }
  // The code of a role text, or kNoRole when no stored node ever had it.
  RoleCode role_code(const std::string& role) const;
  // The first ids of the pages in use, ascending: every stored id lies in
  // one of the kPageSize ids from one of them.
  std::vector<NodeId> page_starts() const;

  // Document order is pre-order from the root: a node before its
  // descendants, siblings in the order of their parent's list of children.
  // Ids are not in that order (a node's children are numbered together,
  // before any grandchild, and a replaced subtree gets fresh ids). This gives
  // every stored node its place, 0 to size - 1, in Slot::document_position:
  // the nodes reached from the root in document order, then any node not
  // reached (whose parent is not stored) in id order. One walk of the whole
  // tree on the first call after the tree changed (expand, put, take; a list
  // of children is changed only on a node taken out, as the tree updater
  // does), then nothing. Safe to call from concurrent readers.
  void ensure_document_order() const;

  NodeRange nodes() const { return NodeRange(pages_, stored_); }
  const ObjectIndex& by_object() const { return by_object_; }
  const RoleIndex& by_role() const { return by_role_; }
  NodeId next_id() const { return next_id_; }
  std::int32_t vm_id() const { return vm_id_; }
  // A number no other snapshot built in this process has (moving a tree keeps it): ids of one
  // snapshot mean nothing in another, and this tells a snapshot rebuilt in place from the old.
  std::uint64_t serial() const { return serial_; }

 private:
  friend class SubtreeWalk;  // expands with nodes read ahead
  explicit Tree(std::int32_t vm_id) : vm_id_(vm_id), serial_(take_serial()) {}
  static std::uint64_t take_serial();
  std::vector<std::unique_ptr<Node>> create_children(const Node& parent);
  // The failure of a walk whose call `call` failed, or nullopt when the JVM
  // answers (the element vanished).
  static std::optional<WalkFailure> failure_of(std::int32_t vm_id, const char* call);
  // Indexes and stores a node; `siblings_by_id` as in Slot.
  void register_node(std::unique_ptr<Node> node, bool siblings_by_id);
  void store(std::unique_ptr<Node> node, bool siblings_by_id);
  // Whether the node is the entry of `siblings` at its index in parent, in a
  // run of consecutive ids.
  static bool at_its_index(const Node& node, const std::vector<NodeId>& siblings);
  // at_its_index in the list of its stored parent; false without one.
  bool at_its_index_in_parent(const Node& node) const;
  RoleCode intern_role(const std::string& role);

  Slot* mutable_slot(NodeId id) { return const_cast<Slot*>(slot_at(id)); }
  void forget_document_order() {
    if (order_) order_->valid.store(false, std::memory_order_relaxed);
  }

  // Whether the slots' document positions are current; the mutex serialises
  // the readers that find them stale.
  struct DocumentOrderState {
    Mutex mutex;
    std::atomic<bool> valid{false};
  };

  Pages pages_;             // page p holds the slots of ids p * kPageSize onwards
  std::size_t stored_ = 0;  // the number of slots holding a node
  ObjectIndex by_object_;
  RoleIndex by_role_;
  std::unordered_map<std::string, RoleCode> role_codes_;
  NodeId next_id_ = 1;
  std::int32_t vm_id_ = 0;
  std::uint64_t serial_ = 0;
  std::unique_ptr<DocumentOrderState> order_ = std::make_unique<DocumentOrderState>();
  std::optional<WalkFailure> walk_failure_;
};

// The most children of one node that a snapshot holds.
inline constexpr std::size_t kMaxListedChildren = 100000;

// The selected window's snapshot, shared by the requests and the tree
// updater. Reading requests (matching, info, text and action fetches, whose
// lazy values synchronise themselves) hold `mutex` shared from their first
// look at `tree` until their reply is built, so they never wait for each
// other; the tree updater (while applying a batch, after which it notifies
// `tree_changed`), SelectWindow and RefreshTree hold it alone. An absent tree
// means no window is selected, or, with `window_closed`, that the selected
// window has closed since (until the next successful selection).
struct TreeState {
  SnapshotMutex mutex;
  std::optional<Tree> tree ABSL_GUARDED_BY(mutex);
  bool window_closed ABSL_GUARDED_BY(mutex) = false;
  std::condition_variable_any tree_changed;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TREE_H_
