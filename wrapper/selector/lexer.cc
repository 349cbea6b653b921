/*
 * Cuts a selector text into tokens in one left-to-right pass. The two tokenize forms and
 * token_offsets are thin wrappers over the same loop, so the offsets describe the very tokens that
 * tokenize returns. At each position the first character picks the rule: whitespace run, integer,
 * identifier, string, or operator. The first failure discards the tokens cut so far and yields a
 * LexError, while reaching a token limit returns the tokens collected. The remaining functions
 * turn tokens and errors into text for clients.
 */
#include "wrapper/selector/lexer.h"

#include <array>
#include <cstddef>
#include <limits>

#include "wrapper/util/text.h"

namespace corvane::selector {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Token simple(TokenKind kind) { return Token{kind, 0, {}}; }

}  // namespace

namespace {

// tokenize, also telling where each token starts and, on failure, where the
// failing token starts (`starts` and `stop` may be null).
std::expected<std::vector<Token>, LexError> cut(std::string_view text, std::vector<std::size_t>* starts,
                                                std::size_t* stop,
                                                std::size_t max_tokens = std::numeric_limits<std::size_t>::max(),
                                                bool* too_many = nullptr) {
  std::vector<Token> tokens;
  const std::size_t size = text.size();
  std::size_t pos = 0;
  std::size_t token_start = 0;
  // Looks one character past `pos` and is false at the end of the text, so a final `<` or `=` is
  // read as the one-character operator.
  auto next_is = [&](char c) { return pos + 1 < size && text[pos + 1] == c; };
  // Reports where the failing token begins, not where the scan stood: for `ab 'cd` the stop is 3,
  // the opening quote, although `pos` has reached the end.
  auto fail = [&](LexError error) -> std::expected<std::vector<Token>, LexError> {
    if (stop != nullptr) *stop = token_start;
    return std::unexpected(error);
  };
  while (pos < size) {
    // Tested only while text remains, so a text of exactly `max_tokens` tokens is not flagged. It
    // also comes before the next token is examined, so an error beyond the limit goes unreported.
    // `too_many` must be non-null whenever a real limit is passed.
    if (tokens.size() >= max_tokens) {
      // Stopped before more is allocated: the tokens of a long text take many times its size.
      *too_many = true;
      return tokens;
    }
    const char c = text[pos];
    token_start = pos;
    // Recorded before the token is known to be valid, so after a failure the last entry belongs to
    // the failing token.
    if (starts != nullptr) starts->push_back(pos);
    if (is_space(c)) {
      while (pos < size && is_space(text[pos])) ++pos;
      tokens.push_back(simple(TokenKind::Whitespace));
      continue;
    }
    // A minus belongs to a number only when a digit follows directly; `- 5` fails at the minus.
    // Inside an identifier the minus is never seen here: `a-5` is one Ident.
    if (is_digit(c) || (c == '-' && pos + 1 < size && is_digit(text[pos + 1]))) {
      const bool negative = c == '-';
      if (negative) ++pos;
      // Accumulate with saturation: any magnitude beyond 2^31 is out of range
      // either way, and leading zeros must not count.
      std::int64_t magnitude = 0;
      while (pos < size && is_digit(text[pos])) {
        // Growth stops once the value passes 2^32, so the 64-bit integer cannot overflow however
        // many digits follow. The loop still consumes them, and the value stays large enough to
        // fail the range checks below.
        if (magnitude <= (std::int64_t{1} << 32)) magnitude = magnitude * 10 + (text[pos] - '0');
        ++pos;
      }
      // The two limits differ by one, as in two's complement: 2147483648 is too large, while
      // -2147483648 is accepted. The checks must precede the narrowing cast, which would otherwise
      // change the value.
      if (!negative && magnitude > std::int64_t{2147483647}) {
        return fail(InvalidInteger{InvalidInteger::Overflow::TooLarge});
      }
      if (negative && magnitude > std::int64_t{2147483648}) {
        return fail(InvalidInteger{InvalidInteger::Overflow::TooSmall});
      }
      tokens.push_back(Token{TokenKind::Int, static_cast<std::int32_t>(negative ? -magnitude : magnitude), {}});
      continue;
    }
    if (is_letter(c) || c == '_') {
      const std::size_t start = pos++;
      // Digits and minus signs may continue an identifier but not start one, so `list-item2` is a
      // single token.
      while (pos < size && (is_letter(text[pos]) || is_digit(text[pos]) || text[pos] == '_' || text[pos] == '-')) {
        ++pos;
      }
      tokens.push_back(Token{TokenKind::Ident, 0, std::string(text.substr(start, pos - start))});
      continue;
    }
    if (c == '\'' || c == '"') {
      const std::size_t start = pos++;
      bool closed = false;
      while (pos < size) {
        const char body = text[pos];
        if (body == '\\') {
          // A backslash needs a character after it, and that character may not be a newline. A
          // newline without a backslash is ordinary string content.
          if (pos + 1 >= size || text[pos + 1] == '\n') return fail(NoTokenRule{});
          // Skipping the escaped character together with its backslash keeps an escaped quote from
          // closing the string: 'it\'s' is one token.
          pos += 2;
        } else if (body == c) {
          ++pos;
          closed = true;
          break;
        } else {
          ++pos;
        }
      }
      if (!closed) return fail(NoTokenRule{});
      tokens.push_back(Token{TokenKind::String, 0, std::string(text.substr(start, pos - start))});
      continue;
    }
    // Operators and punctuation: a two-character form wins over its prefix.
    TokenKind kind;
    // One character unless the kind chosen below is a two-character form. That choice must be made
    // before `pos` moves, because next_is looks relative to `pos`.
    std::size_t length = 1;
    switch (c) {
      case ',':
        kind = TokenKind::Comma;
        break;
      case '+':
        kind = TokenKind::Plus;
        break;
      case ':':
        kind = TokenKind::Colon;
        break;
      case '(':
        kind = TokenKind::LParen;
        break;
      case ')':
        kind = TokenKind::RParen;
        break;
      case '[':
        kind = TokenKind::LBracket;
        break;
      case ']':
        kind = TokenKind::RBracket;
        break;
      case '~':
        kind = next_is('=') ? TokenKind::TildeEq : TokenKind::Tilde;
        break;
      case '*':
        kind = next_is('=') ? TokenKind::StarEq : TokenKind::Star;
        break;
      case '=':
        kind = next_is('=') ? TokenKind::EqEq : TokenKind::Eq;
        break;
      case '<':
        kind = next_is('=') ? TokenKind::Le : TokenKind::Lt;
        break;
      case '>':
        kind = next_is('=') ? TokenKind::Ge : TokenKind::Gt;
        break;
      case '!':
        // `!`, `^` and `$` have no one-character token, so they fail unless `=` follows.
        if (!next_is('=')) return fail(NoTokenRule{});
        kind = TokenKind::Ne;
        break;
      case '^':
        if (!next_is('=')) return fail(NoTokenRule{});
        kind = TokenKind::CaretEq;
        break;
      case '$':
        if (!next_is('=')) return fail(NoTokenRule{});
        kind = TokenKind::DollarEq;
        break;
      default:
        return fail(NoTokenRule{});
    }
    // Lists the kinds spelled with two characters. A new one must be added here too, or its second
    // character would be cut again as a separate token.
    if (kind == TokenKind::TildeEq || kind == TokenKind::StarEq || kind == TokenKind::EqEq || kind == TokenKind::Le ||
        kind == TokenKind::Ge || kind == TokenKind::Ne || kind == TokenKind::CaretEq || kind == TokenKind::DollarEq) {
      length = 2;
    }
    pos += length;
    tokens.push_back(simple(kind));
  }
  if (stop != nullptr) *stop = size;
  return tokens;
}

}  // namespace

