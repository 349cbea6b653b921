// Canonical text form of a selector syntax tree: the display form that
// not-found and time-out messages show. Spacing around combinators is
// normalised, a redundant `*` dropped, string values written in single quotes
// (a single quote inside escaped as \'), flags shown as " r" and " i". Nothing
// else is escaped, so the text does not always read back as the same tree
// (backslashes in values, a regex test with the `i` flag).
//
// Pure functions, thread-safe, never fail; any nesting depth is rendered
// without exhausting the stack (stack_headroom.h).
#ifndef CORVANE_WRAPPER_SELECTOR_CANONICAL_H_
#define CORVANE_WRAPPER_SELECTOR_CANONICAL_H_

#include <string>
#include <string_view>

#include "wrapper/selector/ast.h"

namespace corvane::selector {

std::string to_text(const Selector& selector);
std::string to_text(const ComplexSelector& selector);
std::string to_text(const CompoundSelector& compound);
std::string to_text(const AttrTest& test);
std::string to_text(const PseudoClass& pseudo_class);
std::string_view to_text(Combinator combinator);
std::string_view to_text(StrAttr name);
std::string_view to_text(IntAttr name);
std::string_view to_text(BoolAttr name);
std::string_view to_text(StrOp op);
std::string_view to_text(IntOp op);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_CANONICAL_H_
