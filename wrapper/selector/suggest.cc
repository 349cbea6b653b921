#include "wrapper/selector/suggest.h"

#include <algorithm>
#include <set>
#include <utility>

#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

// How far up ancestors' names are looked for.
constexpr std::size_t kMaxAncestors = 8;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Kinds of candidate, most robust first.
enum class Kind { Own = 0, Related = 1, Position = 2 };

struct Candidate {
  Kind kind;
  std::string text;
};

// An empty result lets callers append attribute tests directly, giving [name='OK'] instead of
// button[name='OK'].
std::string role_part(const Node& node) {
  return is_role_identifier(node.role()) ? std::string(node.role()) : std::string();
}

std::string name_test(const Node& node) { return "[name=" + quote_value(node.name()) + "]"; }

// The element's own compounds, most telling first; none is empty.
std::vector<std::string> own_compounds(const Node& node) {
  const std::string role = role_part(node);
  std::vector<std::string> out;
  if (!role.empty()) out.push_back(role);
  if (!node.name().empty()) out.push_back(role + name_test(node));
  if (!node.description().empty()) {
    const std::string description = "[description=" + quote_value(node.description()) + "]";
    out.push_back(role + description);
    if (!node.name().empty()) out.push_back(role + name_test(node) + description);
  }
  return out;
}

// The compound that names the element best without being unique: its role
// and name, or whatever it has.
std::string subject_compound(const Node& node) {
  const std::string role = role_part(node);
  if (!node.name().empty()) return role + name_test(node);
  if (!role.empty()) return role;
  // The depth test keeps the result from being empty, so a combinator placed before or after it
  // always has a compound to join.
  return "[depth==" + std::to_string(node.depth()) + "]";
}

class Checker {
 public:
  Checker(const Tree& tree, const Node& target) : tree_(tree), target_(target) {}

  bool designates_only_target(const std::string& text) const { return designates_only(text, target_); }

  // A text that does not parse counts as not matching. The comparison is by address, so node must
  // be the object stored in the tree, not a copy.
  bool designates_only(const std::string& text, const Node& node) const {
    auto parsed = parse_selector(text);
    if (!parsed) return false;
    const std::vector<const Node*> found = find_all_matches(tree_, *parsed);
    return found.size() == 1 && found.front() == &node;
  }

 private:
  const Tree& tree_;
  const Node& target_;
};

// A compound that matches exactly `node`, from its own properties, or the
// root's depth test; empty when there is none.
std::string unique_compound(const Tree& tree, const Node& node, const Checker& checker) {
  std::vector<std::string> own = own_compounds(node);
  // Shortest first, so the anchor of a path stays short; equal lengths keep the order of
  // own_compounds.
  std::stable_sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  for (const std::string& text : own) {
    if (checker.designates_only(text, node)) return text;
  }
  // Reached when no own compound is unique. The depth test is tried only for a node without a
  // stored parent, and it is still searched, since other nodes may share that depth.
  if (!node.parent() || tree.get(*node.parent()) == nullptr) {
    const std::string text = role_part(node) + "[depth==" + std::to_string(node.depth()) + "]";
    if (checker.designates_only(text, node)) return text;
  }
  return {};
}

std::string position_step(const Node& node) {
  // Indexes count from 0 and :nth-child from 1, so index 2 becomes :nth-child(3). Widening to 64
  // bits first keeps the addition from overflowing.
  return role_part(node) + ":nth-child(" + std::to_string(static_cast<std::int64_t>(node.index_in_parent()) + 1) + ")";
}

}  // namespace

std::string quote_value(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

bool is_role_identifier(std::string_view role) {
  // The empty test must come first, because front() needs at least one character.
  if (role.empty() || !(is_letter(role.front()) || role.front() == '_')) return false;
  return std::all_of(role.begin(), role.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; });
}

std::vector<std::string> suggest_selectors(const Tree& tree, const Node& target, std::size_t limit) {
  const Checker checker(tree, target);
  std::vector<Candidate> candidates;
  for (std::string& own : own_compounds(target)) candidates.push_back({Kind::Own, std::move(own)});

  // Named ancestors, nearest first: `ancestor subject`, `parent > subject`.
  const std::string subject = subject_compound(target);
  {
    std::size_t level = 0;
    // Unnamed ancestors add no candidate but still use up one of the levels.
    for (std::optional<NodeId> up = target.parent(); up && level < kMaxAncestors; ++level) {
      const Node* ancestor = tree.get(*up);
      if (ancestor == nullptr) break;
      if (!ancestor->name().empty()) {
        const std::string compound = subject_compound(*ancestor);
        candidates.push_back({Kind::Related, compound + " " + subject});
        // The child form is narrower than the descendant form, so it can be unique where the other
        // is not. Being two characters longer, it is tried after it.
        if (level == 0) candidates.push_back({Kind::Related, compound + " > " + subject});
      }
      up = ancestor->parent();
    }
  }

  // The nearest earlier sibling that is a named label.
  if (target.parent()) {
    if (const Node* parent = tree.get(*target.parent())) {
      const auto& siblings = parent->children();
      const auto own = std::find(siblings.begin(), siblings.end(), target.id());
      // Walks backwards from the target, decrementing before each read, so a first child has
      // nothing to visit.
      for (auto it = own; it != siblings.begin();) {
        --it;
        const Node* sibling = tree.get(*it);
        if (sibling == nullptr || sibling->role() != "label" || sibling->name().empty()) continue;
        const std::string label = "label" + name_test(*sibling);
        // A label directly before the target is joined with +, one further back with ~. For the
        // children label, icon, field, the field gets the ~ form.
        candidates.push_back({Kind::Related, label + (it + 1 == own ? " + " : " ~ ") + subject});
        break;
      }
    }
  }

  // Positions: `:nth-child` steps below the nearest ancestor that a compound
  // of its own designates (or the root, by its depth).
  {
    std::vector<const Node*> path{&target};
    std::string anchor;
    for (std::optional<NodeId> up = target.parent(); up;) {
      const Node* ancestor = tree.get(*up);
      if (ancestor == nullptr) break;
      anchor = unique_compound(tree, *ancestor, checker);
      if (!anchor.empty()) break;
      // Only ancestors without a unique compound become steps; the anchor itself stays out of
      // path. This climb is not bound by kMaxAncestors.
      path.push_back(ancestor);
      up = ancestor->parent();
    }
    std::string text = anchor;
    // path runs from the target upwards, so it is read in reverse. With anchor frame[name='Main'],
    // a panel at index 0 and a target button at index 2, the text is frame[name='Main'] >
    // panel:nth-child(1) > button:nth-child(3).
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!text.empty()) text += " > ";
      text += position_step(**it);
    }
    candidates.push_back({Kind::Position, text});
    if (!target.parent()) {
      candidates.push_back({Kind::Position, role_part(target) + "[depth==" + std::to_string(target.depth()) + "]"});
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.text.size() < b.text.size();
  });
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const Candidate& candidate : candidates) {
    // Checked before the search, so no tree search is spent once the limit is reached; a limit of
    // 0 gives an empty result.
    if (result.size() == limit) break;
    // Two ancestors with the same role and name produce the same text, which is searched and
    // returned at most once.
    if (!seen.insert(candidate.text).second) continue;
    if (checker.designates_only_target(candidate.text)) result.push_back(candidate.text);
  }
  return result;
}

}  // namespace corvane::selector
