// Node: one element of a tree snapshot (see wrapper/snapshot/tree.h).
//
// A node holds the fields of one getAccessibleContextInfo answer, with role
// and states normalised (the state lists also joined by blanks), and three
// lazily computed values (text, actions, actions_text). Each lazy value is computed
// by its first caller and, once had, kept (a LazySlot); concurrent callers of the
// same value wait for that caller and all see the one stored value, so many
// pool workers may read one node at once. Lazy values are reset by
// refresh_info (successful or not) and, for text, by reset_text.
//
// Text and actions are fetched from the bridge. A fetch that fails is not
// stored: the next read fetches again, so the real value comes as soon as the
// application answers (a stopped or busy JVM, not a refresh, was the cause).
// try_text and try_actions tell the failure (BridgeFailure: the error, and
// what the JVM's state was right after it, asked on the failing thread);
// text, actions and actions_text give the empty value instead. Readers
// that waited for a fetch under way share its outcome, failure included. An
// element whose information says it has no accessible text has the empty
// text when the bridge refuses to describe its text: that is its answer, not
// a failure.
//
// The role, the two state lists and those lists joined by blanks are
// immutable and shared (NodeFacts): nodes whose information reads the same
// role and states texts hold one set of them between them (most elements of a
// window have one of a few combinations), so they cost a node one pointer
// rather than strings and vectors of its own, and a walk decodes and splits
// each combination once per thread rather than once per node.
//
// Every node owns its `JabObject`: dropping a node releases its reference on
// the dropping thread.
//
// While a tree stores the node, the node knows its page's scanned texts
// (PageTexts) and writes its own there whenever one of those fields changes
// (set_name, set_description, refresh_info), so the copies cannot fall
// behind, whoever changes the node. A stored node's information is reloaded
// through Tree::refresh_node, which also updates the tree's own copies, never
// by calling refresh_info on it directly.
//
// Thread safety: not internally locked. refresh_info, set_*, reset_text and
// mutable_children require exclusive access (the tree's owner serialises
// them). Concurrent const reads, including the lazy values, are safe while
// nobody changes the node.
#ifndef CORVANE_WRAPPER_NODE_H_
#define CORVANE_WRAPPER_NODE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wrapper/access/element_calls.h"
#include "wrapper/access/jab_object.h"
#include "wrapper/snapshot/node_id.h"
#include "wrapper/snapshot/page_texts.h"

namespace jabapi {
struct AccessibleContextInfo;
}  // namespace jabapi

namespace corvane {

// The most children of one node that a snapshot holds.
inline constexpr std::size_t kMaxListedChildren = 100000;

// The facts that many nodes share (see above); immutable once made.
struct NodeFacts {
  std::string role;  // normalised
  std::vector<std::string> states;
  std::vector<std::string> states_en_us;
  std::string states_text;  // `states` joined by blanks
  std::string states_en_us_text;
};

class Node {
 public:
  // Makes a node with the given handle, depth, id and parent, loads its
  // information from the bridge (failures leave the defaults: empty texts,
  // zero numbers, false flags) and reserves room for its children. When
  // given, `info_read` is set to whether the bridge answered the information.
  static std::unique_ptr<Node> create(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent,
                                      bool* info_read = nullptr);

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  // Reloads the information fields; a failed bridge call keeps them as they
  // were. Either way every lazy value returns to not computed. True when the
  // bridge answered. Exclusive access required.
  bool refresh_info();

  std::optional<NodeId> parent() const { return parent_ == kNoParent ? std::nullopt : std::optional<NodeId>(parent_); }
  NodeId id() const { return id_; }
  const JabObject& handle() const { return handle_; }
  const std::string& name() const { return name_; }
  const std::string& role() const { return facts_->role; }
  const std::vector<std::string>& states() const { return facts_->states; }
  const std::vector<std::string>& states_en_us() const { return facts_->states_en_us; }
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
  template <class T>
  using Fetched = std::expected<std::reference_wrapper<const T>, BridgeFailure>;
  Fetched<std::string> try_text() const;
  Fetched<std::vector<std::string>> try_actions() const;
  // As try_text and try_actions, with the empty value for a failed fetch.
  const std::string& text() const;
  const std::vector<std::string>& actions() const;
  const std::string& actions_text() const;
  const std::string& states_text() const { return facts_->states_text; }
  const std::string& states_en_us_text() const { return facts_->states_en_us_text; }

  // Exclusive access required for these.
  void set_name(std::string name);
  void set_description(std::string description);
  void reset_text();
  std::vector<NodeId>& mutable_children() { return children_; }

 private:
  friend class Tree;           // fills children while expanding, moves the root handle out
  friend class SubtreeWalk;    // makes nodes from information read ahead
  friend class SubtreeReload;  // gives a reloaded node the id of the node it replaces
  struct LazyValues;           // created on first use of any lazy value

  Node(JabObject handle, std::int32_t depth, NodeId id, std::optional<NodeId> parent);
  LazyValues& lazy() const;
  // Takes every field from a successful information read.
  void apply_info(const jabapi::AccessibleContextInfo& info);
  // refresh_info with an information read made before (nullptr: the read failed).
  void take_info(const jabapi::AccessibleContextInfo* info);
  // Writes every scanned text to `texts_`, when stored.
  void write_scan_texts() const;

  // parent_ of the root.
  static constexpr NodeId kNoParent = ~NodeId{0};

  // The fields that selector matching reads most come first, within the two
  // cache lines it prefetches.
  NodeId id_;
  NodeId parent_;  // kNoParent for none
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
  // Never null; shared with other nodes of the same role and states (see above).
  std::shared_ptr<const NodeFacts> facts_;
  JabObject handle_;
  std::string description_;
  mutable std::atomic<LazyValues*> lazy_{nullptr};
  // The scanned texts of its page while the node is stored, set by the tree.
  PageTexts* texts_ = nullptr;
};

}  // namespace corvane

#endif  // CORVANE_WRAPPER_NODE_H_
