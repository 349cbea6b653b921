// The usual slips in a selector, said in plain words: what the command line
// prints under a parse error's caret, so that a user sees what to write
// instead of which token the parser expected.
//
// The slips recognised: a value left unquoted (`[name=Save As]`, which wants
// `[name='Save As']`), an attribute without an operator and a value
// (`[name]`), a quote that is not closed, and a role that Java does not have
// (`push_buton`), with the standard roles nearest to it.
//
// Pure functions of their text; thread-safe.
#ifndef CORVANE_CLIENT_SELECTOR_SLIPS_H_
#define CORVANE_CLIENT_SELECTOR_SLIPS_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane::client {

// One line per slip found, in the order of the text; none for a selector
// without them. The lines are plain text without indent or line end.
std::vector<std::string> selector_slips(std::string_view selector);

// The roles of Java's accessibility (javax.accessibility.AccessibleRole) in
// the form selectors name them ("push_button"), sorted.
const std::vector<std::string>& standard_roles();

// Up to three standard roles nearest to `role` by edit distance (at most a
// third of its length, and at least 2, away), nearest first.
std::vector<std::string> nearest_roles(std::string_view role);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_SELECTOR_SLIPS_H_
