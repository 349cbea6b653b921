// Selectors for one element of a snapshot: a few texts, each of which
// matches exactly that element now, best first.
//
// Candidates are written from the element's own role, name and description,
// from the names of its ancestors, from a label just before it (Swing forms
// put the label first), and only as a last resort from positions (the depth
// and `:nth-child` steps below the nearest uniquely named ancestor or the
// root). Each candidate is parsed back and searched in the snapshot; only
// those whose matches are exactly the element are kept. They are ordered by
// kind (own properties, then ancestors' and labels' names, then positions),
// then by length.
//
// Values are written as single-quoted strings with `\` and `'` escaped (and
// line feed and tab as \n and \t), so any name reads back as itself. A role
// that is not an identifier of the selector language is left out (the
// compound then starts with its attributes).
//
// Thread safety: as the matcher; the caller keeps the tree unchanged.
#ifndef CORVANE_WRAPPER_SELECTOR_SUGGEST_H_
#define CORVANE_WRAPPER_SELECTOR_SUGGEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/snapshot/tree.h"

namespace corvane::selector {

inline constexpr std::size_t kMaxSuggestions = 5;

std::vector<std::string> suggest_selectors(const Tree& tree, const Node& target, std::size_t limit = kMaxSuggestions);

// `text` as a string of the selector language: 'a\'b'.
std::string quote_value(std::string_view text);

// Whether `role` can be written as a compound's role: an identifier
// (a letter or `_`, then letters, digits, `_` and `-`).
bool is_role_identifier(std::string_view role);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_SUGGEST_H_
