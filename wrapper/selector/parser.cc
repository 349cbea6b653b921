/*
 * Turns selector text into a Selector tree, or into an error text, by recursive descent with
 * backtracking. parse_selector tokenizes, applies the nesting and length limits and passes the
 * tokens to a Parser, whose methods share one cursor and one error slot. A branch that fails is
 * undone by putting the cursor back, but what it recorded stays in the slot unless a semantic
 * check drops it, so the final message can describe the deepest attempt. A check brackets its
 * piece of the grammar: set_aside first, then exactly one of keep_inner or reject on the way out.
 */
#include "wrapper/selector/parser.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "wrapper/selector/parse_error.h"
#include "wrapper/selector/stack_headroom.h"

namespace corvane::selector {
namespace {

// The pseudo-class names, matched only right after `:`.
enum class Keyword : std::uint8_t {
  Scope,
  Has,
  Not,
  RequireState,
  ExcludeState,
  NthChild,
  NthLastChild,
};
// Indexed by the value of Keyword, so both lists must keep the same order. An eighth name also
// needs a larger kMaxKeywords, which moves the item codes that follow the keywords.
constexpr std::array<std::string_view, kMaxKeywords> kKeywordTexts = {
    "scope", "has", "not", "require-state", "exclude-state", "nth-child", "nth-last-child"};

// Exact, case-sensitive match; checked_name() turns nullopt into the check's message.
std::optional<IntAttr> int_attr_named(std::string_view name) {
  if (name == "x") return IntAttr::X;
  if (name == "y") return IntAttr::Y;
  if (name == "width") return IntAttr::Width;
  if (name == "height") return IntAttr::Height;
  if (name == "children_count") return IntAttr::ChildrenCount;
  if (name == "depth") return IntAttr::Depth;
  return std::nullopt;
}

std::optional<StrAttr> str_attr_named(std::string_view name) {
  if (name == "name") return StrAttr::Name;
  if (name == "description") return StrAttr::Description;
  if (name == "states") return StrAttr::States;
  if (name == "states_en_us") return StrAttr::StatesEnUs;
  if (name == "text") return StrAttr::Text;
  if (name == "actions") return StrAttr::Actions;
  return std::nullopt;
}

std::optional<BoolAttr> bool_attr_named(std::string_view name) {
  if (name == "accessible_action") return BoolAttr::AccessibleAction;
  if (name == "accessible_text") return BoolAttr::AccessibleText;
  if (name == "accessible_selection") return BoolAttr::AccessibleSelection;
  return std::nullopt;
}

// The body of a String token: quotes removed; \n and \t become line feed and
// tab, a backslash before any other character yields that character.
std::string unescape(std::string_view slice) {
  std::string text;
  // Cuts the first and last byte without looking at them, so the slice must still carry both
  // quotes.
  const std::string_view body = slice.substr(1, slice.size() - 2);
  text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash that ends the body has nothing to escape and is kept. Consuming the escaped
    // character here stops it from starting an escape itself: two backslashes and an n give one
    // backslash and an n, not a line feed.
    if (c == '\\' && i + 1 < body.size()) {
      c = body[++i];
      if (c == 'n')
        c = '\n';
      else if (c == 't')
        c = '\t';
    }
    text += c;
  }
  return text;
}

class Parser {
 public:
  // The parser and its slot both keep references to the token vector, so it must outlive the
  // parser.
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens), errors_(tokens, kKeywordTexts) {}

  std::expected<Selector, ParseError> parse_top() {
    ErrorSlot::Candidate outer = errors_.set_aside();
    Selector selector;
    if (!selector_list(selector)) {
      // Puts the inner records back into the slot before error() reads it.
      errors_.keep_inner(outer);
      return std::unexpected(errors_.error(pos_));
    }
    // complex() accepts a leading combinator wherever it is called, so refusing one is left to the
    // callers: here for the top level, and after `:not` for its arguments.
    const bool relative = std::any_of(selector.alternatives.begin(), selector.alternatives.end(),
                                      [](const ComplexSelector& alternative) { return is_relative(alternative); });
    if (relative) {
      errors_.reject(outer, 0, 0, pos_, CheckMessage::RelativeAtTopLevel);
      return std::unexpected(errors_.error(pos_));
    }
    errors_.keep_inner(outer);
    // selector_list() succeeds as soon as one alternative is read and stops before whatever it
    // can't continue with, so leftover tokens show up only here. For `button[` the cursor is back
    // at 1 and the end of input is recorded there, but the attempt inside the bracket recorded its
    // items at 2, and the later position wins.
    if (pos_ != tokens_.size()) {
      errors_.record(pos_, kEndOfInputItem);
      return std::unexpected(errors_.error(pos_));
    }
    return selector;
  }

