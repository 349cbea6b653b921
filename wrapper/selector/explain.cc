/*
 * Explains why a selector matches what it does in a snapshot tree, and renders that as a table or
 * a few lines. The text is parsed, then one search of the whole selector gives the match count and
 * the chain counts of the alternatives taken apart. After that each compound is counted by itself,
 * and where nothing satisfies it the closest roles and nodes are looked up. Compounds are numbered
 * from the right, 0 being the last one, and the first whose chain count is zero is where the
 * alternative breaks. One MatchingContext runs through all steps: it carries the stop request and
 * the counters, and a stop gives an empty optional, while a parse failure gives an error.
 */
#include "wrapper/selector/explain.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include <oneapi/tbb/task_group.h>

#include "wrapper/selector/canonical.h"
#include "wrapper/selector/match_candidates.h"
#include "wrapper/selector/match_context.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/match_snapshot_tree.h"
#include "wrapper/util/text.h"

namespace corvane::selector {
namespace {

using Clock = std::chrono::steady_clock;

// Near misses are looked for among at most this many nodes.
constexpr std::size_t kMaxNodesScanned = 20000;
// Names are compared on their first bytes only.
constexpr std::size_t kMaxComparedBytes = 64;
// How often a scan of nodes asks whether to stop.
constexpr std::size_t kNodesBetweenStopChecks = 256;

// The counts Explain needs beyond the search of the whole selector: how many
// nodes satisfy a compound by itself, and which single tests of a compound a
// node fails. Both test the compounds of the parsed selector in place, with
// one matcher for all of them.
class CompoundTests {
 public:
  CompoundTests(const Tree& tree, const Selector& selector)
      : tree_(tree), source_(tree, selector), lowered_(selector), matcher_(source_, lowered_), selector_(selector) {}

  // The nodes that satisfy `compound` (of the selector) by itself, its role
  // told from the role index; nullopt when the context stopped the count.
  std::optional<std::size_t> alone(const CompoundSelector& compound, MatchingContext& context) const {
    Candidates candidates;
    if (compound.role) {
      candidates.from_index = true;
      // Uses find because the role may be absent from the tree; the id list then stays empty and
      // the count is 0 without a scan.
      auto found = tree_.by_role().find(*compound.role);
      if (found != tree_.by_role().end()) candidates.ids.assign(found->second.begin(), found->second.end());
    } else {
      candidates.ids = tree_.page_starts();
    }
    if (candidates.size() == 0) return 0;
    // One char for each candidate, not vector<bool>, whose neighbouring bits share storage.
    // Callbacks running in parallel for different i then write separate objects, and the sum is
    // taken once they are done.
    std::vector<char> satisfied(candidates.size(), 0);
    tbb::task_group_context group;
    SearchRun run(context, group);
    const std::optional<RoleCode> role =
        compound.role ? std::optional<RoleCode>(source_.role_key(compound)) : std::nullopt;
    for_each_candidate(tree_, selector_, candidates, run, [&](std::size_t i, NodeId id, const Tree::Slot& slot) {
      const TreeSource::Element element{id, &slot};
      if ((!role || source_.has_role(element, *role)) && matcher_.match_compound(compound, element, std::nullopt)) {
        satisfied[i] = 1;
      }
      return true;
    });
    // After a stop `satisfied` may be only partly filled, so the count is dropped rather than
    // reported too low.
    if (context.has_stopped()) return std::nullopt;
    return static_cast<std::size_t>(std::count(satisfied.begin(), satisfied.end(), 1));
  }

  // Whether `node` passes test `test` of `compound` (attributes first, then
  // pseudo-classes), its role aside.
  bool passes(const Node& node, const CompoundSelector& compound, std::size_t test) const {
    return matcher_.match_test(compound, test, TreeSource::Element{node.id(), tree_.slot_at(node.id())}, std::nullopt);
  }

