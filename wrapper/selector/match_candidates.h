// The candidates of a search over a tree snapshot, and how they are gone
// through: which nodes are worth testing (the role index's, those below the
// search's scope, or every node),
// the chunks of them that the process-wide oneTBB pool tests in parallel, the
// prefetching that overlaps the memory waits of one candidate's tests with
// the next candidates', and the scan of every node that tests the text columns
// of a page at a time before the matcher sees a node.
//
// Thread safety: everything here only reads the tree and the selector; the
// caller keeps the tree unchanged while a search runs. `test` and `found`
// callbacks run on the pool's workers, many at once.
#ifndef CORVANE_WRAPPER_SELECTOR_CANDIDATES_H_
#define CORVANE_WRAPPER_SELECTOR_CANDIDATES_H_

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/match_context.h"
#include "wrapper/selector/match_element.h"
#include "wrapper/selector/match_snapshot_tree.h"
#include "wrapper/selector/match_values.h"
#include "wrapper/snapshot/tree.h"
#include "wrapper/util/parallel.h"

namespace corvane::selector {

// The candidates of a search: the ids that the role index lists (or that lie
// below the search's scope), or every id of the tree's pages in use. Ids
// whose node is gone are skipped while testing, so that the lookups spread
// over the pool's workers too.
struct Candidates {
  std::vector<NodeId> ids;  // from the index, or the pages' first ids
  bool from_index = false;

