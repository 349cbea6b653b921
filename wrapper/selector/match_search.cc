#include "wrapper/selector/match_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "wrapper/selector/match_candidates.h"
#include "wrapper/selector/match_element.h"
#include "wrapper/selector/match_snapshot_tree.h"
#include "wrapper/selector/match_values.h"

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

// The element of the context's scope; none without one, or for a node the
// tree does not store (which then designates nothing).
std::optional<TreeSource::Element> scope_of(const Tree& tree, const MatchingContext& context) {
  const Node* scope = context.scope();
  if (scope == nullptr) return std::nullopt;
  const Tree::Slot* slot = tree.slot_at(scope->id());
  if (slot == nullptr || slot->node.get() != scope) return std::nullopt;
  return TreeSource::Element{scope->id(), slot};
}

// The chains a search counts, and each worker's tally of them: for every
// counted alternative, how many candidates' walks reached each compound at
// the deepest, and, for an alternative with a head (which ends at the scope,
// so that a part of its chain matches only where the head does), how many
// candidates each part of the chain matches.
class ChainTally {
 public:
  ChainTally(const Selector& selector, std::size_t counted) {
    counted = std::min(counted, selector.alternatives.size());
    std::size_t size = 0;
    for (std::size_t a = 0; a < counted; ++a) {
      const ComplexSelector& alternative = selector.alternatives[a];
      const std::size_t compounds = alternative.body.size() + 1;
      layout_.push_back(Layout{&alternative, size, alternative.head ? size + compounds : kNone});
      size += alternative.head ? 2 * compounds : compounds;
    }
    size_ = size;
  }

  std::size_t counted() const { return layout_.size(); }
  std::size_t size() const { return size_; }

  // Tries every counted alternative on the element, adding to `counts` (a
  // worker's, of size()), then the others until one matches.
  bool judge(const Matcher<TreeSource>& matcher, const Selector& selector, TreeSource::Element element,
             const Matcher<TreeSource>::ScopeRef& scope, std::size_t* counts) const {
    bool matched = false;
    for (std::size_t a = 0; a < layout_.size(); ++a) {
      if (judge_one(matcher, a, element, scope, counts)) matched = true;
    }
    for (std::size_t a = layout_.size(); !matched && a < selector.alternatives.size(); ++a) {
      matched = matcher.matches_alternative(element, selector.alternatives[a], scope);
    }
    return matched;
  }

  // Alternative `a` (a counted one) on the element.
  bool judge_one(const Matcher<TreeSource>& matcher, std::size_t a, TreeSource::Element element,
                 const Matcher<TreeSource>::ScopeRef& scope, std::size_t* counts) const {
    const Layout& entry = layout_[a];
    ChainProbe probe{entry.alternative->body.size(), -1};
    const bool matched = matcher.matches_alternative(element, *entry.alternative, scope, probe);
    if (probe.deepest < 0) return matched;
    ++counts[entry.deepest + static_cast<std::size_t>(probe.deepest)];
    if (entry.parts != kNone) {
      for (std::size_t k = 0; k <= static_cast<std::size_t>(probe.deepest); ++k) {
        if (matcher.matches_from(element, *entry.alternative, k, scope)) ++counts[entry.parts + k];
      }
    }
    return matched;
  }

