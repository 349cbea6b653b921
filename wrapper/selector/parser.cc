#include "wrapper/selector/parser.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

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
constexpr std::array<std::string_view, 7> kKeywordTexts = {
    "scope", "has", "not", "require-state", "exclude-state", "nth-child", "nth-last-child"};

// Expected items packed into one byte so that recording a failure (which the
// backtracking does constantly) never allocates: token kinds keep their
// numbers, keywords follow the 24 kinds, then the two other items.
using ItemCode = std::uint8_t;
constexpr ItemCode kFirstKeywordCode = 24;
constexpr ItemCode kSomethingElseCode = kFirstKeywordCode + 7;
constexpr ItemCode kEndOfInputCode = kSomethingElseCode + 1;
constexpr std::size_t kItemCodeCount = kEndOfInputCode + 1;

ItemCode code_of(TokenKind kind) { return static_cast<ItemCode>(kind); }
ItemCode code_of(Keyword keyword) {
  return static_cast<ItemCode>(kFirstKeywordCode + static_cast<ItemCode>(keyword));
}

// The single error slot's content, compact and copyable.
struct Candidate {
  bool present = false;
  bool is_message = false;
  std::size_t at = 0;
  std::size_t start = 0;  // span
  std::size_t end = 0;
  CheckMessage message = CheckMessage::EmptyCompound;
  std::uint8_t count = 0;  // expected items
  std::array<ItemCode, kItemCodeCount> items{};

