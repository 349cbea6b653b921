// Parser of the selector language: turns a selector text into the syntax tree
// of ast.h, or into the one error that explains why it cannot.
//
// The text is tokenized whole first (lexer.h), then parsed by a backtracking
// recursive descent: alternatives are tried in order and the first that
// succeeds is taken. Failures along the way compete for a single error slot
// (the latest position wins; see ParseError); semantic checks on attribute
// names, flags, regular expressions, empty compounds and relative selectors
// replace what was recorded inside them with their own message. Positions and
// spans count tokens, not characters.
//
// Regular expressions are compiled here, once, with RE2's default options
// (only error logging is switched off, so standard error stays quiet).
//
// Nesting is limited: a text with more than kMaxSelectorNesting parentheses
// open at once (`:has()` and `:not()` inside each other, mostly) is refused
// after tokenizing, before any parsing, with kNestingTooDeep. Below the limit
// every selector list (top level, `:has()`, `:not()`) is parsed through
// with_stack_headroom.
//
// parse_selector is a pure function of its text and thread-safe; it shares no
// state between calls. A failure leaves nothing behind.
#ifndef CORVANE_WRAPPER_SELECTOR_PARSER_H_
#define CORVANE_WRAPPER_SELECTOR_PARSER_H_

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/lexer.h"

namespace corvane::selector {

// The fixed messages of the semantic checks.
enum class CheckMessage {
  UnknownIntegerAttribute,
  UnknownStringAttribute,
  UnknownBooleanAttribute,
  InvalidFlag,
  InvalidRegexPattern,
  EmptyCompound,
  RelativeInsideNot,
  RelativeAtTopLevel,
};
std::string_view message_text(CheckMessage message);

// One thing the parser would have accepted at the failure position: a
// specific token (keywords are Ident tokens with their text), "something
// else" (a token class: whitespace, identifier, integer, string), or the end
// of the input.
struct ExpectedItem {
  enum class Kind { Token, SomethingElse, EndOfInput };
  Kind kind = Kind::SomethingElse;
  Token token;  // for Kind::Token

  friend bool operator==(const ExpectedItem&, const ExpectedItem&) = default;
};

struct ExpectedFound {
  std::optional<Token> found;  // absent at the end of the input
  std::vector<ExpectedItem> expected;
};

// A span of tokens `start..end` plus the reason.
struct ParseError {
  std::size_t start = 0;
  std::size_t end = 0;
  std::variant<CheckMessage, ExpectedFound> reason;
};

// "<message> at a..b" or "found '<token>' at a..b expected <items>".
std::string display(const ParseError& error);

// The failure of parse_selector as the full status text: "Lexing error: " or
// "Parse error: " followed by the error's display. The status code is always
// INVALID_ARGUMENT.
struct SelectorError {
  std::string message;
};

inline constexpr std::size_t kMaxSelectorNesting = 20000;
inline constexpr const char* kNestingTooDeep =
    "Selector nested too deeply: more than 20000 parentheses open at once (:has() and :not() inside each other)";

std::expected<Selector, SelectorError> parse_selector(std::string_view text);

// The parse step alone, over tokens already produced by tokenize.
std::expected<Selector, ParseError> parse_tokens(const std::vector<Token>& tokens);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_PARSER_H_