  // The counts of every counted alternative from the workers' tallies summed.
  std::vector<ChainCounts> result(const std::vector<std::size_t>& sum) const {
    std::vector<ChainCounts> chains;
    for (const Layout& entry : layout_) {
      const std::size_t compounds = entry.alternative->body.size() + 1;
      ChainCounts counts;
      counts.with_chain.resize(compounds);
      // A walk that reached compound d at the deepest shows that the chain
      // from every compound up to d matches.
      std::size_t reached = 0;
      for (std::size_t k = compounds; k-- > 0;) {
        reached += sum[entry.deepest + k];
        counts.with_chain[k] = reached;
      }
      counts.subjects = reached;
      if (entry.parts != kNone) {
        for (std::size_t k = 0; k < compounds; ++k) counts.with_chain[k] = sum[entry.parts + k];
      }
      chains.push_back(std::move(counts));
    }
    return chains;
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  struct Layout {
    const ComplexSelector* alternative;
    std::size_t deepest;  // offset of the counts by deepest compound reached
    std::size_t parts;    // offset of the counts by part of the chain, or kNone
  };
  std::vector<Layout> layout_;
  std::size_t size_ = 0;
};

// The search for every match: `found(index, slot)` for each matching
// candidate, on the workers; then `matches()` (called after they have all
// ended) gives the number of matches for the context's counters.
template <class Found, class Matches>
void search_every_match(const Tree& tree, const Selector& selector, MatchingContext& context,
                        const Candidates& candidates, Found found, Matches matches_found) {
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  const Matcher<TreeSource> matcher(source, lowered);
  const std::optional<TreeSource::Element> scope = scope_of(tree, context);
  tbb::task_group_context group;
  SearchRun run(context, group);
  const ChainTally chains(selector, context.counted_alternatives());
  // Made only for a search that counts chains.
  std::optional<tbb::enumerable_thread_specific<std::vector<std::size_t>>> tallies;
  if (chains.counted() > 0) tallies.emplace(chains.size(), std::size_t{0});
  if (!candidates.from_index) {
    scan_every_node(
        tree, selector, source, lowered, candidates, run,
        [&](const ColumnScan& scan, NodeId first, const Tree::Page& page, Bits& bits) {
          if (chains.counted() == 0) {
            scan.filter_page(matcher, first, page, bits);
            return;
          }
          std::size_t* counts = tallies->local().data();
          scan.filter_page_judged(
              first, page, bits, chains.counted(),
              [&](std::size_t a, const ComplexSelector& alternative, bool decided, TreeSource::Element element) {
                if (a >= chains.counted()) return decided || matcher.matches_alternative(element, alternative, scope);
                return chains.judge_one(matcher, a, element, scope, counts);
              });
        },
        [&](std::size_t i, NodeId, const Tree::Slot& slot) {
          found(i, slot);
          return true;
        });
  } else if (chains.counted() == 0) {
    for_each_candidate(tree, selector, candidates, run, [&](std::size_t i, NodeId id, const Tree::Slot& slot) {
      if (matcher.matches(TreeSource::Element{id, &slot}, selector, scope)) found(i, slot);
      return true;
    });
  } else {
    for_each_candidate(tree, selector, candidates, run, [&](std::size_t i, NodeId id, const Tree::Slot& slot) {
      if (chains.judge(matcher, selector, TreeSource::Element{id, &slot}, scope, tallies->local().data())) {
        found(i, slot);
      }
      return true;
    });
  }
  std::vector<std::size_t> sum(chains.size(), 0);
  if (tallies) {
    for (const std::vector<std::size_t>& tally : *tallies) {
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += tally[i];
    }
  }
  context.set_counts(run.tested(), matches_found(), chains.result(sum));
}

}  // namespace

bool matches(const Node& node, const Selector& selector, const Tree& tree, const MatchingContext& context) {
  const Tree::Slot* slot = tree.slot_at(node.id());
  if (slot == nullptr || slot->node.get() != &node) return false;
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  return Matcher(source, lowered).matches(TreeSource::Element{node.id(), slot}, selector, scope_of(tree, context));
}

bool matches(const Node& node, const Selector& selector, const Tree& tree) {
  const MatchingContext context;
  return matches(node, selector, tree, context);
}

std::vector<const Node*> candidate_nodes(const Tree& tree, const Selector& selector) {
  Candidates candidates = collect_candidates(tree, selector);
  std::vector<const Node*> nodes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const Node* node = tree.get(candidates.at(i))) nodes.push_back(node);
  }
  return nodes;
}

const Node* find_any_match(const Tree& tree, const Selector& selector, MatchingContext& context) {
  context.start_search();
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  const Matcher matcher(source, lowered);
  const Candidates candidates = collect_candidates(tree, selector, context.scope());
  if (candidates.size() == 0) return nullptr;
  const std::optional<TreeSource::Element> scope = scope_of(tree, context);
  std::atomic<const Node*> found{nullptr};
  tbb::task_group_context group;
  SearchRun run(context, group);
  auto take = [&](const Tree::Slot& slot) {
    const Node* expected = nullptr;
    found.compare_exchange_strong(expected, slot.node.get());
    group.cancel_group_execution();
    return false;
  };
  if (!candidates.from_index) {
    scan_every_node(
        tree, selector, source, lowered, candidates, run,
        [&](const ColumnScan& scan, NodeId first, const Tree::Page& page, Bits& bits) {
          scan.filter_page(matcher, first, page, bits);
        },
        [&](std::size_t, NodeId, const Tree::Slot& slot) { return take(slot); });
  } else {
    for_each_candidate(tree, selector, candidates, run, [&](std::size_t, NodeId id, const Tree::Slot& slot) {
      if (found.load(std::memory_order_relaxed) != nullptr) return false;
      if (!matcher.matches(TreeSource::Element{id, &slot}, selector, scope)) return true;
      return take(slot);
    });
  }
  const Node* result = found.load();
  context.set_counts(run.tested(), result != nullptr ? 1 : 0, {});
  return result;
}