 private:
  // ---- primitive matches ----

  bool next_is(TokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

  // One specific token.
  bool token(TokenKind kind) {
    if (next_is(kind)) {
      ++pos_;
      return true;
    }
    // Recorded for optional probes too, so the order in which callers try tokens is the order in
    // which they are listed as expected.
    errors_.record(pos_, token_item(kind));
    return false;
  }

  // Any token of a class (whitespace, identifier, integer, string).
  const Token* token_of_class(TokenKind kind) {
    if (next_is(kind)) return &tokens_[pos_++];
    errors_.record(pos_, kSomethingElseItem);
    return nullptr;
  }

  bool keyword(Keyword word) {
    // Compares the whole text of an Ident token, so a longer word that starts with a keyword
    // doesn't match.
    if (next_is(TokenKind::Ident) && tokens_[pos_].text == kKeywordTexts[static_cast<std::size_t>(word)]) {
      ++pos_;
      return true;
    }
    errors_.record(pos_, keyword_item(static_cast<std::size_t>(word)));
    return false;
  }

  void skip_whitespace() {
    // The match that ends the loop fails and records "something else" at the stopping point, even
    // when no whitespace was skipped.
    while (token_of_class(TokenKind::Whitespace) != nullptr) {
    }
  }

  // ---- grammar ----

  // complex ( ws* Comma ws* complex )*, on a fresh stack when this one runs low.
  bool selector_list(Selector& out) {
    // Nested selectors re-enter the grammar through this method, so the stack is checked once per
    // nesting level.
    return with_stack_headroom([&] { return selector_list_here(out); });
  }

  bool selector_list_here(Selector& out) {
    ComplexSelector first;
    if (!complex(first)) return false;
    out.alternatives.push_back(std::move(first));
    while (true) {
      const std::size_t before = pos_;
      skip_whitespace();
      ComplexSelector next;
      if (token(TokenKind::Comma)) {
        // Without this skip, complex() would take the space after the comma as a leading
        // Descendant combinator.
        skip_whitespace();
        if (complex(next)) {
          out.alternatives.push_back(std::move(next));
          continue;
        }
      }
      // Gives back the whitespace and any comma that no selector followed. `a,` thus succeeds with
      // one alternative and leaves the comma to the caller, while the failure after the comma
      // stays in the slot at a later position.
      pos_ = before;
      return true;
    }
  }

  bool complex(ComplexSelector& out) {
    const std::size_t start = pos_;
    Combinator head;
    if (combinator(head)) out.head = head;
    CompoundSelector current;
    if (!compound(current)) {
      pos_ = start;
      // Clears the head read above, so a failed attempt leaves `out` as an empty selector.
      out.head.reset();
      return false;
    }
    // Collected left to right, stored right to left.
    std::vector<std::pair<CompoundSelector, Combinator>> reading_order;
    // Each pass needs a combinator and a compound together. When whitespace is followed by no
    // compound, as before a closing parenthesis, the rewind below hands it back.
    while (true) {
      const std::size_t before = pos_;
      Combinator joint;
      CompoundSelector next;
      if (combinator(joint) && compound(next)) {
        // A combinator is stored with the compound on its left. `a > b c` collects (a, Child), (b,
        // Descendant) and leaves c as current; the body then becomes (b, Descendant), (a, Child),
        // with c as last.
        reading_order.emplace_back(std::move(current), joint);
        current = std::move(next);
        continue;
      }
      pos_ = before;
      break;
    }
    out.body.reserve(reading_order.size());
    for (auto entry = reading_order.rbegin(); entry != reading_order.rend(); ++entry) {
      out.body.push_back(std::move(*entry));
    }
    out.last = std::move(current);
    return true;
  }

  // ws* ( Gt | Plus | Tilde ) ws* | ws+
  bool combinator(Combinator& out) {
    const std::size_t start = pos_;
    skip_whitespace();
    // The symbols are tried before bare whitespace; otherwise the space in `a > b` would already
    // count as Descendant.
    if (token(TokenKind::Gt)) {
      out = Combinator::Child;
    } else if (token(TokenKind::Plus)) {
      out = Combinator::NextSibling;
    } else if (token(TokenKind::Tilde)) {
      out = Combinator::SubsequentSibling;
    } else {
      // The whitespace skipped above must be given back, because the descendant form needs at
      // least one such token of its own.
      pos_ = start;
      if (token_of_class(TokenKind::Whitespace) == nullptr) return false;
      skip_whitespace();
      out = Combinator::Descendant;
      return true;
    }
    skip_whitespace();
    return true;
  }

  // role? item*, then the compound check.
  bool compound(CompoundSelector& out) {
    const std::size_t start = pos_;
    const ErrorSlot::Candidate outer = errors_.set_aside();
    // `*` leaves out.role unset, so this flag is what tells it from a compound with nothing
    // written.
    bool role_written = false;
    if (token(TokenKind::Star)) {
      role_written = true;
    } else if (const Token* role = token_of_class(TokenKind::Ident)) {
      role_written = true;
      out.role = role->text;
    }
    while (true) {
      const std::size_t before = pos_;
      if (!item(out)) {
        pos_ = before;
        break;
      }
    }
    if (!role_written && out.attrs.empty() && out.pseudo_classes.empty()) {
      // Nothing was consumed at this point, so the span is empty. Dropping the inner records also
      // drops the details of a failed first item: for `[` alone, what was expected after the
      // bracket gives way to this message at the bracket.
      errors_.reject(outer, start, start, pos_, CheckMessage::EmptyCompound);
      pos_ = start;
      return false;
    }
    errors_.keep_inner(outer);
    return true;
  }

  // LBracket ws* attribute ws* RBracket | Colon pseudo-class
  bool item(CompoundSelector& out) {
    const std::size_t start = pos_;
    if (token(TokenKind::LBracket)) {
      skip_whitespace();
      std::optional<AttrTest> test = attribute();
      if (test) {
        skip_whitespace();
        if (token(TokenKind::RBracket)) {
          out.attrs.push_back(std::move(*test));
          return true;
        }
      }
      // The colon is then tried at the bracket itself; it can't match there, but is recorded as
      // expected.
      pos_ = start;
    }
    if (token(TokenKind::Colon)) {
      std::optional<PseudoClass> pseudo_class = pseudo_class_after_colon();
      if (pseudo_class) {
        out.pseudo_classes.push_back(std::move(*pseudo_class));
        return true;
      }
    }
    pos_ = start;
    return false;
  }

  std::optional<AttrTest> attribute() {
    // The three forms start at the same token, so a failed one must restore the cursor. Their name
    // tables share no name, so at most one name check accepts.
    if (auto test = int_test()) return AttrTest{std::move(*test)};
    if (auto test = str_test()) return AttrTest{std::move(*test)};
    if (auto test = bool_test()) return AttrTest{std::move(*test)};
    return std::nullopt;
  }

  // Ident, then the name check that `accepts` applies; `message` on refusal.
  template <class Attr>
  std::optional<Attr> checked_name(std::optional<Attr> (*named)(std::string_view), CheckMessage message) {
    const std::size_t start = pos_;
    const ErrorSlot::Candidate outer = errors_.set_aside();
    const Token* name = token_of_class(TokenKind::Ident);
    if (name == nullptr) {
      errors_.keep_inner(outer);
      return std::nullopt;
    }
    std::optional<Attr> attr = named(name->text);
    if (!attr) {
      // Placed at the name, so a form that gets further outranks it. In `*[name=5]` the integer
      // form refuses token 2, but the string form passes the name and fails at token 4, and that
      // later failure is the one kept.
      errors_.reject(outer, start, start, start + 1, message);
      pos_ = start;
      return std::nullopt;
    }
    errors_.keep_inner(outer);
    return attr;
  }

  // Ident (int name check) ws* int-op ws* Int
  std::optional<IntTest> int_test() {
    const std::size_t start = pos_;
    std::optional<IntAttr> name = checked_name(&int_attr_named, CheckMessage::UnknownIntegerAttribute);
    if (!name) return std::nullopt;
    skip_whitespace();
    std::optional<IntOp> op;
    if (token(TokenKind::EqEq))
      op = IntOp::Eq;
    else if (token(TokenKind::Ne))
      op = IntOp::Ne;
    else if (token(TokenKind::Le))
      op = IntOp::Le;
    else if (token(TokenKind::Ge))
      op = IntOp::Ge;
    else if (token(TokenKind::Lt))
      op = IntOp::Lt;
    else if (token(TokenKind::Gt))
      op = IntOp::Gt;
    if (op) {
      skip_whitespace();
      // The operator and value are consumed only as a pair with the name; otherwise the cursor
      // returns to the name for the next form.
      if (const Token* value = token_of_class(TokenKind::Int)) return IntTest{*name, *op, value->value};
    }
    pos_ = start;
    return std::nullopt;
  }

  // Ident (string name check) ws* str-op ws* String ws* Ident? (flags check),
  // all of it under the regex check.
  std::optional<StrTest> str_test() {
    const std::size_t start = pos_;
    const ErrorSlot::Candidate outer = errors_.set_aside();
    // For exits before the regex check can judge: the inner records are kept, since the piece
    // itself failed.
    auto fail = [&]() -> std::optional<StrTest> {
      errors_.keep_inner(outer);
      pos_ = start;
      return std::nullopt;
    };
    std::optional<StrAttr> name = checked_name(&str_attr_named, CheckMessage::UnknownStringAttribute);
    if (!name) return fail();
    skip_whitespace();
    std::optional<StrOp> op;
    if (token(TokenKind::Eq))
      op = StrOp::Eq;
    else if (token(TokenKind::TildeEq))
      op = StrOp::ContainsWord;
    else if (token(TokenKind::CaretEq))
      op = StrOp::Starts;
    else if (token(TokenKind::DollarEq))
      op = StrOp::Ends;
    else if (token(TokenKind::StarEq))
      op = StrOp::Contains;
    if (!op) return fail();
    skip_whitespace();
    const Token* value = token_of_class(TokenKind::String);
    if (value == nullptr) return fail();
    skip_whitespace();

    bool case_insensitive = false;
    bool regex = false;
    {
      const std::size_t flags_start = pos_;
      const ErrorSlot::Candidate before_flags = errors_.set_aside();
      if (const Token* flags = token_of_class(TokenKind::Ident)) {
        bool valid = true;
        // Letters may come in any order and may repeat.
        for (char c : flags->text) {
          if (c == 'i')
            case_insensitive = true;
          else if (c == 'r')
            regex = true;
          else
            valid = false;
        }
        if (!valid) {
          // The optional flags then read as absent.
          case_insensitive = regex = false;
          errors_.reject(before_flags, flags_start, flags_start, flags_start + 1, CheckMessage::InvalidFlag);
          // The test itself still succeeds; item() then meets the refused word where it wants the
          // closing bracket and fails there.
          pos_ = flags_start;
        } else {
          errors_.keep_inner(before_flags);
        }
      } else {
        errors_.keep_inner(before_flags);
      }
    }

    // The pattern is compiled from the unescaped text, so a backslash meant for RE2 must be
    // doubled in the selector: `\\d` arrives as `\d`, but `\d` as a plain d. The i flag is not
    // passed to RE2; it travels in AttrFlags.
    StrTest test{*name, *op, Plain{unescape(value->text)}, AttrFlags{case_insensitive}};
    if (regex) {
      RE2::Options options;
      options.set_log_errors(false);
      // RE2 reports a bad pattern through ok() instead of throwing. It can't be copied, so the
      // test holds it by shared pointer.
      auto compiled = std::make_shared<const re2::RE2>(std::get<Plain>(test.value).text, options);
      if (!compiled->ok()) {
        // Ranks at the name but spans the whole test up to the cursor, so the span has to be taken
        // before the rewind.
        errors_.reject(outer, start, start, pos_, CheckMessage::InvalidRegexPattern);
        pos_ = start;
        return std::nullopt;
      }
      test.value = Regex{std::move(compiled)};
    }
    errors_.keep_inner(outer);
    return test;
  }

  // Ident (boolean name check)
  std::optional<BoolTest> bool_test() {
    // No rewind is needed: checked_name() restores the cursor on refusal, and nothing after it can
    // fail.
    std::optional<BoolAttr> name = checked_name(&bool_attr_named, CheckMessage::UnknownBooleanAttribute);
    if (!name) return std::nullopt;
    return BoolTest{*name};
  }

  // LParen ws* selector-list ws* RParen
  std::unique_ptr<Selector> selector_arguments() {
    // A null result leaves the cursor where the match failed; pseudo_class_after_colon() rewinds
    // it. The same holds for token_argument().
    if (!token(TokenKind::LParen)) return nullptr;
    // Keeps a space after the parenthesis from becoming a leading combinator, which would make
    // `:not( a)` look relative.
    skip_whitespace();
    auto nested = std::make_unique<Selector>();
    if (!selector_list(*nested)) return nullptr;
    skip_whitespace();
    if (!token(TokenKind::RParen)) return nullptr;
    return nested;
  }

  // LParen ws* <class token> ws* RParen
  const Token* token_argument(TokenKind kind) {
    if (!token(TokenKind::LParen)) return nullptr;
    skip_whitespace();
    const Token* argument = token_of_class(kind);
    if (argument == nullptr) return nullptr;
    skip_whitespace();
    if (!token(TokenKind::RParen)) return nullptr;
    return argument;
  }

  std::optional<PseudoClass> pseudo_class_after_colon() {
    const std::size_t start = pos_;
    if (keyword(Keyword::Scope)) return PseudoClass{Scope{}};

    if (keyword(Keyword::Has)) {
      if (std::unique_ptr<Selector> nested = selector_arguments()) {
        // Gives the alternatives of Has a uniform shape: in `:has(a, > b)` the first gets a
        // Descendant head and the second keeps Child.
        for (ComplexSelector& alternative : nested->alternatives) {
          if (!is_relative(alternative)) alternative.head = Combinator::Descendant;
        }
        return PseudoClass{Has{std::move(nested)}};
      }
    }
    pos_ = start;

    {
      const ErrorSlot::Candidate outer = errors_.set_aside();
      if (keyword(Keyword::Not)) {
        if (std::unique_ptr<Selector> nested = selector_arguments()) {
          const bool relative =
              std::any_of(nested->alternatives.begin(), nested->alternatives.end(),
                          [](const ComplexSelector& alternative) { return is_relative(alternative); });
          if (!relative) {
            errors_.keep_inner(outer);
            return PseudoClass{Not{std::move(nested)}};
          }
          // Ranks at the keyword, not at the offending alternative, and spans to the closing
          // parenthesis. Control falls through to the remaining keywords, which can't match the
          // same token.
          errors_.reject(outer, start, start, pos_, CheckMessage::RelativeInsideNot);
        } else {
          errors_.keep_inner(outer);
        }
      } else {
        errors_.keep_inner(outer);
      }
    }
    pos_ = start;

    if (keyword(Keyword::RequireState)) {
      if (const Token* state = token_argument(TokenKind::Ident)) return PseudoClass{RequireState{state->text}};
    }
    pos_ = start;
    if (keyword(Keyword::ExcludeState)) {
      if (const Token* state = token_argument(TokenKind::Ident)) return PseudoClass{ExcludeState{state->text}};
    }
    pos_ = start;
    if (keyword(Keyword::NthChild)) {
      if (const Token* n = token_argument(TokenKind::Int)) return PseudoClass{NthChild{n->value}};
    }
    pos_ = start;
    if (keyword(Keyword::NthLastChild)) {
      if (const Token* n = token_argument(TokenKind::Int)) return PseudoClass{NthLastChild{n->value}};
    }
    pos_ = start;
    return std::nullopt;
  }

  const std::vector<Token>& tokens_;
  // Index of the next unread token; equal to tokens_.size() at the end of the input.
  std::size_t pos_ = 0;
  ErrorSlot errors_;
};

}  // namespace

