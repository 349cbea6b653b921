/*
 * Turns a parsed selector, or one part of it, into a single line of text. Each struct or variant
 * overload starts an empty string and hands it by reference to an append helper. The helpers write
 * into that one buffer in order, so a nested selector needs no string of its own. Control goes
 * from a selector to its alternatives, their compounds and the tests of these, and a pseudo-class
 * that holds a selector leads back to the start. The enum overloads return views of string
 * literals, which stay valid for the whole run.
 */
#include "wrapper/selector/dump.h"

#include <re2/re2.h>

#include "wrapper/selector/stack_headroom.h"
#include "wrapper/util/text.h"

namespace corvane::selector {
namespace {

// Declared ahead because the helpers call in a circle: a pseudo-class can hold a selector, whose
// compounds hold pseudo-classes.
void append_selector(const Selector& selector, std::string& out);

void append_value(const StrValue& value, std::string& out) {
  // A value is taken to be either a Regex or a Plain. For anything else std::get in the else
  // branch throws std::bad_variant_access, so a third alternative in StrValue needs a branch here.
  if (const auto* regex = std::get_if<Regex>(&value)) {
    out += "Regex(Regex(";
    out += quoted_form(regex->pattern());
    out += "))";
  } else {
    out += "Plain(";
    out += quoted_form(std::get<Plain>(value).text);
    out += ')';
  }
}

void append_flags(const AttrFlags& flags, std::string& out) {
  out += "AttrFlags { case_insensitive: ";
  out += flags.case_insensitive ? "true" : "false";
  out += " }";
}

// Tries the string test, then the integer test, and takes what is left as a boolean test, which is
// written with a name but no operator or value.
void append_attr(const AttrTest& test, std::string& out) {
  if (const auto* str = std::get_if<StrTest>(&test)) {
    out += "Str { name: ";
    out += dump(str->name);
    out += ", op: ";
    out += dump(str->op);
    out += ", value: ";
    append_value(str->value, out);
    out += ", flags: ";
    append_flags(str->flags, out);
    out += " }";
  } else if (const auto* integer = std::get_if<IntTest>(&test)) {
    out += "Int { name: ";
    out += dump(integer->name);
    out += ", op: ";
    out += dump(integer->op);
    out += ", value: ";
    // A test without a number gives None and one for 12 gives Some(12), so a missing value cannot
    // be mistaken for 0.
    out += integer->value ? "Some(" + std::to_string(*integer->value) + ")" : std::string("None");
    out += " }";
  } else {
    out += "Bool { name: ";
    out += dump(std::get<BoolTest>(test).name);
    out += " }";
  }
}

void append_nested(std::string_view variant, const std::unique_ptr<Selector>& nested, std::string& out) {
  out += variant;
  out += '(';
  // A null pointer leaves the brackets empty, as in `Not()`, instead of being dereferenced.
  if (nested) {
    // Nested selectors recurse through this one call, so wrapping it covers every level of
    // nesting. The lambda writes to `out` through a reference, so it has to finish before the
    // closing bracket is added.
    with_stack_headroom([&] { append_selector(*nested, out); });
  }
  out += ')';
}

void append_pseudo_class(const PseudoClass& pseudo_class, std::string& out) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Scope>) {
          out += "Scope";
        } else if constexpr (std::is_same_v<T, Has>) {
          append_nested("Has", value.selector, out);
        } else if constexpr (std::is_same_v<T, Not>) {
          append_nested("Not", value.selector, out);
        } else if constexpr (std::is_same_v<T, RequireState>) {
          out += "RequireState(" + quoted_form(value.state) + ")";
        } else if constexpr (std::is_same_v<T, ExcludeState>) {
          out += "ExcludeState(" + quoted_form(value.state) + ")";
        } else if constexpr (std::is_same_v<T, NthChild>) {
          out += "NthChild(" + std::to_string(value.n) + ")";
        } else {
          // Any type not named above lands here. A new pseudo-class with a numeric member `n`
          // would compile and be written as NthLastChild, so it needs a branch of its own.
          out += "NthLastChild(" + std::to_string(value.n) + ")";
        }
      },
      pseudo_class);
}

void append_compound(const CompoundSelector& compound, std::string& out) {
  out += "CompoundSelector { role: ";
  // None keeps a compound that names no role apart from one whose role is an empty string.
  if (compound.role) {
    out += "Some(";
    out += quoted_form(*compound.role);
    out += ')';
  } else {
    out += "None";
  }
  out += ", attrs: [";
  for (std::size_t i = 0; i < compound.attrs.size(); ++i) {
    // The separator goes before each element but the first, so an empty list gives `[]` and two
    // elements give `[a, b]`.
    if (i > 0) out += ", ";
    append_attr(compound.attrs[i], out);
  }
  out += "], pseudo_classes: [";
  for (std::size_t i = 0; i < compound.pseudo_classes.size(); ++i) {
    if (i > 0) out += ", ";
    append_pseudo_class(compound.pseudo_classes[i], out);
  }
  out += "] }";
}