const Node* find_any_match(const Tree& tree, const Selector& selector) {
  MatchingContext context;
  return find_any_match(tree, selector, context);
}

const Node* find_first_match(const Tree& tree, const Selector& selector, MatchingContext& context) {
  context.start_search();
  const TreeSource source(tree, selector);
  const LoweredValues lowered(selector);
  const Matcher matcher(source, lowered);
  const Candidates candidates = collect_candidates(tree, selector, context.scope());
  if (candidates.size() == 0) return nullptr;
  const std::optional<TreeSource::Element> scope = scope_of(tree, context);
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
  tbb::task_group_context group;
  SearchRun run(context, group);
  auto keep = [&](const Tree::Slot& slot) {
    Earliest& mine = earliest.local();
    if (slot.document_position < mine.position) {
      mine = Earliest{slot.node.get(), slot.document_position};
      std::uint32_t seen = bound.load(std::memory_order_relaxed);
      while (mine.position < seen && !bound.compare_exchange_weak(seen, mine.position, std::memory_order_relaxed)) {
      }
    }
    if (slot.document_position == 0) group.cancel_group_execution();  // nothing comes before it
    return slot.document_position != 0;
  };
  if (!candidates.from_index) {
    scan_every_node(
        tree, selector, source, lowered, candidates, run,
        [&](const ColumnScan& scan, NodeId first, const Tree::Page& page, Bits& bits) {
          scan.filter_page(matcher, first, page, bits);
        },
        [&](std::size_t, NodeId, const Tree::Slot& slot) {
          return slot.document_position >= bound.load(std::memory_order_relaxed) || keep(slot);
        });
  } else {
    for_each_candidate(tree, selector, candidates, run, [&](std::size_t, NodeId id, const Tree::Slot& slot) {
      if (slot.document_position >= bound.load(std::memory_order_relaxed)) return true;
      if (!matcher.matches(TreeSource::Element{id, &slot}, selector, scope)) return true;
      return keep(slot);
    });
  }
  const Earliest* best = nullptr;
  for (const Earliest& seen : earliest) {
    if (seen.node != nullptr && (best == nullptr || seen.position < best->position)) best = &seen;
  }
  const Node* result = best != nullptr ? best->node : nullptr;
  context.set_counts(run.tested(), result != nullptr ? 1 : 0, {});
  return result;
}

const Node* find_first_match(const Tree& tree, const Selector& selector) {
  MatchingContext context;
  return find_first_match(tree, selector, context);
}

std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector, MatchingContext& context) {
  context.start_search();
  const Candidates candidates = collect_candidates(tree, selector, context.scope());
  if (candidates.size() == 0) {
    search_every_match(
        tree, selector, context, candidates, [](std::size_t, const Tree::Slot&) {}, [] { return std::size_t{0}; });
    return {};
  }
  tree.ensure_document_order();
  // One entry per candidate keeps the workers' writes small; the matches are
  // gathered and put in document order afterwards.
  std::vector<std::uint32_t> positions(candidates.size(), kUnmatched);
  std::vector<std::uint32_t> order;
  search_every_match(
      tree, selector, context, candidates,
      [&](std::size_t i, const Tree::Slot& slot) { positions[i] = slot.document_position; },
      [&] {
        order = matches_in_document_order(tree, positions);
        return order.size();
      });
  std::vector<const Node*> result;
  result.reserve(order.size());
  for (std::uint32_t i : order) result.push_back(tree.get(candidates.at(i)));
  return result;
}

std::vector<const Node*> find_all_matches(const Tree& tree, const Selector& selector) {
  MatchingContext context;
  return find_all_matches(tree, selector, context);
}

std::size_t count_matches(const Tree& tree, const Selector& selector, MatchingContext& context) {
  context.start_search();
  const Candidates candidates = collect_candidates(tree, selector, context.scope());
  // A flag per candidate, as find_all_matches keeps a position: no write
  // that the workers share.
  std::vector<char> matched(candidates.size(), 0);
  search_every_match(
      tree, selector, context, candidates, [&](std::size_t i, const Tree::Slot&) { matched[i] = 1; },
      [&] { return static_cast<std::size_t>(std::count(matched.begin(), matched.end(), 1)); });
  return context.matches();
}

}  // namespace corvane::selector
