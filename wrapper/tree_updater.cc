#include "wrapper/tree_updater.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "wrapper/element_operations.h"

namespace corvane {

namespace {

enum class ChangeKind { Name, Description, State, Text, Child };

struct ChangeRecord {
  ChangeKind kind;
  NodeId node;
  std::size_t sequence;
  std::string text;  // the new value, for name and description only
};

ChangeKind kind_of(const JabEvent::Payload& payload) {
  struct Visitor {
    ChangeKind operator()(const NameChange&) const { return ChangeKind::Name; }
    ChangeKind operator()(const DescriptionChange&) const { return ChangeKind::Description; }
    ChangeKind operator()(const StateChange&) const { return ChangeKind::State; }
    ChangeKind operator()(const TextChange&) const { return ChangeKind::Text; }
    ChangeKind operator()(const ChildChange&) const { return ChangeKind::Child; }
  };
  return std::visit(Visitor{}, payload);
}

std::string new_text_of(const JabEvent::Payload& payload) {
  if (const auto* name = std::get_if<NameChange>(&payload)) return name->new_value;
  if (const auto* description = std::get_if<DescriptionChange>(&payload)) return description->new_value;
  return {};
}

// Drops the node's whole subtree (releasing every reference in it), reloads
// the node and fetches its current children with fresh ids. The node keeps
// its by_object entry; its by_role entry follows a changed role, so that a
// selector naming the new role finds it.
void rebuild_subtree(Tree& tree, NodeId id) {
  std::unique_ptr<Node> node = tree.take(id);
  std::vector<NodeId> removed;
  for (NodeId descendant : tree.descendants(node->children())) removed.push_back(descendant);
  for (NodeId descendant : removed) {
    if (std::unique_ptr<Node> gone = tree.take(descendant)) tree.unindex(*gone);
  }
  node->mutable_children().clear();
  tree.refresh_node(*node);
  tree.expand(*node);
  tree.put(std::move(node));
}

void apply_change(Tree& tree, ChangeRecord& change) {
  Node* node = tree.get_mutable(change.node);
  if (node == nullptr) return;  // removed by an earlier child change
  switch (change.kind) {
    case ChangeKind::Name:
      node->set_name(std::move(change.text));
      break;
    case ChangeKind::Description:
      node->set_description(std::move(change.text));
      break;
    case ChangeKind::State:
      tree.refresh_node(*node);
      break;
    case ChangeKind::Text:
      node->reset_text();
      break;
    case ChangeKind::Child:
      rebuild_subtree(tree, change.node);
      break;
  }
}

}  // namespace

void apply_batch(Tree& tree, std::vector<JabEvent> batch) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> objects(tree.by_object().begin(), tree.by_object().end());
  // Bursts usually concern a few elements. A source already located in this
  // batch is found among the few located sources first, which saves a search
  // over the whole snapshot; their events are kept (with their references)
  // until every event is located.
  std::vector<std::pair<std::int64_t, std::uint64_t>> located_sources;
  std::vector<JabEvent> located_events;
  std::map<std::pair<ChangeKind, NodeId>, ChangeRecord> changes;
  for (std::size_t sequence = 0; sequence < batch.size(); ++sequence) {
    JabEvent event = std::move(batch[sequence]);
    if (event.vm_id() != tree.vm_id()) continue;  // dropped here, releasing its references
    std::optional<std::uint64_t> node = find_same_object(tree.vm_id(), event.source(), located_sources);
    if (!node) node = find_same_object(tree.vm_id(), event.source(), objects);
    if (!node) continue;
    const ChangeKind kind = kind_of(event.payload());
    changes.insert_or_assign(std::pair{kind, *node},
                             ChangeRecord{kind, *node, sequence, new_text_of(event.payload())});
    located_sources.emplace_back(event.source(), *node);
    located_events.push_back(std::move(event));
  }
  located_events.clear();
  std::vector<ChangeRecord> ordered;
  ordered.reserve(changes.size());
  for (auto& [key, change] : changes) ordered.push_back(std::move(change));
  std::sort(ordered.begin(), ordered.end(),
            [](const ChangeRecord& a, const ChangeRecord& b) { return a.sequence < b.sequence; });
  for (ChangeRecord& change : ordered) apply_change(tree, change);
}

std::string display(const RebuildFailure& failure) {
  switch (failure.kind) {
    case RebuildFailure::Kind::NoWindowSelected:
      return "No window selected. Call SelectWindow first.";
    case RebuildFailure::Kind::RootNodeMissing:
      return "Root node missing";
  }
  return {};
}

std::expected<void, RebuildFailure> rebuild_from_root(std::optional<Tree>& tree) {
  if (!tree) return std::unexpected(RebuildFailure{RebuildFailure::Kind::NoWindowSelected});
  Tree old = std::move(*tree);
  tree.reset();
  std::optional<JabObject> root = Tree::into_root(std::move(old));
  if (!root) return std::unexpected(RebuildFailure{RebuildFailure::Kind::RootNodeMissing});
  tree.emplace(Tree::build(std::move(*root)));
  return {};
}

void run_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> weak_state) {
  while (true) {
    std::optional<JabEvent> first = events.recv();
    if (!first) return;  // every sender is gone
    std::shared_ptr<TreeState> state = weak_state.lock();
    if (!state) return;  // `first` is dropped with its references
    std::vector<JabEvent> batch;
    batch.push_back(std::move(*first));
    first.reset();
    while (std::optional<JabEvent> more = events.try_recv()) batch.push_back(std::move(*more));
    {
      std::lock_guard lock(state->mutex);
      if (state->tree) {
        if (batch.size() >= kFullRebuildThreshold && state->tree->get(0) != nullptr) {
          // Node 0 exists, so the rebuild cannot fail.
          (void)rebuild_from_root(state->tree);
        } else {
          apply_batch(*state->tree, std::move(batch));
        }
      }
      state->tree_changed.notify_all();
    }
    batch.clear();  // events not applied are released outside the lock
  }
}

std::thread start_tree_updater(Receiver<JabEvent> events, std::weak_ptr<TreeState> state) {
  return std::thread(run_tree_updater, std::move(events), std::move(state));
}

}  // namespace corvane
