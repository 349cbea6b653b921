// Lexer of the selector language: cuts a selector text into tokens.
//
// Whitespace is kept as a token because between two compounds it is the
// descendant combinator; the parser decides where it matters. Tokens carry no
// source position: the parser counts positions in tokens.
//
// Letters are ASCII A-Z and a-z, digits 0-9; nothing else counts as either.
// String tokens keep their exact source slice (quotes and backslashes as
// written); unescaping is the parser's business.
//
// Every function here is pure and thread-safe.
#ifndef CORVANE_WRAPPER_SELECTOR_LEXER_H_
#define CORVANE_WRAPPER_SELECTOR_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::selector {

// The 24 kinds, in their fixed order.
enum class TokenKind : std::uint8_t {
  Comma,
  Plus,
  Tilde,
  Colon,
  Star,
  LBracket,
  RBracket,
  LParen,
  RParen,
  Eq,
  TildeEq,
  CaretEq,
  DollarEq,
  StarEq,
  EqEq,
  Ne,
  Le,
  Ge,
  Lt,
  Gt,
  Int,
  String,
  Whitespace,
  Ident,
};

struct Token {
  TokenKind kind = TokenKind::Comma;
  std::int32_t value = 0;  // the payload of Int
  std::string text;        // the payload of String and Ident: the source slice

  friend bool operator==(const Token&, const Token&) = default;
};

// The integer of an Int token does not fit in a signed 32-bit integer.
struct InvalidInteger {
  enum class Overflow { TooLarge, TooSmall };
  Overflow overflow;
};
// No token rule applies at the current position (a character that starts no
// token, an unclosed string, a lone '!', '^' or '$').
struct NoTokenRule {};

using LexError = std::variant<InvalidInteger, NoTokenRule>;

// The whole text's tokens, or the first failure (no partial result).
std::expected<std::vector<Token>, LexError> tokenize(std::string_view text);
// The same, but a text of more than `max_tokens` tokens stops the lexer at
// that point: `*too_many` is then set and the first `max_tokens` tokens are
// returned.
std::expected<std::vector<Token>, LexError> tokenize(std::string_view text, std::size_t max_tokens, bool* too_many);

// Where the tokens of a text start, as tokenize cuts it: byte offsets, one
// per token. `stop` is the end of the text when the whole text was cut
// (`complete`), otherwise the offset of the token that no rule accepts (or
// whose integer does not fit); `starts` then holds the tokens before it.
struct TokenOffsets {
  std::vector<std::size_t> starts;
  std::size_t stop = 0;
  bool complete = false;
};
TokenOffsets token_offsets(std::string_view text);

// The kind name alone, or kind + "(" + payload + ")" for Int, String and Ident
// (String and Ident payloads in the quoted form): `Int(-3)`, `Ident("a")`.
std::string dump(const Token& token);
std::string_view kind_name(TokenKind kind);

// "Invalid integer: number too large to fit in target type", ... or, for
// NoTokenRule, "Default error" (the text clients have always seen).
std::string display(const LexError& error);

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_LEXER_H_