  bool holds(ItemCode item) const {
    return std::find(items.begin(), items.begin() + count, item) != items.begin() + count;
  }
};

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
  const std::string_view body = slice.substr(1, slice.size() - 2);
  text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      c = body[++i];
      if (c == 'n') c = '\n';
      else if (c == 't') c = '\t';
    }
    text += c;
  }
  return text;
}

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  std::expected<Selector, ParseError> parse_top() {
    Candidate outer = set_aside();
    Selector selector;
    if (!selector_list(selector)) {
      keep_inner(outer);
      return std::unexpected(error_from_slot());
    }
    const bool relative = std::any_of(selector.alternatives.begin(), selector.alternatives.end(),
                                      [](const ComplexSelector& alternative) { return is_relative(alternative); });
    if (relative) {
      reject(outer, 0, 0, pos_, CheckMessage::RelativeAtTopLevel);
      return std::unexpected(error_from_slot());
    }
    keep_inner(outer);
    if (pos_ != tokens_.size()) {
      record(pos_, kEndOfInputCode);
      return std::unexpected(error_from_slot());
    }
    return selector;
  }

 private:
  // ---- the error slot ----

  Candidate set_aside() {
    Candidate saved = slot_;
    slot_.present = false;
    return saved;
  }

  // The check accepted (or its piece failed): the set-aside candidate comes
  // back and what was recorded inside is merged into it.
  void keep_inner(const Candidate& saved) {
    Candidate inner = slot_;
    slot_ = saved;
    merge(inner);
  }

  // The check rejected: what was recorded inside is dropped and the check's
  // message takes part in the competition at `at`.
  void reject(const Candidate& saved, std::size_t at, std::size_t start, std::size_t end,
              CheckMessage message) {
    slot_ = saved;
    Candidate error;
    error.present = true;
    error.is_message = true;
    error.at = at;
    error.start = start;
    error.end = end;
    error.message = message;
    // A failed regex is the real story of a test whose name was already
    // refused by the integer branch at the same position.
    if (message == CheckMessage::InvalidRegexPattern && slot_.present && slot_.at == at) {
      slot_ = error;
      return;
    }
    merge(error);
  }

  void merge(const Candidate& incoming) {
    if (!incoming.present) return;
    if (!slot_.present || incoming.at > slot_.at) {
      slot_ = incoming;
      return;
    }
    if (incoming.at < slot_.at || slot_.is_message) return;
    if (incoming.is_message) {
      slot_ = incoming;
      return;
    }
    // Two expected-found errors at one position: the longer list (the slot's
    // on a tie) followed by the other's items it lacks, in their order.
    const Candidate* first = &slot_;
    const Candidate* second = &incoming;
    if (incoming.count > slot_.count) std::swap(first, second);
    Candidate combined = *first;
    for (std::uint8_t i = 0; i < second->count; ++i) {
      if (!combined.holds(second->items[i])) combined.items[combined.count++] = second->items[i];
    }
    slot_ = combined;
  }

  // A failed match at `at` of the item `item`.
  void record(std::size_t at, ItemCode item) {
    if (slot_.present && slot_.at > at) return;
    if (slot_.present && slot_.at == at) {
      if (slot_.is_message || slot_.holds(item)) return;
      slot_.items[slot_.count++] = item;
      return;
    }
    slot_.present = true;
    slot_.is_message = false;
    slot_.at = at;
    slot_.start = at;
    slot_.end = at < tokens_.size() ? at + 1 : at;
    slot_.count = 1;
    slot_.items[0] = item;
  }

  ParseError error_from_slot() const {
    ParseError error;
    if (!slot_.present) {
      // Every failure records a candidate; this only guards the invariant.
      error.start = error.end = pos_;
      error.reason = ExpectedFound{};
      return error;
    }
    error.start = slot_.start;
    error.end = slot_.end;
    if (slot_.is_message) {
      error.reason = slot_.message;
      return error;
    }
    ExpectedFound expected_found;
    if (slot_.at < tokens_.size()) expected_found.found = tokens_[slot_.at];
    for (std::uint8_t i = 0; i < slot_.count; ++i) {
      const ItemCode item = slot_.items[i];
      ExpectedItem entry;
      if (item == kSomethingElseCode) {
        entry.kind = ExpectedItem::Kind::SomethingElse;
      } else if (item == kEndOfInputCode) {
        entry.kind = ExpectedItem::Kind::EndOfInput;
      } else if (item >= kFirstKeywordCode) {
        entry.kind = ExpectedItem::Kind::Token;
        entry.token = Token{TokenKind::Ident, 0, std::string(kKeywordTexts[item - kFirstKeywordCode])};
      } else {
        entry.kind = ExpectedItem::Kind::Token;
        entry.token = Token{static_cast<TokenKind>(item), 0, {}};
      }
      expected_found.expected.push_back(std::move(entry));
    }
    error.reason = std::move(expected_found);
    return error;
  }

  // ---- primitive matches ----

  bool next_is(TokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

  // One specific token.
  bool token(TokenKind kind) {
    if (next_is(kind)) {
      ++pos_;
      return true;
    }
    record(pos_, code_of(kind));
    return false;
  }

  // Any token of a class (whitespace, identifier, integer, string).
  const Token* token_of_class(TokenKind kind) {
    if (next_is(kind)) return &tokens_[pos_++];
    record(pos_, kSomethingElseCode);
    return nullptr;
  }

  bool keyword(Keyword word) {
    if (next_is(TokenKind::Ident) && tokens_[pos_].text == kKeywordTexts[static_cast<std::size_t>(word)]) {
      ++pos_;
      return true;
    }
    record(pos_, code_of(word));
    return false;
  }

  void skip_whitespace() {
    while (token_of_class(TokenKind::Whitespace) != nullptr) {
    }
  }

  // ---- grammar ----

  // complex ( ws* Comma ws* complex )*, on a fresh stack when this one runs low.
  bool selector_list(Selector& out) {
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
        skip_whitespace();
        if (complex(next)) {
          out.alternatives.push_back(std::move(next));
          continue;
        }
      }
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
      out.head.reset();
      return false;
    }
    // Collected left to right, stored right to left.
    std::vector<std::pair<CompoundSelector, Combinator>> reading_order;
    while (true) {
      const std::size_t before = pos_;
      Combinator joint;
      CompoundSelector next;
      if (combinator(joint) && compound(next)) {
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
    if (token(TokenKind::Gt)) {
      out = Combinator::Child;
    } else if (token(TokenKind::Plus)) {
      out = Combinator::NextSibling;
    } else if (token(TokenKind::Tilde)) {
      out = Combinator::SubsequentSibling;
    } else {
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
    const Candidate outer = set_aside();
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
      reject(outer, start, start, pos_, CheckMessage::EmptyCompound);
      pos_ = start;
      return false;
    }
    keep_inner(outer);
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
    if (auto test = int_test()) return AttrTest{std::move(*test)};
    if (auto test = str_test()) return AttrTest{std::move(*test)};
    if (auto test = bool_test()) return AttrTest{std::move(*test)};
    return std::nullopt;
  }

  // Ident, then the name check that `accepts` applies; `message` on refusal.
  template <class Attr>
  std::optional<Attr> checked_name(std::optional<Attr> (*named)(std::string_view), CheckMessage message) {
    const std::size_t start = pos_;
    const Candidate outer = set_aside();
    const Token* name = token_of_class(TokenKind::Ident);
    if (name == nullptr) {
      keep_inner(outer);
      return std::nullopt;
    }
    std::optional<Attr> attr = named(name->text);
    if (!attr) {
      reject(outer, start, start, start + 1, message);
      pos_ = start;
      return std::nullopt;
    }
    keep_inner(outer);
    return attr;
  }

  // Ident (int name check) ws* int-op ws* Int
  std::optional<IntTest> int_test() {
    const std::size_t start = pos_;
    std::optional<IntAttr> name = checked_name(&int_attr_named, CheckMessage::UnknownIntegerAttribute);
    if (!name) return std::nullopt;
    skip_whitespace();
    std::optional<IntOp> op;
    if (token(TokenKind::EqEq)) op = IntOp::Eq;
    else if (token(TokenKind::Ne)) op = IntOp::Ne;
    else if (token(TokenKind::Le)) op = IntOp::Le;
    else if (token(TokenKind::Ge)) op = IntOp::Ge;
    else if (token(TokenKind::Lt)) op = IntOp::Lt;
    else if (token(TokenKind::Gt)) op = IntOp::Gt;
    if (op) {
      skip_whitespace();
      if (const Token* value = token_of_class(TokenKind::Int)) return IntTest{*name, *op, value->value};
    }
    pos_ = start;
    return std::nullopt;
  }

  // Ident (string name check) ws* str-op ws* String ws* Ident? (flags check),
  // all of it under the regex check.
  std::optional<StrTest> str_test() {
    const std::size_t start = pos_;
    const Candidate outer = set_aside();
    auto fail = [&]() -> std::optional<StrTest> {
      keep_inner(outer);
      pos_ = start;
      return std::nullopt;
    };
    std::optional<StrAttr> name = checked_name(&str_attr_named, CheckMessage::UnknownStringAttribute);
    if (!name) return fail();
    skip_whitespace();
    std::optional<StrOp> op;
    if (token(TokenKind::Eq)) op = StrOp::Eq;
    else if (token(TokenKind::TildeEq)) op = StrOp::ContainsWord;
    else if (token(TokenKind::CaretEq)) op = StrOp::Starts;
    else if (token(TokenKind::DollarEq)) op = StrOp::Ends;
    else if (token(TokenKind::StarEq)) op = StrOp::Contains;
    if (!op) return fail();
    skip_whitespace();
    const Token* value = token_of_class(TokenKind::String);
    if (value == nullptr) return fail();
    skip_whitespace();

    bool case_insensitive = false;
    bool regex = false;
    {
      const std::size_t flags_start = pos_;
      const Candidate before_flags = set_aside();
      if (const Token* flags = token_of_class(TokenKind::Ident)) {
        bool valid = true;
        for (char c : flags->text) {
          if (c == 'i') case_insensitive = true;
          else if (c == 'r') regex = true;
          else valid = false;
        }
        if (!valid) {
          // The optional flags then read as absent.
          case_insensitive = regex = false;
          reject(before_flags, flags_start, flags_start, flags_start + 1, CheckMessage::InvalidFlag);
          pos_ = flags_start;
        } else {
          keep_inner(before_flags);
        }
      } else {
        keep_inner(before_flags);
      }
    }

    StrTest test{*name, *op, Plain{unescape(value->text)}, AttrFlags{case_insensitive}};
    if (regex) {
      RE2::Options options;
      options.set_log_errors(false);
      auto compiled = std::make_shared<const re2::RE2>(std::get<Plain>(test.value).text, options);
      if (!compiled->ok()) {
        reject(outer, start, start, pos_, CheckMessage::InvalidRegexPattern);
        pos_ = start;
        return std::nullopt;
      }
      test.value = Regex{std::move(compiled)};
    }
    keep_inner(outer);
    return test;
  }

  // Ident (boolean name check)
  std::optional<BoolTest> bool_test() {
    std::optional<BoolAttr> name = checked_name(&bool_attr_named, CheckMessage::UnknownBooleanAttribute);
    if (!name) return std::nullopt;
    return BoolTest{*name};
  }

  // LParen ws* selector-list ws* RParen
  std::unique_ptr<Selector> selector_arguments() {
    if (!token(TokenKind::LParen)) return nullptr;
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
        for (ComplexSelector& alternative : nested->alternatives) {
          if (!is_relative(alternative)) alternative.head = Combinator::Descendant;
        }
        return PseudoClass{Has{std::move(nested)}};
      }
    }
    pos_ = start;

    {
      const Candidate outer = set_aside();
      if (keyword(Keyword::Not)) {
        if (std::unique_ptr<Selector> nested = selector_arguments()) {
          const bool relative = std::any_of(nested->alternatives.begin(), nested->alternatives.end(),
                                            [](const ComplexSelector& alternative) { return is_relative(alternative); });
          if (!relative) {
            keep_inner(outer);
            return PseudoClass{Not{std::move(nested)}};
          }
          reject(outer, start, start, pos_, CheckMessage::RelativeInsideNot);
        } else {
          keep_inner(outer);
        }
      } else {
        keep_inner(outer);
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
  std::size_t pos_ = 0;
  Candidate slot_;
};

void append_item(const ExpectedItem& item, std::string& out) {
  switch (item.kind) {
    case ExpectedItem::Kind::Token:
      out += '\'';
      out += dump(item.token);
      out += '\'';
      break;
    case ExpectedItem::Kind::SomethingElse:
      out += "something else";
      break;
    case ExpectedItem::Kind::EndOfInput:
      out += "end of input";
      break;
  }
}

}  // namespace