// Applies neither the nesting nor the length limit; parse_selector() does that before calling it.
std::expected<Selector, ParseError> parse_tokens(const std::vector<Token>& tokens) {
  return Parser(tokens).parse_top();
}

std::expected<Selector, SelectorError> parse_selector(std::string_view text) {
  bool too_many = false;
  auto tokens = tokenize(text, kMaxSelectorTokens, &too_many);
  if (!tokens) return std::unexpected(SelectorError{"Lexing error: " + display(tokens.error())});
  // The limit that the text passes first is the one named.
  std::size_t open = 0;
  for (const Token& token : *tokens) {
    // Counts parentheses open at the same time, so `()()` reaches depth 1. Exactly
    // kMaxSelectorNesting levels pass; one more is refused before any recursion starts.
    if (token.kind == TokenKind::LParen && ++open > kMaxSelectorNesting) {
      return std::unexpected(SelectorError{kNestingTooDeep});
    }
    // A stray closing parenthesis leaves the depth at zero and is left for the parser to report.
    if (token.kind == TokenKind::RParen && open > 0) --open;
  }
  // Tested after the loop, so a nesting breach within the tokens already produced is named first.
  if (too_many) return std::unexpected(SelectorError{kSelectorTooLong});
  auto selector = parse_tokens(*tokens);
  if (!selector) return std::unexpected(SelectorError{"Parse error: " + display(selector.error())});
  return std::move(*selector);
}

}  // namespace corvane::selector