 private:
  // The tree and the selector are held by reference and must outlive this object. Members are
  // initialised in the order declared here, so source_ and lowered_ have to stay above matcher_,
  // which is built from them.
  const Tree& tree_;
  const TreeSource source_;
  const LoweredValues lowered_;
  const Matcher<TreeSource> matcher_;
  const Selector& selector_;
};

// A role that is in the index with an empty id list counts as absent. closest_roles skips such
// entries too, so it does not suggest a role that no node has.
bool role_present(const Tree& tree, const std::string& role) {
  auto found = tree.by_role().find(role);
  return found != tree.by_role().end() && !found->second.empty();
}

// Returns the text of the first name test that has a plain value, whatever its operator. Regex
// values are passed over, as there is no text to measure a distance to.
std::optional<std::string> wanted_name(const CompoundSelector& compound) {
  for (const AttrTest& attr : compound.attrs) {
    const auto* test = std::get_if<StrTest>(&attr);
    if (test == nullptr || test->name != StrAttr::Name) continue;
    if (const auto* plain = std::get_if<Plain>(&test->value)) return plain->text;
  }
  return std::nullopt;
}

// Turns a test number into words, using the same numbering as CompoundTests::passes. With two
// attributes, test 1 is the second attribute and test 3 is pseudo_classes[1].
std::string test_failure(const CompoundSelector& compound, std::size_t test) {
  if (test < compound.attrs.size()) {
    const AttrTest& attr = compound.attrs[test];
    if (const auto* str = std::get_if<StrTest>(&attr)) {
      switch (str->name) {
        case StrAttr::Name:
          return "name differs";
        case StrAttr::Description:
          return "description differs";
        case StrAttr::Text:
          return "text differs";
        // The remaining string attributes leave the switch and share the bracketed form below with
        // the integer and boolean tests.
        default:
          break;
      }
    }
    return "[" + to_text(attr) + "] fails";
  }
  return to_text(compound.pseudo_classes[test - compound.attrs.size()]) + " fails";
}

std::vector<std::string> closest_roles(const Tree& tree, const std::string& role) {
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const auto& [existing, ids] : tree.by_role()) {
    if (ids.empty()) continue;
    ranked.emplace_back(edit_distance(role, existing), existing);
  }
  // Pairs sort by distance first and by role name on a tie, so the result does not depend on the
  // order of the index.
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::string> roles;
  for (std::size_t i = 0; i < ranked.size() && i < kMaxClosestRoles; ++i) roles.push_back(ranked[i].second);
  return roles;
}

// Nodes that nearly satisfy compound k, which nothing satisfies: those of
// its role (or, for a role nobody has or none named, any node) that fail the
// fewest of its other tests, closest names first.
// Nullopt when `stop` asked to stop meanwhile.
std::optional<std::vector<NearMiss>> near_misses(const Tree& tree, const CompoundTests& tests_of,
                                                 const CompoundSelector& compound, bool role_exists,
                                                 MatchingContext& context) {
  const std::size_t tests = compound.attrs.size() + compound.pseudo_classes.size();
  if (tests == 0) return std::vector<NearMiss>{};  // a bare role nobody has: the closest roles say it all

  std::vector<const Node*> pool;
  // `at` finds the key because role_exists was worked out by role_present on the same tree. Both
  // branches stop at kMaxNodesScanned, so in a larger tree the later nodes are not considered.
  if (compound.role && role_exists) {
    for (NodeId id : tree.by_role().at(*compound.role)) {
      if (pool.size() == kMaxNodesScanned) break;
      if (const Node* node = tree.get(id)) pool.push_back(node);
    }
  } else {
    for (const auto& [id, node] : tree.nodes()) {
      if (pool.size() == kMaxNodesScanned) break;
      pool.push_back(node);
    }
  }
  struct Miss {
    const Node* node;
    std::vector<std::size_t> failing;
    std::size_t distance = 0;
  };
  std::vector<Miss> misses;
  std::size_t fewest = std::numeric_limits<std::size_t>::max();
  for (std::size_t scanned = 0; scanned < pool.size(); ++scanned) {
    // Asked at nodes 0, 256, 512 and so on. Nullopt means stopped, whereas an empty vector means
    // that there is no near miss to show.
    if (scanned % kNodesBetweenStopChecks == 0 && context.stopped()) return std::nullopt;
    const Node* node = pool[scanned];
    Miss miss{node, {}, 0};
    for (std::size_t t = 0; t < tests; ++t) {
      if (!tests_of.passes(*node, compound, t)) miss.failing.push_back(t);
    }
    // With the role present every pooled node fails something (else the
    // compound would match); without it, passing every test is the near miss.
    if (miss.failing.size() > fewest) continue;
    fewest = std::min(fewest, miss.failing.size());
    misses.push_back(std::move(miss));
  }
  // Entries stored before the minimum fell are still in the list. With 3, 1, 2 and 1 failing
  // tests, the loop keeps the first, second and fourth node, and this drops the first, as the
  // minimum is now 1.
  std::erase_if(misses, [&](const Miss& miss) { return miss.failing.size() != fewest; });
  // Without the role's nodes to go by, a node that fails every test is no
  // nearer than any other.
  if (!(compound.role && role_exists) && fewest == tests) return std::vector<NearMiss>{};
  // With no plain name to compare, every distance stays 0 and the stable sort below leaves the
  // nodes in the order they were scanned.
  const std::optional<std::string> name = wanted_name(compound);
  if (name) {
    const std::string_view wanted = std::string_view(*name).substr(0, kMaxComparedBytes);
    for (Miss& miss : misses) {
      miss.distance = edit_distance(wanted, std::string_view(miss.node->name()).substr(0, kMaxComparedBytes));
    }
  }
  std::stable_sort(misses.begin(), misses.end(), [](const Miss& x, const Miss& y) { return x.distance < y.distance; });
  std::vector<NearMiss> result;
  for (const Miss& miss : misses) {
    if (result.size() == kMaxNearMisses) break;
    std::string differs;
    // Put first, so a node that passes every other test still gets a reason, and one that fails
    // the name test reads `role differs, name differs`.
    if (compound.role && !role_exists) differs = "role differs";
    for (std::size_t t : miss.failing) {
      if (!differs.empty()) differs += ", ";
      differs += test_failure(compound, t);
    }
    // Role and name are copied into strings, so the report does not point into the tree.
    result.push_back(NearMiss{std::string(miss.node->role()), std::string(miss.node->name()), std::move(differs)});
  }
  return result;
}

// Microseconds as milliseconds with two decimals: 1234 gives `1.23 ms`. Even the largest 64-bit
// count fits the buffer.
std::string micros_text(std::chrono::microseconds time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f ms", static_cast<double>(time.count()) / 1000.0);
  return buffer;
}

std::string nodes_text(std::size_t count) { return std::to_string(count) + (count == 1 ? " node" : " nodes"); }

std::string miss_text(const NearMiss& miss) {
  return miss.role + " " + quoted_form(miss.name) + " (" + miss.differs + ")";
}

// The short reason an alternative matches nothing.
std::string break_reason(const AlternativeReport& alternative, std::size_t limit) {
  // The caller must have checked breaks_at, which is dereferenced here. Two cases follow: nothing
  // satisfies compound k by itself, or some nodes do but none completes the chain to its right.
  const std::size_t k = *alternative.breaks_at;
  const CompoundReport& compound = alternative.compounds[k];
  std::string out;
  if (compound.alone == 0) {
    out = "nothing is " + compound.text;
    if (!compound.role_exists) {
      out += "; no element has its role";
      if (!compound.closest_roles.empty()) {
        out += " (closest: ";
        for (std::size_t i = 0; i < compound.closest_roles.size(); ++i) {
          if (i > 0) out += ", ";
          out += compound.closest_roles[i];
        }
        out += ")";
      }
    }
    if (!compound.candidates.empty()) {
      out += "; nearest: ";
      for (std::size_t i = 0; i < compound.candidates.size() && i < limit; ++i) {
        if (i > 0) out += ", ";
        out += miss_text(compound.candidates[i]);
      }
    }
    return out;
  }
  // From here on k must be above 0, since compound 0 has neither a combinator nor a neighbour to
  // its right.
  std::string right_chain;
  // Runs from k - 1 down to 0, testing before the decrement so that the unsigned index does not
  // wrap. That puts the compounds back in reading order, each followed by the combinator that
  // links it to the next.
  for (std::size_t i = k; i-- > 0;) {
    right_chain += alternative.compounds[i].text;
    if (i > 0) {
      const Combinator combinator = *alternative.compounds[i].combinator;
      right_chain +=
          combinator == Combinator::Descendant ? std::string(" ") : " " + std::string(to_text(combinator)) + " ";
    }
  }
  // Say a has 3 nodes, `b c` has 2 matches, and a must be the parent of b. The text is then `3
  // nodes are a, but no match of b c (2) is a child of one of them`. The number in brackets is
  // above zero, because k is the first compound whose chain count is zero.
  return nodes_text(compound.alone) + " " + (compound.alone == 1 ? "is " : "are ") + compound.text +
         ", but no match of " + right_chain + " (" + std::to_string(alternative.compounds[k - 1].with_combinators) +
         ") is " + std::string(relation_words(*compound.combinator)) + " one of them";
}

std::string left_out_text(const Explanation& explanation) {
  const std::size_t n = explanation.alternatives_left_out;
  return std::to_string(n) + (n == 1 ? " more alternative is" : " more alternatives are") +
         " counted in the matches but not taken apart (at most " + std::to_string(kMaxExplainedAlternatives) + " are)";
}

}  // namespace