std::expected<std::vector<Token>, LexError> tokenize(std::string_view text) { return cut(text, nullptr, nullptr); }

std::expected<std::vector<Token>, LexError> tokenize(std::string_view text, std::size_t max_tokens, bool* too_many) {
  *too_many = false;
  return cut(text, nullptr, nullptr, max_tokens, too_many);
}

TokenOffsets token_offsets(std::string_view text) {
  TokenOffsets offsets;
  // An empty text is complete, with no starts and a stop of 0.
  offsets.complete = cut(text, &offsets.starts, &offsets.stop).has_value();
  if (!offsets.complete) offsets.starts.pop_back();  // the failing token's
  return offsets;
}

std::string_view kind_name(TokenKind kind) {
  // The names clients see in parse errors and token dumps; DollarEq keeps
  // the spelling they have always seen.
  static constexpr std::array<std::string_view, 24> kNames = {
      "Comma",  "Plus", "Tilde",   "Colon",   "Star",    "LBracket", "RBracket",   "LParen",
      "RParen", "Eq",   "TildeEq", "CaretEq", "DolarEq", "StarEq",   "EqEq",       "Ne",
      "Le",     "Ge",   "Lt",      "Gt",      "Int",     "String",   "Whitespace", "Ident"};
  // The enumerator's value is the index, so the names must stay in the order of TokenKind.
  return kNames[static_cast<std::size_t>(kind)];
}

std::string dump(const Token& token) {
  std::string out(kind_name(token.kind));
  switch (token.kind) {
    case TokenKind::Int:
      out += '(';
      out += std::to_string(token.value);
      out += ')';
      break;
    case TokenKind::String:
    case TokenKind::Ident:
      out += '(';
      // The text of a String token still has its own quotes and backslashes, so the dump quotes
      // the source slice, not the unescaped value.
      out += quoted_form(token.text);
      out += ')';
      break;
    default:
      break;
  }
  return out;
}

std::string display(const LexError& error) {
  if (const auto* invalid = std::get_if<InvalidInteger>(&error)) {
    return invalid->overflow == InvalidInteger::Overflow::TooLarge
               ? "Invalid integer: number too large to fit in target type"
               : "Invalid integer: number too small to fit in target type";
  }
  // NoTokenRule.
  return "Default error";
}

}  // namespace corvane::selector
