// MatchingContext: what one search of the matching engine
// (wrapper/selector/match_search.h) is limited to, when it gives up, and what
// it found out on the way.
//
// Limits: the scope, a stored node whose subtree the search is limited to
// (only nodes below it are candidates; the chains to their left may still
// lead outside, as from an element in CSS; `:scope` designates it, and a
// relative selector such as the argument of a `:has(` starts from it); how
// many of the selector's alternatives have their chains counted. Checks: a stop, asked at the start
// of each chunk of candidates and by the caller between its own steps, and a
// deadline; once either has said stop, the context stays stopped, the search
// ends as soon as the chunks running have finished, and its answer is
// incomplete. Counters, of the context's most recent search: the candidates
// tested (stored nodes the search looked at, by the matcher or by the
// columns of a page), the matches, and, for each counted alternative, how
// many subjects the chain from each compound to the subject matches. A
// search counts chains by trying every counted alternative on each
// candidate, where an uncounted search stops at the first alternative that
// matches; the counts come from the walk of the whole chain (the deepest
// compound a candidate's walk reaches), not from searches of its parts.
//
// Ownership: the context refers to the scope node, which must stay in the
// searched tree, unchanged, while the context is used.
//
// Thread safety: a context serves one search at a time. During a search the
// engine's workers ask `stopped` concurrently: the stop function is called
// by one of them at a time (it need not be thread-safe itself) and never
// again once it has answered true. Everything else is for the thread that
// runs the search, before or after it.
#ifndef CORVANE_WRAPPER_SELECTOR_MATCH_CONTEXT_H_
#define CORVANE_WRAPPER_SELECTOR_MATCH_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/mutex.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {

// One counted alternative's chain, compound 0 being the subject.
struct ChainCounts {
  // Candidates that satisfy the subject compound by itself.
  std::size_t subjects = 0;
  // Entry k: the subjects that the chain from compound k to the subject
  // matches; the last entry is the alternative's matches.
  std::vector<std::size_t> with_chain;
};

class MatchingContext {
 public:
  using Clock = std::chrono::steady_clock;
  // True: stop.
  using Stop = std::function<bool()>;

  MatchingContext() = default;
  MatchingContext(const MatchingContext&) = delete;
  MatchingContext& operator=(const MatchingContext&) = delete;

  // Limits the searches to the nodes below `scope` (nullptr: the whole tree).
  void set_scope(const Node* scope) { scope_ = scope; }
  const Node* scope() const { return scope_; }

  // Counts the chains of the first `alternatives` alternatives (0: none).
  void count_chains(std::size_t alternatives) { counted_alternatives_ = alternatives; }
  std::size_t counted_alternatives() const { return counted_alternatives_; }

  void set_stop(Stop stop) {
    stop_ = std::move(stop);
    checks_ = stop_ || deadline_;
  }
  void set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    checks_ = true;
  }
  // Whether the stop or the deadline has said stop, asking them now unless
  // one already has.
  bool stopped();
  // Whether one of them has said stop, without asking.
  bool has_stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Whether a stop or a deadline is set at all: a search without either
  // never asks.
  bool checks() const { return checks_; }

  std::size_t candidates_tested() const { return candidates_tested_; }
  std::size_t matches() const { return matches_; }
  // One entry per counted alternative (fewer when the selector has fewer).
  const std::vector<ChainCounts>& chains() const { return chains_; }

  // For the searches: a new search's counters start at zero.
  void start_search() {
    candidates_tested_ = 0;
    matches_ = 0;
    chains_.clear();
  }
  void set_counts(std::size_t candidates_tested, std::size_t matches, std::vector<ChainCounts> chains) {
    candidates_tested_ = candidates_tested;
    matches_ = matches;
    chains_ = std::move(chains);
  }

 private:
  const Node* scope_ = nullptr;
  std::size_t counted_alternatives_ = 0;

  Stop stop_;
  std::optional<Clock::time_point> deadline_;
  bool checks_ = false;
  Mutex asking_;  // one call of stop_ at a time
  std::atomic<bool> stopped_{false};

  std::size_t candidates_tested_ = 0;
  std::size_t matches_ = 0;
  std::vector<ChainCounts> chains_;
};

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_MATCH_CONTEXT_H_
