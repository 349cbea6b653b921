#include "wrapper/selector/match_search.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "wrapper/selector/match_candidates.h"
#include "wrapper/selector/match_element.h"
#include "wrapper/selector/match_values.h"
#include "wrapper/selector/match_snapshot_tree.h"

namespace corvane::selector {
namespace {

// A candidate's entry in a search for every match: the match's document
// position, or kUnmatched.
constexpr std::uint32_t kUnmatched = ~std::uint32_t{0};

// With at least one match in this many stored nodes, matches are put in
// document order by placing each at its position in a table of every
// position; with fewer, by sorting them: by comparison below kRadixSortFrom
// matches, else by the positions' digits, two passes of at most
// kMaxRadixBits bits each for trees of up to 2^(2 * kMaxRadixBits) nodes.
constexpr std::size_t kPlaceWhenOneMatchIn = 16;
constexpr std::size_t kRadixSortFrom = 256;
constexpr unsigned kMaxRadixBits = 12;

// Sorts keys (document position in the upper 32 bits) by position, least
// significant digit first: a few passes over the keys instead of a comparison
// sort's unpredictable branches. `positions` is one more than the largest.
void radix_sort_by_position(std::vector<std::uint64_t>& keys, std::size_t positions) {
  unsigned bits = 0;  // of the largest position
  while (bits < 32 && ((positions - 1) >> bits) != 0) ++bits;
  const unsigned digit_bits = std::max(1u, std::min(kMaxRadixBits, (bits + 1) / 2));
  const std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
  std::vector<std::uint64_t> buffer(keys.size());
  std::vector<std::uint32_t> starts((std::size_t{1} << digit_bits) + 1);
  for (unsigned shift = 32; shift < 32 + bits; shift += digit_bits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (std::uint64_t key : keys) ++starts[((key >> shift) & mask) + 1];
    for (std::size_t digit = 1; digit < starts.size(); ++digit) starts[digit] += starts[digit - 1];
    for (std::uint64_t key : keys) buffer[starts[(key >> shift) & mask]++] = key;
    keys.swap(buffer);
  }
}

// The candidates' indexes whose entry in `positions` is a match, in document
// order.
std::vector<std::uint32_t> matches_in_document_order(const Tree& tree, const std::vector<std::uint32_t>& positions) {
  const std::size_t count = static_cast<std::size_t>(
      std::count_if(positions.begin(), positions.end(), [](std::uint32_t position) { return position != kUnmatched; }));
  std::vector<std::uint32_t> order;
  order.reserve(count);
  const std::size_t stored = tree.nodes().size();
  if (count * kPlaceWhenOneMatchIn >= stored) {
    std::vector<std::uint32_t> table(stored, kUnmatched);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (positions[i] != kUnmatched) table[positions[i]] = static_cast<std::uint32_t>(i);
    }
    for (std::uint32_t i : table) {
      if (i != kUnmatched) order.push_back(i);
    }
    return order;
  }
  std::vector<std::uint64_t> keys;  // position << 32 | candidate index
  keys.reserve(count);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] != kUnmatched) keys.push_back(std::uint64_t{positions[i]} << 32 | i);
  }
  if (keys.size() < kRadixSortFrom || stored > (std::size_t{1} << (2 * kMaxRadixBits))) {
    std::sort(keys.begin(), keys.end());
  } else {
    radix_sort_by_position(keys, stored);
  }
  for (std::uint64_t key : keys) order.push_back(static_cast<std::uint32_t>(key));
  return order;
}

}  // namespace

bool matches(const Node& node, const Selector& selector, const Node* scope, const Tree& tree) {
  const Tree::Slot* slot = tree.slot_at(node.id());
  if (slot == nullptr || slot->node.get() != &node) return false;
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  std::optional<TreeSource::Element> scope_element;
  if (scope != nullptr) scope_element = TreeSource::Element{scope->id(), tree.slot_at(scope->id())};
  return Matcher(source, lowered).matches(TreeSource::Element{node.id(), slot}, selector, scope_element);
}

std::vector<const Node*> candidate_nodes(const Tree& tree, const Selector& selector) {
  Candidates candidates = collect_candidates(tree, selector);
  std::vector<const Node*> nodes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const Node* node = tree.get(candidates.at(i))) nodes.push_back(node);
  }
  return nodes;
}

