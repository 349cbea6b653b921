#include "wrapper/selector/canonical.h"

#include <re2/re2.h>

#include "wrapper/selector/stack_headroom.h"

namespace corvane::selector {
namespace {

void append_selector(const Selector& selector, std::string& out);

void append_single_quoted(std::string_view text, std::string& out) {
  out += '\'';
  for (char c : text) {
    // The text is held unescaped, so a quote inside it needs a backslash or it would end the
    // string early: O'Brien becomes 'O\'Brien'.
    if (c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
}

void append_attr(const AttrTest& test, std::string& out) {
  if (const auto* str = std::get_if<StrTest>(&test)) {
    out += to_text(str->name);
    out += to_text(str->op);
    if (const auto* regex = std::get_if<Regex>(&str->value)) {
      append_single_quoted(regex->pattern(), out);
      // The marks follow the closing quote, `r` before `i`, so a test with both reads `name='ok' r
      // i`.
      out += " r";
    } else {
      append_single_quoted(std::get<Plain>(str->value).text, out);
    }
    if (str->flags.case_insensitive) out += " i";
  } else if (const auto* integer = std::get_if<IntTest>(&test)) {
    out += to_text(integer->name);
    out += to_text(integer->op);
    // The parser always sets the value; "None" covers a test built without one.
    out += integer->value ? std::to_string(*integer->value) : std::string("None");
  } else {
    out += to_text(std::get<BoolTest>(test).name);
  }
}

void append_nested(std::string_view opening, const std::unique_ptr<Selector>& nested, std::string& out) {
  out += opening;
  if (nested) {
    with_stack_headroom([&] { append_selector(*nested, out); });
  }
  out += ')';
}

void append_pseudo_class(const PseudoClass& pseudo_class, std::string& out) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Scope>) {
          out += ":scope";
        } else if constexpr (std::is_same_v<T, Has>) {
          append_nested(":has(", value.selector, out);
        } else if constexpr (std::is_same_v<T, Not>) {
          append_nested(":not(", value.selector, out);
        } else if constexpr (std::is_same_v<T, RequireState>) {
          out += ":require-state(" + value.state + ")";
        } else if constexpr (std::is_same_v<T, ExcludeState>) {
          out += ":exclude-state(" + value.state + ")";
        } else if constexpr (std::is_same_v<T, NthChild>) {
          // The final branch takes whatever type is left, at present `NthLastChild`. A type added
          // to the variant needs its own branch, or it would land there and, if it has an `n`, be
          // written under the wrong name.
          out += ":nth-child(" + std::to_string(value.n) + ")";
        } else {
          out += ":nth-last-child(" + std::to_string(value.n) + ")";
        }
      },
      pseudo_class);
}

void append_compound(const CompoundSelector& compound, std::string& out) {
  const std::size_t start = out.size();
  if (compound.role) out += *compound.role;
  for (const AttrTest& test : compound.attrs) {
    out += '[';
    append_attr(test, out);
    out += ']';
  }
  for (const PseudoClass& pseudo_class : compound.pseudo_classes) append_pseudo_class(pseudo_class, out);
  // `out` may already hold earlier compounds, so emptiness is judged against `start`. A compound
  // without role, tests or pseudo-classes becomes `*`, which keeps `a > *` from ending in a bare
  // combinator.
  if (out.size() == start) out += '*';
}

void append_complex(const ComplexSelector& selector, std::string& out) {
  if (selector.head) out += to_text(*selector.head);
  // The body is stored right to left, so it is walked backwards to give reading order. For `a > b
  // c` it holds (`b`, descendant), (`a`, child), and the output grows as `a > `, then `b `, then
  // `c`.
  for (auto entry = selector.body.rbegin(); entry != selector.body.rend(); ++entry) {
    append_compound(entry->first, out);
    out += to_text(entry->second);
  }
  append_compound(selector.last, out);
}

void append_selector(const Selector& selector, std::string& out) {
  bool first = true;
  for (const ComplexSelector& alternative : selector.alternatives) {
    // An empty list of alternatives yields empty text.
    if (!first) out += ", ";
    first = false;
    append_complex(alternative, out);
  }
}

}  // namespace

std::string to_text(const Selector& selector) {
  std::string out;
  append_selector(selector, out);
  return out;
}

std::string to_text(const ComplexSelector& selector) {
  std::string out;
  append_complex(selector, out);
  return out;
}

std::string to_text(const CompoundSelector& compound) {
  std::string out;
  append_compound(compound, out);
  return out;
}

std::string to_text(const AttrTest& test) {
  std::string out;
  append_attr(test, out);
  return out;
}

std::string to_text(const PseudoClass& pseudo_class) {
  std::string out;
  append_pseudo_class(pseudo_class, out);
  return out;
}

std::string_view to_text(Combinator combinator) {
  switch (combinator) {
    case Combinator::Child:
      return " > ";
    case Combinator::Descendant:
      return " ";
    case Combinator::NextSibling:
      return " + ";
    case Combinator::SubsequentSibling:
      return " ~ ";
  }
  return " ";
}

std::string_view to_text(StrAttr name) {
  switch (name) {
    case StrAttr::Name:
      return "name";
    case StrAttr::Description:
      return "description";
    case StrAttr::States:
      return "states";
    case StrAttr::StatesEnUs:
      return "states_en_us";
    case StrAttr::Text:
      return "text";
    case StrAttr::Actions:
      return "actions";
  }
  return "name";
}

std::string_view to_text(IntAttr name) {
  switch (name) {
    case IntAttr::X:
      return "x";
    case IntAttr::Y:
      return "y";
    case IntAttr::Width:
      return "width";
    case IntAttr::Height:
      return "height";
    case IntAttr::ChildrenCount:
      return "children_count";
    case IntAttr::Depth:
      return "depth";
  }
  return "x";
}

std::string_view to_text(BoolAttr name) {
  switch (name) {
    case BoolAttr::AccessibleAction:
      return "accessible_action";
    case BoolAttr::AccessibleText:
      return "accessible_text";
    case BoolAttr::AccessibleSelection:
      return "accessible_selection";
  }
  return "accessible_action";
}

std::string_view to_text(StrOp op) {
  switch (op) {
    case StrOp::Eq:
      return "=";
    case StrOp::ContainsWord:
      return "~=";
    case StrOp::Starts:
      return "^=";
    case StrOp::Ends:
      return "$=";
    case StrOp::Contains:
      return "*=";
  }
  return "=";
}

std::string_view to_text(IntOp op) {
  switch (op) {
    case IntOp::Eq:
      return "==";
    case IntOp::Ne:
      return "!=";
    case IntOp::Le:
      return "<=";
    case IntOp::Ge:
      return ">=";
    case IntOp::Lt:
      return "<";
    case IntOp::Gt:
      return ">";
  }
  return "==";
}

}  // namespace corvane::selector
