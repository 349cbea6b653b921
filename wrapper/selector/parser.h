// Parser of the selector language: turns a selector text into the syntax tree
// of ast.h, or into the one error that explains why it cannot.
//
// The text is tokenized whole first (lexer.h), then parsed by a backtracking
// recursive descent: alternatives are tried in order and the first that
// succeeds is taken. Failures along the way compete for a single error slot
// (the latest position wins; see ErrorSlot in parse_error.h); semantic checks
// on attribute names, flags, regular expressions, empty compounds and
// relative selectors replace what was recorded inside them with their own
// message. Positions and
// spans count tokens, not characters.
//
// Regular expressions are compiled here, once, with RE2's default options
// (only error logging is switched off, so standard error stays quiet).
//
// Nesting is limited: a text with more than kMaxSelectorNesting parentheses
// open at once (`:has()` and `:not()` inside each other, mostly) is refused
// after tokenizing, before any parsing, with kNestingTooDeep. Below the limit
// every selector list (top level, `:has()`, `:not()`) is parsed through
// with_stack_headroom. Length is limited too: a text of more than
// kMaxSelectorTokens tokens is refused with kSelectorTooLong while it is
// tokenized, since its tokens and syntax tree take some twenty times the
// size of the text (and a request may carry 4 MiB).
//
// parse_selector is a pure function of its text and thread-safe; it shares no
// state between calls. A failure leaves nothing behind.
#ifndef CORVANE_WRAPPER_SELECTOR_PARSER_H_
#define CORVANE_WRAPPER_SELECTOR_PARSER_H_

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/selector/ast.h"
#include "wrapper/selector/lexer.h"
#include "wrapper/selector/parse_error.h"

namespace corvane::selector {

// The failure of parse_selector as the full status text: "Lexing error: " or
// "Parse error: " followed by the error's display. The status code is always
// INVALID_ARGUMENT.
struct SelectorError {
  std::string message;
};

inline constexpr std::size_t kMaxSelectorNesting = 20000;
inline constexpr const char* kNestingTooDeep =
    "Selector nested too deeply: more than 20000 parentheses open at once (:has() and :not() inside each other)";

// About 25 000 alternatives of the form role[name='...'].
inline constexpr std::size_t kMaxSelectorTokens = 200000;
inline constexpr const char* kSelectorTooLong =
    "Selector too long: more than 200000 tokens (each name, string, number, operator and blank counts one)";

std::expected<Selector, SelectorError> parse_selector(std::string_view text);

// The parse step alone, over tokens already produced by tokenize.
std::expected<Selector, ParseError> parse_tokens(const std::vector<Token>& tokens);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_PARSER_H_