const Node* find_any_match(const Tree& tree, const Selector& selector) {
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  const Matcher matcher(source, lowered);
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return nullptr;
  std::atomic<const Node*> found{nullptr};
  tbb::task_group_context context;
  auto take = [&](const Tree::Slot& slot) {
    const Node* expected = nullptr;
    found.compare_exchange_strong(expected, slot.node.get());
    context.cancel_group_execution();
    return false;
  };
  if (!candidates.from_index) {
    scan_every_node(tree, selector, source, lowered, matcher, candidates, context,
                    [&](std::size_t, NodeId, const Tree::Slot& slot) { return take(slot); });
    return found.load();
  }
  for_each_candidate(tree, selector, candidates, context, [&](std::size_t, NodeId id, const Tree::Slot& slot) {
    if (found.load(std::memory_order_relaxed) != nullptr) return false;
    if (!matcher.matches(TreeSource::Element{id, &slot}, selector, std::nullopt)) return true;
    return take(slot);
  });
  return found.load();
}

const Node* find_first_match(const Tree& tree, const Selector& selector) {
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  const Matcher matcher(source, lowered);
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return nullptr;
  tree.ensure_document_order();
  // Candidates come in id order, which is not document order: every worker
  // keeps the earliest match it has seen, and the earliest of those wins. A
  // candidate placed after the earliest match found so far anywhere is not
  // tested.
  struct Earliest {
    const Node* node = nullptr;
    std::uint32_t position = ~std::uint32_t{0};
  };
  tbb::enumerable_thread_specific<Earliest> earliest;
  std::atomic<std::uint32_t> bound{~std::uint32_t{0}};
  tbb::task_group_context context;
  auto keep = [&](const Tree::Slot& slot) {
    Earliest& mine = earliest.local();
    if (slot.document_position < mine.position) {
      mine = Earliest{slot.node.get(), slot.document_position};
      std::uint32_t seen = bound.load(std::memory_order_relaxed);
      while (mine.position < seen && !bound.compare_exchange_weak(seen, mine.position, std::memory_order_relaxed)) {
      }
    }
    if (slot.document_position == 0) context.cancel_group_execution();  // nothing comes before it
    return slot.document_position != 0;
  };
  if (!candidates.from_index) {
    scan_every_node(tree, selector, source, lowered, matcher, candidates, context,
                    [&](std::size_t, NodeId, const Tree::Slot& slot) {
                      return slot.document_position >= bound.load(std::memory_order_relaxed) || keep(slot);
                    });
  } else {
    for_each_candidate(tree, selector, candidates, context, [&](std::size_t, NodeId id, const Tree::Slot& slot) {
      if (slot.document_position >= bound.load(std::memory_order_relaxed)) return true;
      if (!matcher.matches(TreeSource::Element{id, &slot}, selector, std::nullopt)) return true;
      return keep(slot);
    });
  }
  const Earliest* best = nullptr;
  for (const Earliest& seen : earliest) {
    if (seen.node != nullptr && (best == nullptr || seen.position < best->position)) best = &seen;
  }
  return best != nullptr ? best->node : nullptr;
}

std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector) {
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  const Matcher matcher(source, lowered);
  const Candidates candidates = collect_candidates(tree, selector);
  if (candidates.size() == 0) return {};
  tree.ensure_document_order();
  // One entry per candidate keeps the workers' writes small; the matches are
  // gathered and put in document order afterwards.
  std::vector<std::uint32_t> positions(candidates.size(), kUnmatched);
  tbb::task_group_context context;
  if (!candidates.from_index) {
    scan_every_node(tree, selector, source, lowered, matcher, candidates, context,
                    [&](std::size_t i, NodeId, const Tree::Slot& slot) {
                      positions[i] = slot.document_position;
                      return true;
                    });
  } else {
    for_each_candidate(tree, selector, candidates, context, [&](std::size_t i, NodeId id, const Tree::Slot& slot) {
      if (matcher.matches(TreeSource::Element{id, &slot}, selector, std::nullopt)) {
        positions[i] = slot.document_position;
      }
      return true;
    });
  }
  std::vector<const Node*> result;
  const std::vector<std::uint32_t> order = matches_in_document_order(tree, positions);
  result.reserve(order.size());
  for (std::uint32_t i : order) result.push_back(tree.get(candidates.at(i)));
  return result;
}

}  // namespace corvane::selector