void append_complex(const ComplexSelector& selector, std::string& out) {
  out += "ComplexSelector { head: ";
  if (selector.head) {
    out += "Some(";
    out += dump(*selector.head);
    out += ')';
  } else {
    out += "None";
  }
  out += ", body: [";
  // Pairs are written in stored order, which explain reads as nearest to `last` first. For c
  // inside b inside a, the body lists b, then a, and c follows as `last`.
  for (std::size_t i = 0; i < selector.body.size(); ++i) {
    if (i > 0) out += ", ";
    out += '(';
    append_compound(selector.body[i].first, out);
    out += ", ";
    out += dump(selector.body[i].second);
    out += ')';
  }
  out += "], last: ";
  append_compound(selector.last, out);
  out += " }";
}

void append_selector(const Selector& selector, std::string& out) {
  out += "Selector { alternatives: [";
  for (std::size_t i = 0; i < selector.alternatives.size(); ++i) {
    if (i > 0) out += ", ";
    append_complex(selector.alternatives[i], out);
  }
  out += "] }";
}

}  // namespace

std::string dump(const Selector& selector) {
  std::string out;
  append_selector(selector, out);
  return out;
}

std::string dump(const ComplexSelector& selector) {
  std::string out;
  append_complex(selector, out);
  return out;
}

std::string dump(const CompoundSelector& compound) {
  std::string out;
  append_compound(compound, out);
  return out;
}

std::string dump(const AttrTest& test) {
  std::string out;
  append_attr(test, out);
  return out;
}

std::string dump(const StrValue& value) {
  std::string out;
  append_value(value, out);
  return out;
}

std::string dump(const AttrFlags& flags) {
  std::string out;
  append_flags(flags, out);
  return out;
}

std::string dump(const PseudoClass& pseudo_class) {
  std::string out;
  append_pseudo_class(pseudo_class, out);
  return out;
}

// There is no default label, so a compiler with switch warnings on can point out an enumerator
// without a case. The other enum overloads have the same shape.
std::string_view dump(Combinator combinator) {
  switch (combinator) {
    case Combinator::Child:
      return "Child";
    case Combinator::Descendant:
      return "Descendant";
    case Combinator::NextSibling:
      return "NextSibling";
    case Combinator::SubsequentSibling:
      return "SubsequentSibling";
  }
  // Reached only with a value outside the enumerators, which then reads as Child. Without it
  // control would run off the end of a function that must return a value.
  return "Child";
}

std::string_view dump(StrAttr name) {
  switch (name) {
    case StrAttr::Name:
      return "Name";
    case StrAttr::Description:
      return "Description";
    case StrAttr::States:
      return "States";
    case StrAttr::StatesEnUs:
      return "StatesEnUs";
    case StrAttr::Text:
      return "Text";
    case StrAttr::Actions:
      return "Actions";
  }
  return "Name";
}

std::string_view dump(IntAttr name) {
  switch (name) {
    case IntAttr::X:
      return "X";
    case IntAttr::Y:
      return "Y";
    case IntAttr::Width:
      return "Width";
    case IntAttr::Height:
      return "Height";
    case IntAttr::ChildrenCount:
      return "ChildrenCount";
    case IntAttr::Depth:
      return "Depth";
  }
  return "X";
}

std::string_view dump(BoolAttr name) {
  switch (name) {
    case BoolAttr::AccessibleAction:
      return "AccessibleAction";
    case BoolAttr::AccessibleText:
      return "AccessibleText";
    case BoolAttr::AccessibleSelection:
      return "AccessibleSelection";
  }
  return "AccessibleAction";
}

std::string_view dump(StrOp op) {
  switch (op) {
    case StrOp::Eq:
      return "Eq";
    case StrOp::ContainsWord:
      return "ContainsWord";
    case StrOp::Starts:
      return "Starts";
    case StrOp::Ends:
      return "Ends";
    case StrOp::Contains:
      return "Contains";
  }
  return "Eq";
}

// Eq is spelled the same for StrOp and IntOp; the `Str` or `Int` that append_attr writes in front
// tells them apart.
std::string_view dump(IntOp op) {
  switch (op) {
    case IntOp::Eq:
      return "Eq";
    case IntOp::Ne:
      return "Ne";
    case IntOp::Le:
      return "Le";
    case IntOp::Ge:
      return "Ge";
    case IntOp::Lt:
      return "Lt";
    case IntOp::Gt:
      return "Gt";
  }
  return "Eq";
}

// Appends every selector to one buffer instead of joining separate dump strings. An empty vector
// gives `[]`.
std::string dump_list(const std::vector<Selector>& selectors) {
  std::string out = "[";
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    if (i > 0) out += ", ";
    append_selector(selectors[i], out);
  }
  out += ']';
  return out;
}

}  // namespace corvane::selector
