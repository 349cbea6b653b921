// Structural dump of a selector syntax tree: every record as
// `Name { field: value, ... }`, vectors as `[...]`, optionals as `None` or
// `Some(...)`, variants by name, strings in the quoted form; one line, fields
// in declaration order. Used where a message lists selectors field by field.
//
// Pure functions, thread-safe; any nesting depth is rendered without
// exhausting the stack (stack_headroom.h).
#ifndef CORVANE_WRAPPER_SELECTOR_DUMP_H_
#define CORVANE_WRAPPER_SELECTOR_DUMP_H_

#include <string>
#include <string_view>
#include <vector>

#include "wrapper/selector/ast.h"

namespace corvane::selector {

std::string dump(const Selector& selector);
std::string dump(const ComplexSelector& selector);
std::string dump(const CompoundSelector& compound);
std::string dump(const AttrTest& test);
std::string dump(const StrValue& value);
std::string dump(const AttrFlags& flags);
std::string dump(const PseudoClass& pseudo_class);
std::string_view dump(Combinator combinator);
std::string_view dump(StrAttr name);
std::string_view dump(IntAttr name);
std::string_view dump(BoolAttr name);
std::string_view dump(StrOp op);
std::string_view dump(IntOp op);

// "[" + the dumps joined by ", " + "]".
std::string dump_list(const std::vector<Selector>& selectors);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_DUMP_H_
