// Tree: the snapshot of one Java window's accessibility tree.
//
// A `Tree` owns its `Node`s (wrapper/snapshot/node.h; root id 0; within one snapshot
// an id denotes one element: never given to another, kept by the element
// across reloads of its container) and two indexes: `by_object` (raw JOBJECT64 value ->
// id) and `by_role` (normalised role -> IdSet of ids; sets are never removed,
// even when empty). Dropping a tree drops every node in it, each releasing
// its reference (all of them in one batch).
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
// is filled only by `expand` (the tree updater clears it first), except that
// a reload (SubtreeReload) puts back the ids of the children that are still
// there, which makes a list of old and new ids. Where a node's reported index
// in parent is its position in that list and its earlier siblings are the ids
// just below its own, the slot records that, and sibling walks then need
// neither the parent node nor its list.
//
// Next to the slots, each page keeps the scanned texts of its nodes in
// columns (`PageTexts`, wrapper/snapshot/page_texts.h); a stored node writes its own
// there whenever they change, and `take` forgets them.
//
// Every change goes through a counted entry point (get_mutable, refresh_node,
// take, put, expand): `edits` tells a reader that prepared work beside the
// readers (SubtreeReload::read) whether the tree is still as it saw it.
//
// Thread safety: a Tree and its nodes are not internally locked. The owner
// (usually `TreeState`, wrapper/snapshot/tree_state.h, whose mutex guards the
// snapshot) serialises every change: the node's own (see wrapper/snapshot/node.h) and
// expand, take, put, unindex and refresh_node require exclusive access.
// Concurrent const reads, including the nodes' lazy values, are safe while
// nobody changes the tree.
#ifndef CORVANE_WRAPPER_TREE_H_
#define CORVANE_WRAPPER_TREE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_error.h"
#include "wrapper/access/jab_object.h"
#include "wrapper/snapshot/descendant_range.h"
#include "wrapper/snapshot/id_set.h"
#include "wrapper/snapshot/node.h"
#include "wrapper/snapshot/node_id.h"
#include "wrapper/snapshot/page_texts.h"

namespace corvane {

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

  // Slots come in pages of consecutive ids. Ids are never given to another
  // node, and the descendants of a node mostly have consecutive ids, so pages
  // empty out as the tree updater replaces subtrees; an empty page is freed, and the memory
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
  // Releases the nodes' references together (a ReleaseBatch, wrapper/access/jab_object.h).
  ~Tree();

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
  // Counts as an edit (edits()): the caller may change the node.
  Node* get_mutable(NodeId id) {
    ++edits_;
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
  DescendantRange descendants(const std::vector<NodeId>& children) const { return DescendantRange(*this, children); }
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
  // does; a SubtreeReload that changes no list keeps the places, and one
  // that does has only its subtree walked and the nodes after it moved, one
  // pass over the slots), then nothing. Safe to call from concurrent readers.
  void ensure_document_order() const;

  // A count that every change of the tree moves on (get_mutable, refresh_node, take, put, expand):
  // equal counts at two times mean the tree did not change in between.
  std::uint64_t edits() const { return edits_; }

  NodeRange nodes() const { return NodeRange(pages_, stored_); }
  const ObjectIndex& by_object() const { return by_object_; }
  const RoleIndex& by_role() const { return by_role_; }
  NodeId next_id() const { return next_id_; }
  std::int32_t vm_id() const { return vm_id_; }
  // A number no other snapshot built in this process has (moving a tree keeps it): ids of one
  // snapshot mean nothing in another, and this tells a snapshot rebuilt in place from the old.
  std::uint64_t serial() const { return serial_; }

 private:
  friend class SubtreeWalk;    // expands with nodes read ahead
  friend class SubtreeReload;  // moves reloaded nodes under the ids of the nodes they replace
  explicit Tree(std::int32_t vm_id) : vm_id_(vm_id), serial_(take_serial()) {}
  static std::uint64_t take_serial();
  std::vector<std::unique_ptr<Node>> create_children(const Node& parent);
  // The failure of a walk whose call `call` about `element` failed, or
  // nullopt when the JVM answers (the element vanished).
  static std::optional<WalkFailure> failure_of(const JabObject& element, const char* call);
  // Indexes and stores a node; `siblings_by_id` as in Slot.
  void register_node(std::unique_ptr<Node> node, bool siblings_by_id);
  void store(std::unique_ptr<Node> node, bool siblings_by_id);
  // Whether the node is the entry of `siblings` at its index in parent, in a
  // run of consecutive ids.
  // Checks the entries up to its own only where they ascend, as in a list that expand fills:
  // ascending ids from the first to id at index are then consecutive.
  static bool at_its_index(const Node& node, const std::vector<NodeId>& siblings);
  // The number of leading entries of `siblings` that are consecutive ids from the first: a node
  // at one of those places is there by id. For a list of old and new ids (a reload's).
  static std::size_t consecutive_run(const std::vector<NodeId>& siblings);
  // at_its_index in the list of its stored parent, whatever the list's order; false without one.
  bool at_its_index_in_parent(const Node& node) const;
  RoleCode intern_role(const std::string& role);
  // refresh_node with an information read made before (nullptr: the read failed), or read now.
  void refresh_node_with(Node& node, const jabapi::AccessibleContextInfo* info, bool read_now);

  Slot* mutable_slot(NodeId id) { return const_cast<Slot*>(slot_at(id)); }
  void forget_document_order() {
    if (!order_) return;
    order_->valid.store(false, std::memory_order_relaxed);
    order_->region.reset();
  }
  // After the subtree of `node` was replaced (it stays in place): when the positions were current
  // and the node is reached from the root, only that subtree is placed again and the nodes after it
  // move by the difference in size, otherwise the whole tree is walked again. `old_size`: the nodes
  // below it before. Exclusive access.
  void forget_document_order_below(NodeId node, std::size_t old_size, bool was_valid);
  // Places the nodes below a replaced subtree's root as ensure_document_order would.
  void place_region() const;

  // Whether the slots' document positions are current; the mutex serialises
  // the readers that find them stale. `region`: when set, the positions are
  // current but for one replaced subtree (forget_document_order_below).
  struct DocumentOrderState {
    Mutex mutex;
    std::atomic<bool> valid{false};
    struct Region {
      NodeId node;
      std::uint32_t position;  // the node's
      std::uint32_t old_size;  // the nodes below it, then
    };
    std::optional<Region> region;  // written alone, read under `mutex` while not valid
    // The nodes reached from the root: positions below this, while valid.
    std::uint32_t reached = 0;
  };

  Pages pages_;             // page p holds the slots of ids p * kPageSize onwards
  std::size_t stored_ = 0;  // the number of slots holding a node
  ObjectIndex by_object_;
  RoleIndex by_role_;
  std::unordered_map<std::string, RoleCode> role_codes_;
  NodeId next_id_ = 1;
  std::uint64_t edits_ = 0;
  std::int32_t vm_id_ = 0;
  std::uint64_t serial_ = 0;
  std::unique_ptr<DocumentOrderState> order_ = std::make_unique<DocumentOrderState>();
  std::optional<WalkFailure> walk_failure_;
  // False in a tree that only holds nodes until they move to another (SubtreeReload's fresh nodes):
  // by_object, by_role, the role codes and the page texts are left empty, for the other tree fills them.
  bool indexed_ = true;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_TREE_H_
