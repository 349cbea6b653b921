/*
 * Turns parse failures into text and settles which of many competing failures survives a
 * backtracking parse. Plain expectations arrive through record, while set_aside paired with
 * keep_inner or reject brackets a semantic check, the caller holding the saved candidate in
 * between. Both closing calls put that candidate back and let merge rank the two, except that
 * reject may replace it outright. At the end, error unpacks the surviving byte codes into tokens
 * for display. Positions and spans count tokens, not characters.
 */
#include "wrapper/selector/parse_error.h"

#include <algorithm>
#include <utility>

namespace corvane::selector {
namespace {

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
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new enumerator has no text.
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
    // Two items read `A, or B` and three read `A, B, or C`.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      append_item(items[i], out);
      out += ", ";
    }
    out += "or ";
    append_item(items.back(), out);
  }
  return out;
}

// ---- The error slot ----------------------------------------------------------

bool ErrorSlot::Candidate::holds(ItemCode item) const {
  return std::find(items.begin(), items.begin() + count, item) != items.begin() + count;
}

// Clearing `present` is enough: no decision rests on the other fields while it is false, and
// record rewrites the ones an expectation uses.
ErrorSlot::Candidate ErrorSlot::set_aside() {
  Candidate saved = slot_;
  slot_.present = false;
  return saved;
}

// The saved candidate returns to the slot before merging, so when positions and list lengths are
// equal its items, recorded earlier, come first.
void ErrorSlot::keep_inner(const Candidate& saved) {
  Candidate inner = slot_;
  slot_ = saved;
  merge(inner);
}

// Only `at` ranks the message; start..end is just the span to display, so a wide span gives it no
// extra weight.
void ErrorSlot::reject(const Candidate& saved, std::size_t at, std::size_t start, std::size_t end,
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

void ErrorSlot::merge(const Candidate& incoming) {
  if (!incoming.present) return;
  if (!slot_.present || incoming.at > slot_.at) {
    slot_ = incoming;
    return;
  }
  // On a tie a message already in the slot stays, so the first of several messages at one position
  // wins over later ones and over expected items.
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
  // Slot {A, B} and incoming {B, C, D} give {B, C, D, A}. Skipping duplicates also keeps the count
  // within the array, which has one place per item code.
  Candidate combined = *first;
  for (std::uint8_t i = 0; i < second->count; ++i) {
    if (!combined.holds(second->items[i])) combined.items[combined.count++] = second->items[i];
  }
  slot_ = combined;
}

void ErrorSlot::record(std::size_t at, ItemCode item) {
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
  // At the end of the input there is no token to cover, so the span is empty: with 3 tokens,
  // position 2 gives 2..3 and position 3 gives 3..3.
  slot_.end = at < tokens_.size() ? at + 1 : at;
  slot_.count = 1;
  slot_.items[0] = item;
}

ParseError ErrorSlot::error(std::size_t pos) const {
  ParseError error;
  if (!slot_.present) {
    // Every failure records a candidate; this only guards the invariant.
    error.start = error.end = pos;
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
    // Both special codes lie above the keyword codes, so they must be tested before the keyword
    // range, or they would index past the keyword texts. Code 26, for example, is keyword index 26
    // - 24 = 2.
    if (item == kSomethingElseItem) {
      entry.kind = ExpectedItem::Kind::SomethingElse;
    } else if (item == kEndOfInputItem) {
      entry.kind = ExpectedItem::Kind::EndOfInput;
    } else if (item >= kFirstKeywordItem) {
      entry.kind = ExpectedItem::Kind::Token;
      entry.token = Token{TokenKind::Ident, 0, std::string(keyword_texts_[item - kFirstKeywordItem])};
    } else {
      entry.kind = ExpectedItem::Kind::Token;
      entry.token = Token{static_cast<TokenKind>(item), 0, {}};
    }
    expected_found.expected.push_back(std::move(entry));
  }
  error.reason = std::move(expected_found);
  return error;
}

}  // namespace corvane::selector
