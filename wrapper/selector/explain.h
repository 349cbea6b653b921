// Explanation of a selector against a snapshot: why it matches what it
// matches, or nothing.
//
// Every alternative's chain is taken apart from the right, as the matcher
// works: compound 0 is the subject, compound k the k-th to its left. For each
// compound the report counts the nodes that satisfy it alone, and the
// subjects that the chain from that compound to the subject matches (the
// compound "with its combinators"). The chain breaks at the first compound
// where that count drops to 0: either nothing satisfies the compound at all,
// or nothing that does stands in the combinator's relation to the matches on
// its right. For a compound that nothing satisfies the report lists near
// misses: elements of the named role whose other tests fail (closest names
// first), elements that pass every test but the role, and, for a role that no
// node has, the existing roles closest to it.
//
// The counts of the chains come from the one search of the whole selector,
// which reports them in its MatchingContext (wrapper/selector/match_context.h):
// for each alternative taken apart, how deep each candidate's walk of the
// chain got. So "with its combinators" is what a search of that part of the
// chain would answer, and nothing is searched again. What that search cannot
// tell, how many nodes satisfy a compound left of the subject by itself and
// which tests the near misses fail, is tested on the compounds of the one
// parsed selector, so the work is linear in the number of alternatives.
// "Nodes visited" is the number of candidates that search tests (the role
// index's nodes when every subject names a role, otherwise every node).
//
// Thread safety: as the matcher; the caller keeps the tree unchanged (holds
// the snapshot's mutex, shared) for the duration of the call.
#ifndef CORVANE_WRAPPER_SELECTOR_EXPLAIN_H_
#define CORVANE_WRAPPER_SELECTOR_EXPLAIN_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/match_context.h"
#include "wrapper/selector/parser.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {

struct NearMiss {
  std::string role;
  std::string name;
  std::string differs;  // what fails: "name differs", "role differs", "[x>5] fails", ...
};

struct CompoundReport {
  std::string text;                      // canonical text of the compound
  std::optional<Combinator> combinator;  // to its right; absent for the subject
  std::size_t alone = 0;
  std::size_t with_combinators = 0;
  bool role_exists = true;                 // false: names a role that no node has
  std::vector<std::string> closest_roles;  // when !role_exists
  std::vector<NearMiss> candidates;        // when nothing satisfies the compound alone
};

struct AlternativeReport {
  std::string text;  // canonical text of the alternative
  std::size_t matches = 0;
  std::vector<CompoundReport> compounds;  // index 0 is the subject
  std::optional<std::size_t> breaks_at;   // absent when the alternative matches
};

struct Explanation {
  std::string selector;  // canonical text
  std::size_t matches = 0;
  std::vector<AlternativeReport> alternatives;  // the first kMaxExplainedAlternatives
  std::size_t alternatives_left_out = 0;        // those after them, counted in `matches` only
  std::size_t nodes_visited = 0;
  std::size_t nodes_in_snapshot = 0;
  std::chrono::microseconds match_time{0};    // the whole selector's search
  std::chrono::microseconds explain_time{0};  // everything
};

// The most near misses listed per compound, and the most closest roles.
inline constexpr std::size_t kMaxNearMisses = 5;
inline constexpr std::size_t kMaxClosestRoles = 3;

// At most this many alternatives of a selector list are taken apart; the
// work of each is bounded by its own length and the snapshot, so a list of
// twenty thousand costs no more than a hundred beyond the one search of the
// whole list.
inline constexpr std::size_t kMaxExplainedAlternatives = 100;

// Asked as a MatchingContext's stop (below); true ends the explanation
// early. Empty: never stop.
using ExplainStop = std::function<bool()>;

// SelectorError exactly as parse_selector reports it when the text does not
// parse.
std::expected<Explanation, SelectorError> explain(const Tree& tree, std::string_view text);
// The same, ended early (nullopt) when `stop` answers true.
std::expected<std::optional<Explanation>, SelectorError> explain(const Tree& tree, std::string_view text,
                                                                 const ExplainStop& stop);
// The same, ended early (nullopt) when the context's stop or deadline says so
// (asked between compounds, by the searches' chunks and every few hundred
// nodes of a scan for near misses). The explanation is of the whole window:
// the context's scope is cleared, and it counts the chains of the
// alternatives taken apart; afterwards it holds the counters of the last
// count made.
std::expected<std::optional<Explanation>, SelectorError> explain(const Tree& tree, std::string_view text,
                                                                 MatchingContext& context);

// The report as readable lines.
std::string render(const Explanation& explanation);
// One line per alternative (at most three), and one for the alternatives not
// taken apart, for showing under an error.
std::string render_short(const Explanation& explanation);

// The words for a combinator in a report: "inside", "a child of", ...
std::string_view relation_words(Combinator combinator);

// Edit distance (insertions, deletions, substitutions of bytes), ASCII case
// ignored; both texts are cut at 256 bytes.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_EXPLAIN_H_
