// Selector syntax tree: the value that the parser builds from a selector text
// and that matching, the canonical text form and the structural dump read.
//
// Ownership: every node owns everything below it by value; the nested
// selector of `Has` and `Not` is owned exclusively through a heap box. There
// is no sharing and no back-reference, except that a compiled regular
// expression is held by a shared pointer to a const RE2 (RE2 allows concurrent
// searches on one compiled object).
//
// Thread safety: a tree is immutable once the parser has returned it; any
// number of threads may read one tree at once. Only the parser builds trees.
//
// Invariants (as built by the parser):
//   - `Selector::alternatives` is never empty;
//   - `ComplexSelector::body` is stored right to left: entry 0 is the compound
//     immediately left of `last`, the final entry is the leftmost compound;
//   - every alternative of a `Has` selector is relative (see is_relative);
//     no alternative of a `Not` selector, nor of a top-level selector, is;
//   - `IntTest::value` is always present.
//
// Destroying a very deep tree (10 000 nested `:has(` levels) does not recurse:
// `Selector`'s destructor takes nested selectors apart with a work list.
#ifndef CORVANE_WRAPPER_SELECTOR_AST_H_
#define CORVANE_WRAPPER_SELECTOR_AST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace corvane::selector {

enum class Combinator { Child, Descendant, NextSibling, SubsequentSibling };
enum class StrAttr { Name, Description, States, StatesEnUs, Text, Actions };
enum class IntAttr { X, Y, Width, Height, ChildrenCount, Depth };
enum class BoolAttr { AccessibleAction, AccessibleText, AccessibleSelection };
enum class StrOp { Eq, ContainsWord, Starts, Ends, Contains };
enum class IntOp { Eq, Ne, Le, Ge, Lt, Gt };

// The unescaped text of a string test, exactly as written.
struct Plain {
  std::string text;
};

// A regular expression compiled with RE2's default options; its pattern is the
// unescaped text of the test.
struct Regex {
  std::shared_ptr<const re2::RE2> regex;
  const std::string& pattern() const;
};

using StrValue = std::variant<Plain, Regex>;

struct AttrFlags {
  bool case_insensitive = false;
};

struct StrTest {  // variant `Str`
  StrAttr name;
  StrOp op;
  StrValue value;
  AttrFlags flags;
};

struct IntTest {  // variant `Int`
  IntAttr name;
  IntOp op;
  std::optional<std::int32_t> value;
};

struct BoolTest {  // variant `Bool`
  BoolAttr name;
};

using AttrTest = std::variant<StrTest, IntTest, BoolTest>;

struct Selector;

struct Scope {};
struct Has {
  std::unique_ptr<Selector> selector;
};
struct Not {
  std::unique_ptr<Selector> selector;
};
struct RequireState {
  std::string state;
};
struct ExcludeState {
  std::string state;
};
struct NthChild {
  std::int32_t n;
};
struct NthLastChild {
  std::int32_t n;
};

using PseudoClass = std::variant<Scope, Has, Not, RequireState, ExcludeState, NthChild, NthLastChild>;

struct CompoundSelector {
  std::optional<std::string> role;
  std::vector<AttrTest> attrs;
  std::vector<PseudoClass> pseudo_classes;
};

struct ComplexSelector {
  std::optional<Combinator> head;
  std::vector<std::pair<CompoundSelector, Combinator>> body;
  CompoundSelector last;
};

struct Selector {
  std::vector<ComplexSelector> alternatives;

  Selector() = default;
  explicit Selector(std::vector<ComplexSelector> alternatives) : alternatives(std::move(alternatives)) {}
  Selector(Selector&&) noexcept = default;
  Selector& operator=(Selector&& other) noexcept;
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;
  // Iterative: nested selectors are detached onto a work list first, so the
  // depth of `:has(`/`:not(` nesting never becomes depth of recursion.
  ~Selector();
};

// True when `head` is present or any compound of the alternative (body and
// last) holds `Scope`; selectors nested in `Has`/`Not` are not looked at.
bool is_relative(const ComplexSelector& selector);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_AST_H_
