// The errors of the selector parser: what a failure says (ParseError and its
// rendering), and the single error slot in which the failures of a
// backtracking parse compete.
//
// The slot: every failed match records what was expected at its position;
// the latest position wins, and items expected at one position collect in
// the order they were first recorded. A semantic check sets the slot aside
// (set_aside), lets its piece of the grammar run, and then either keeps what
// was recorded inside (keep_inner) or replaces it with its own message at a
// position of its choosing (reject). Recording never allocates: expected
// items are packed into one byte each.
#ifndef CORVANE_WRAPPER_SELECTOR_PARSE_ERROR_H_
#define CORVANE_WRAPPER_SELECTOR_PARSE_ERROR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// ---- The error slot ----------------------------------------------------------

// An expected item in one byte: token kinds keep their numbers, keywords
// (Ident tokens with a fixed text) follow the 24 kinds, then "something else"
// and the end of the input.
using ItemCode = std::uint8_t;
inline constexpr ItemCode kFirstKeywordItem = 24;
inline constexpr std::size_t kMaxKeywords = 7;
inline constexpr ItemCode kSomethingElseItem = kFirstKeywordItem + kMaxKeywords;
inline constexpr ItemCode kEndOfInputItem = kSomethingElseItem + 1;
inline constexpr std::size_t kItemCodeCount = kEndOfInputItem + 1;

inline ItemCode token_item(TokenKind kind) { return static_cast<ItemCode>(kind); }
// The keyword with index `keyword` in the slot's keyword texts.
inline ItemCode keyword_item(std::size_t keyword) { return static_cast<ItemCode>(kFirstKeywordItem + keyword); }

class ErrorSlot {
 public:
  // The slot's content, compact and copyable.
  struct Candidate {
    bool present = false;
    bool is_message = false;
    std::size_t at = 0;
    std::size_t start = 0;  // span
    std::size_t end = 0;
    CheckMessage message = CheckMessage::EmptyCompound;
    std::uint8_t count = 0;  // expected items
    std::array<ItemCode, kItemCodeCount> items{};

    bool holds(ItemCode item) const;
  };

  // `tokens` and `keyword_texts` (at most kMaxKeywords) must outlive the slot.
  ErrorSlot(const std::vector<Token>& tokens, std::span<const std::string_view> keyword_texts)
      : tokens_(tokens), keyword_texts_(keyword_texts) {}

  // Empties the slot and returns what it held.
  Candidate set_aside();
  // The check accepted (or its piece failed): the set-aside candidate comes
  // back and what was recorded inside is merged into it.
  void keep_inner(const Candidate& saved);
  // The check rejected: what was recorded inside is dropped and the check's
  // message over tokens start..end takes part in the competition at `at`.
  void reject(const Candidate& saved, std::size_t at, std::size_t start, std::size_t end, CheckMessage message);
  // A failed match at `at` of the item `item`.
  void record(std::size_t at, ItemCode item);
  // The slot's content as an error; `pos` is where the parse stopped (used
  // only if nothing was recorded, which every failure does).
  ParseError error(std::size_t pos) const;

 private:
  void merge(const Candidate& incoming);

  const std::vector<Token>& tokens_;
  std::span<const std::string_view> keyword_texts_;
  Candidate slot_;
};

}  // namespace corvane::selector

#endif  // CORVANE_WRAPPER_SELECTOR_PARSE_ERROR_H_