std::string_view message_text(CheckMessage message) {
  switch (message) {
    case CheckMessage::UnknownIntegerAttribute:
      return "unknown integer attribute, expected 'x', 'y', 'width', 'height', 'children_count', or 'depth'";
    case CheckMessage::UnknownStringAttribute:
      return "unknown string attribute, expected 'name', 'description', 'states', 'states_en_us', 'text', or "
             "'actions'";
    case CheckMessage::UnknownBooleanAttribute:
      return "unknown boolean attribute, expected 'accessible_action', 'accessible_text', or "
             "'accessible_selection'";
    case CheckMessage::InvalidFlag:
      return "invalid flag, expected 'i' or 'r'";
    case CheckMessage::InvalidRegexPattern:
      return "invalid regex pattern";
    case CheckMessage::EmptyCompound:
      return "expected a role or at least one attribute or pseudo-class";
    case CheckMessage::RelativeInsideNot:
      return "relative selectors are not allowed inside :not()";
    case CheckMessage::RelativeAtTopLevel:
      return "relative selectors are not allowed at the top level";
  }
  return "";
}

std::string display(const ParseError& error) {
  const std::string span = std::to_string(error.start) + ".." + std::to_string(error.end);
  if (const auto* message = std::get_if<CheckMessage>(&error.reason)) {
    return std::string(message_text(*message)) + " at " + span;
  }
  const auto& expected_found = std::get<ExpectedFound>(error.reason);
  std::string out = "found ";
  if (expected_found.found) {
    out += '\'';
    out += dump(*expected_found.found);
    out += '\'';
  } else {
    out += "end of input";
  }
  out += " at ";
  out += span;
  out += " expected ";
  const auto& items = expected_found.expected;
  if (items.empty()) {
    out += "something else";
  } else if (items.size() == 1) {
    append_item(items[0], out);
  } else {
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      append_item(items[i], out);
      out += ", ";
    }
    out += "or ";
    append_item(items.back(), out);
  }
  return out;
}

std::expected<Selector, ParseError> parse_tokens(const std::vector<Token>& tokens) {
  return Parser(tokens).parse_top();
}

std::expected<Selector, SelectorError> parse_selector(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(SelectorError{"Lexing error: " + display(tokens.error())});
  std::size_t open = 0;
  for (const Token& token : *tokens) {
    if (token.kind == TokenKind::LParen && ++open > kMaxSelectorNesting) {
      return std::unexpected(SelectorError{kNestingTooDeep});
    }
    if (token.kind == TokenKind::RParen && open > 0) --open;
  }
  auto selector = parse_tokens(*tokens);
  if (!selector) return std::unexpected(SelectorError{"Parse error: " + display(selector.error())});
  return std::move(*selector);
}

}  // namespace corvane::selector