// The words say how the right-hand node stands to the left-hand one, to fit a sentence such as `X
// is inside one of them`. A value outside the enumerators gives an empty view.
std::string_view relation_words(Combinator combinator) {
  switch (combinator) {
    case Combinator::Descendant:
      return "inside";
    case Combinator::Child:
      return "a child of";
    case Combinator::NextSibling:
      return "right after";
    case Combinator::SubsequentSibling:
      return "after";
  }
  return "";
}

// Levenshtein distance over bytes, ignoring the case of ASCII letters only. If one text is empty,
// the result is the length of the other after the cut.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // The work grows with the product of the lengths; the cut holds it to 256 * 256 = 65536 steps.
  a = a.substr(0, 256);
  b = b.substr(0, 256);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // One row is enough: before step i, row[j] is the distance between the first i - 1 bytes of a
  // and the first j bytes of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the loop overwrites. For `ab` and `b` the row
    // goes from 0 1 to 1 1 and then 2 1, so the distance is 1: the a is removed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// An empty stop function is not set on the context, so the inner optional is read without a check.
// The first star opens the expected, the second the optional.
std::expected<Explanation, SelectorError> explain(const Tree& tree, std::string_view text) {
  auto explained = explain(tree, text, ExplainStop());
  if (!explained) return std::unexpected(explained.error());
  return std::move(**explained);
}