  std::size_t size() const { return from_index ? ids.size() : ids.size() * Tree::kPageSize; }
  NodeId at(std::size_t i) const {
    return from_index ? ids[i] : ids[i >> Tree::kPageBits] + (i & (Tree::kPageSize - 1));
  }
};

// The role index's nodes of every subject role when every alternative's
// subject names one, otherwise every page in use. With a scope (a node
// stored in the tree), the nodes below it instead, of those roles when every
// subject names one; none for a node the tree does not store.
Candidates collect_candidates(const Tree& tree, const Selector& selector, const Node* scope = nullptr);

// Small searches run in few chunks, so that waking workers does not cost more
// than the tests themselves.
constexpr std::size_t kGrainSize = 512;

// A search over many nodes waits mostly for memory: the nodes lie scattered
// over the heap. Asking for a node's first cache lines a few candidates ahead
// overlaps those waits.
constexpr std::size_t kPrefetchDistance = 8;

inline void prefetch_address(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

inline void prefetch_node(const Node* node) {
  if (node == nullptr) return;
  prefetch_address(node);
  prefetch_address(reinterpret_cast<const char*>(node) + 64);
}

// What testing a candidate reads besides its own slot: the candidate node
// when its subject compound tests more than the role; the parent's slot when
// a combinator leads away from the candidate; the parent node, whose list of
// children the sibling combinators walk.
struct Reads {
  bool candidate = false;
  bool parent_slot = false;
  bool parent = false;
};

Reads reads_of(const Selector& selector);

// What the chunks of one search share: the matching context they ask at
// their start whether to stop (cancelling the group when it says so), and
// the count of the candidates they tested. A search of a few tens of
// microseconds runs a hundred chunks or more, so each chunk adds to one of a
// few counters on cache lines of their own, picked by where the chunk
// begins, rather than all to one. A page scan counts a page's nodes from the
// page's own count (counting its bits cost a miss over 100 000 nodes a
// fifth of its time where the processor has no population count).
class SearchRun {
 public:
  SearchRun(MatchingContext& context, tbb::task_group_context& group) : context_(context), group_(group) {}

  bool go_on() {
    if (!context_.checks() || !context_.stopped()) return true;
    group_.cancel_group_execution();
    return false;
  }
  // Once per chunk, `begin` being the chunk's first index.
  void tested(std::size_t begin, std::size_t count) {
    tested_[(begin / kGrainSize + begin) % kCounters].count.fetch_add(count, std::memory_order_relaxed);
  }
  // Once the search has ended.
  std::size_t tested() const {
    std::size_t sum = 0;
    for (const Counter& counter : tested_) sum += counter.count.load(std::memory_order_relaxed);
    return sum;
  }
  tbb::task_group_context& group() { return group_; }

 private:
  static constexpr std::size_t kCounters = 16;
  struct alignas(64) Counter {
    std::atomic<std::size_t> count{0};
  };

  MatchingContext& context_;
  tbb::task_group_context& group_;
  std::array<Counter, kCounters> tested_;
};

// Runs `test(index, id, slot)` for every candidate whose node is stored,
// chunk by chunk on the pool. `test` returns false to end its chunk early.
//
// A search waits mostly for memory: slots and nodes of candidates far apart.
// So each chunk asks ahead for what the tests of later candidates will read,
// one step of the chain further for candidates nearer in turn: the slot of
// the candidate 4 distances ahead; the node and the parent's slot of the one
// 3 ahead; the parent node of the one 2 ahead; the parent's list of children
// of the next one. Each step reads only what the step before brought in.
template <class Test>
void for_each_candidate(const Tree& tree, const Selector& selector, const Candidates& candidates, SearchRun& run,
                        Test test) {
  const Reads reads = reads_of(selector);
  parallel_for_chunks(candidates.size(), kGrainSize, run.group(), [&](std::size_t begin, std::size_t end) {
    if (!run.go_on()) return;
    std::size_t tested = 0;
    auto ahead = [&](std::size_t i, std::size_t distances) -> const Tree::Slot* {
      const std::size_t at = i + distances * kPrefetchDistance;
      return at < end ? tree.slot_at(candidates.at(at)) : nullptr;
    };
    auto parent_slot = [&](const Tree::Slot* slot) { return slot != nullptr ? tree.slot_at(slot->parent) : nullptr; };
    for (std::size_t i = begin; i != end; ++i) {
      if (candidates.from_index) {
        // Consecutive ids (a scan of every node) need no help.
        if (const Tree::Slot* slot = ahead(i, 4)) prefetch_address(slot);
      }
      if (const Tree::Slot* slot = ahead(i, 3)) {
        if (reads.candidate) prefetch_node(slot->node.get());
        if (reads.parent_slot) {
          if (const Tree::Slot* parent = parent_slot(slot)) prefetch_address(parent);
        }
      }
      if (reads.parent) {
        // Siblings found by id lie next to the candidate's slot.
        auto walks_list = [](const Tree::Slot* slot) { return slot != nullptr && !slot->siblings_by_id; };
        if (const Tree::Slot* slot = ahead(i, 2); walks_list(slot)) {
          if (const Tree::Slot* parent = parent_slot(slot)) prefetch_node(parent->node.get());
        }
        if (const Tree::Slot* slot = ahead(i, 1); walks_list(slot)) {
          if (const Tree::Slot* parent = parent_slot(slot); parent != nullptr && parent->node) {
            prefetch_address(parent->node->children().data());
          }
        }
      }
      const NodeId id = candidates.at(i);
      const Tree::Slot* slot = tree.slot_at(id);
      if (slot == nullptr || !slot->node) continue;
      ++tested;
      if (!test(i, id, *slot)) break;
    }
    run.tested(begin, tested);
  });
}

// One bit per slot of a page, as in Tree::Page::present.
using Bits = std::array<std::uint64_t, Tree::kPageSize / 64>;

// Calls `visit(index)` for every set bit, in ascending order; `visit` may
// clear bits already visited.
template <class Visit>
void for_each_bit(const Bits& bits, Visit visit) {
  for (std::size_t word = 0; word < bits.size(); ++word) {
    for (std::uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
      visit(word * 64 + static_cast<std::size_t>(std::countr_zero(rest)));
    }
  }
}

// A search over every node: the tests of each alternative's subject compound
// that the page's text columns decide (plain and regular-expression tests of
// name, description and states) are run there first, in slot order, so that
// most nodes are rejected without reading more than their page's columns.
// An alternative with nothing further to test is decided there; any other is
// handed to the matcher for the nodes that pass.
class ColumnScan {
 public:
  ColumnScan(const Selector& selector, const TreeSource& source, const LoweredValues& lowered);

  // Clears in `bits` (one per slot of the page, set for the slots to test)
  // the slots whose node the selector does not match.
  void filter_page(const Matcher<TreeSource>& matcher, NodeId first, const Tree::Page& page, Bits& bits) const;

  // As filter_page, but with `judge(index, alternative, decided, element)`
  // telling whether the alternative of that index matches an element whose
  // columns pass its tests (`decided`: they are all there is to it). The
  // first `tried_on_all` alternatives are judged on every such element,
  // the others only on elements that no alternative before them matches.
  template <class Judge>
  void filter_page_judged(NodeId first, const Tree::Page& page, Bits& bits, std::size_t tried_on_all,
                          Judge judge) const {
    Bits matched{};
    for (const Alternative& alternative : alternatives_) {
      const bool on_all = alternative.index < tried_on_all;
      Bits pending;
      for (std::size_t word = 0; word < pending.size(); ++word) {
        pending[word] = on_all ? bits[word] : bits[word] & ~matched[word];
      }
      if (alternative.role) {
        for_each_bit(pending, [&](std::size_t index) {
          if (page.slots[index].role != *alternative.role) clear_bit(pending, index);
        });
      }
      for (const ColumnTest& test : alternative.tests) test.filter(page.texts, pending);
      if (!alternative.decided || on_all) {
        for_each_bit(pending, [&](std::size_t index) {
          if (!judge(alternative.index, *alternative.selector, alternative.decided,
                     TreeSource::Element{first + index, &page.slots[index]})) {
            clear_bit(pending, index);
          }
        });
      }
      for (std::size_t word = 0; word < matched.size(); ++word) matched[word] |= pending[word];
    }
    bits = matched;
  }

 private:
  static void clear_bit(Bits& bits, std::size_t index) { bits[index / 64] &= ~(std::uint64_t{1} << (index % 64)); }

  // A test of one column, run over a page's slots at a time: what varies
  // from test to test is chosen once per page, not once per node.
  struct ColumnTest {
    ScanText column;
    bool folded;  // the lower-case column, for case-insensitive plain tests
    StrOp op;
    std::string_view value;
    const RE2* regex;  // when set, instead of op and value

    void filter(const PageTexts& texts, Bits& bits) const;
  };
  struct Alternative {
    std::size_t index;  // in the selector
    const ComplexSelector* selector;
    std::optional<RoleCode> role;
    std::vector<ColumnTest> tests;
    bool decided;  // the role and the tests are all there is to the alternative
  };

  std::vector<Alternative> alternatives_;
};

// Runs `found(index, id, slot)` for every stored node that the selector
// matches, over every page that the candidates list, a chunk of pages at a
// time on the pool; `index` is the node's candidate index. `found` returns
// false to end its chunk early. `filter(scan, first, page, bits)` is the
// scan's filter_page or filter_page_judged.
template <class Filter, class Found>
void scan_every_node(const Tree& tree, const Selector& selector, const TreeSource& source, const LoweredValues& lowered,
                     const Candidates& candidates, SearchRun& run, Filter filter, Found found) {
  const ColumnScan scan(selector, source, lowered);
  parallel_for_chunks(candidates.ids.size(), 1, run.group(), [&](std::size_t begin, std::size_t end) {
    // Counted once per chunk: the workers share the counter.
    std::size_t tested = 0;
    for (std::size_t ordinal = begin; ordinal != end; ++ordinal) {
      if (!run.go_on()) break;
      const NodeId first = candidates.ids[ordinal];
      const Tree::Page* page = tree.page(static_cast<std::size_t>(first >> Tree::kPageBits));
      if (page == nullptr) continue;
      Bits bits = page->present;
      tested += page->stored;
      filter(scan, first, *page, bits);
      bool going = true;
      for_each_bit(bits, [&](std::size_t index) {
        if (going && !found((ordinal << Tree::kPageBits) + index, first + index, page->slots[index])) going = false;
      });
      if (!going) break;
    }
    run.tested(begin, tested);
  });
}

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_CANDIDATES_H_