std::expected<std::optional<Explanation>, SelectorError> explain(const Tree& tree, std::string_view text,
                                                                 const ExplainStop& stop) {
  // A new context for each call, so its counters start afresh and the stop function does not carry
  // over to another search.
  MatchingContext context;
  if (stop) context.set_stop(stop);
  return explain(tree, text, context);
}

std::expected<std::optional<Explanation>, SelectorError> explain(const Tree& tree, std::string_view text,
                                                                 MatchingContext& context) {
  const Clock::time_point start = Clock::now();
  auto parsed = parse_selector(text);
  if (!parsed) return std::unexpected(parsed.error());
  // CompoundTests keeps a reference to this selector, so `parsed` has to live until the end of the
  // function.
  const Selector& selector = *parsed;

  Explanation explanation;
  explanation.selector = to_text(selector);
  explanation.nodes_in_snapshot = tree.nodes().size();
  const std::size_t taken_apart = std::min(selector.alternatives.size(), kMaxExplainedAlternatives);
  explanation.alternatives_left_out = selector.alternatives.size() - taken_apart;
  // One search of the whole selector counts its matches, the candidates it
  // tests, and the chains of the alternatives taken apart.
  context.set_scope(nullptr);
  // Must come before count_matches, because the counts are gathered during that search and read
  // from chains() afterwards.
  context.count_chains(taken_apart);
  const Clock::time_point search = Clock::now();
  explanation.matches = count_matches(tree, selector, context);
  explanation.match_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - search);
  if (context.has_stopped()) return std::optional<Explanation>();
  // The candidate and chain counts are read before tests.alone and near_misses use the same
  // context again.
  explanation.nodes_visited = context.candidates_tested();
  const std::vector<ChainCounts> chains = context.chains();

  const CompoundTests tests(tree, selector);
  for (std::size_t a = 0; a < taken_apart; ++a) {
    const ComplexSelector& alternative = selector.alternatives[a];
    AlternativeReport report;
    report.text = to_text(alternative);
    const std::size_t count = alternative.body.size() + 1;
    for (std::size_t k = 0; k < count; ++k) {
      if (context.stopped()) return std::optional<Explanation>();
      // Number 0 is the last compound, and number k is body[k - 1], stored with the combinator
      // that links it to compound k - 1.
      const CompoundSelector& compound = k == 0 ? alternative.last : alternative.body[k - 1].first;
      CompoundReport entry;
      entry.text = to_text(compound);
      if (entry.text.empty()) entry.text = "*";
      if (k > 0) entry.combinator = alternative.body[k - 1].second;
      if (k == 0) {
        // The search has already counted the nodes for the last compound, so it needs no scan of
        // its own.
        entry.alone = chains[a].subjects;
      } else {
        const std::optional<std::size_t> alone = tests.alone(compound, context);
        if (!alone) return std::optional<Explanation>();
        entry.alone = *alone;
      }
      entry.with_combinators = chains[a].with_chain[k];
      if (compound.role) {
        entry.role_exists = role_present(tree, *compound.role);
        if (!entry.role_exists) entry.closest_roles = closest_roles(tree, *compound.role);
      }
      // Near misses are sought only when no node satisfies the compound by itself. If the break
      // lies in a combinator, the counts on both sides explain it.
      if (entry.alone == 0) {
        auto misses = near_misses(tree, tests, compound, entry.role_exists, context);
        if (!misses) return std::optional<Explanation>();
        entry.candidates = std::move(*misses);
      }
      // Only the first zero is recorded: chain counts of 5, 2, 0, 0 give 2. The loop goes on, so
      // the table still has a row for each compound.
      if (!report.breaks_at && entry.with_combinators == 0) report.breaks_at = k;
      report.compounds.push_back(std::move(entry));
    }
    // The leftmost compound's chain count covers the whole alternative. There is at least one
    // entry, since count is body size plus one.
    report.matches = report.compounds.back().with_combinators;
    explanation.alternatives.push_back(std::move(report));
  }
  // Measured from the top of the function, so it includes parsing and the search that match_time
  // gives separately.
  explanation.explain_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return std::optional<Explanation>(std::move(explanation));
}

std::string render(const Explanation& explanation) {
  std::string out =
      explanation.selector + ": " +
      (explanation.matches == 1 ? std::string("1 match") : std::to_string(explanation.matches) + " matches") + "\n";
  out += "  visited " + std::to_string(explanation.nodes_visited) + " of " + nodes_text(explanation.nodes_in_snapshot) +
         "; search " + micros_text(explanation.match_time) + ", explanation " + micros_text(explanation.explain_time) +
         "\n";
  const bool several = explanation.alternatives.size() > 1;
  for (std::size_t a = 0; a < explanation.alternatives.size(); ++a) {
    const AlternativeReport& alternative = explanation.alternatives[a];
    if (several) {
      out += "  alternative " + std::to_string(a + 1) + ": " + alternative.text + ": " +
             std::to_string(alternative.matches) + (alternative.matches == 1 ? " match\n" : " matches\n");
    }
    out += "  compound (from the right)   alone   with the chain to its right\n";
    for (std::size_t k = 0; k < alternative.compounds.size(); ++k) {
      const CompoundReport& compound = alternative.compounds[k];
      std::string label = "  [" + std::to_string(k) + "] " + compound.text;
      if (compound.combinator) {
        // A descendant combinator is only a space in the selector text, so it is spelled out in
        // the label.
        label += compound.combinator == Combinator::Descendant ? std::string(" (descendant)")
                                                               : " " + std::string(to_text(*compound.combinator));
      }
      // Labels are padded only when shorter than 30 bytes, because resize would cut a longer one;
      // such a row just shifts to the right. Counts are right-aligned in six places, so 12 gets
      // four spaces in front.
      if (label.size() < 30) label.resize(30, ' ');
      std::string alone = std::to_string(compound.alone);
      if (alone.size() < 6) alone.insert(0, 6 - alone.size(), ' ');
      out += label + alone + "   " + std::to_string(compound.with_combinators);
      // breaks_at is optional, and an empty one compares unequal to any k, so an alternative that
      // matches gets no mark.
      if (alternative.breaks_at == k) out += "   <- the chain breaks here";
      out += "\n";
      if (!compound.role_exists) {
        // The role is what stands before the first `[` or `:` of the compound's text:
        // `button[name='OK']` gives `button`. With neither present, find_first_of returns npos and
        // substr keeps the whole text.
        out += "      no element has the role " + compound.text.substr(0, compound.text.find_first_of("[:"));
        if (!compound.closest_roles.empty()) {
          out += "; closest roles:";
          for (const std::string& role : compound.closest_roles) out += " " + role;
        }
        out += "\n";
      }
      for (const NearMiss& miss : compound.candidates) out += "      near miss: " + miss_text(miss) + "\n";
    }
    if (alternative.breaks_at) out += "  " + break_reason(alternative, kMaxNearMisses) + "\n";
  }
  if (explanation.alternatives_left_out > 0) out += "  " + left_out_text(explanation) + "\n";
  return out;
}

// A brief form without the table: one entry for each of the first three alternatives, joined by
// newlines with none at the end. The alternative's text leads a break reason only when there are
// several to tell apart.
std::string render_short(const Explanation& explanation) {
  std::string out;
  std::size_t lines = 0;
  for (const AlternativeReport& alternative : explanation.alternatives) {
    if (lines == 3) break;
    if (!out.empty()) out += "\n";
    if (alternative.breaks_at) {
      out += (explanation.alternatives.size() > 1 ? alternative.text + ": " : std::string()) +
             break_reason(alternative, 3);
    } else {
      out += alternative.text + " matches " + nodes_text(alternative.matches) + " now";
    }
    ++lines;
  }
  // Added outside the limit of three, so the note on left-out alternatives can make a fourth line.
  if (explanation.alternatives_left_out > 0) out += "\n" + left_out_text(explanation);
  return out;
}

}  // namespace corvane::selector
