/*
 * Evaluates string and integer selector tests on bare values and prepares the lower-cased side of
 * case-insensitive ones. A LoweredValues is built from the selector first; its strings suit
 * match_case_insensitive, which folds only the haystack and takes the value as given. Apart from
 * case-insensitive equality, string tests end in compare_plain, on raw or folded text.
 */
#include "wrapper/selector/match_values.h"

#include <cstddef>

#include "wrapper/util/text.h"

namespace corvane::selector {
namespace {

bool is_ascii(std::string_view text) {
  // Read as unsigned: where plain char is signed, bytes from 0x80 up would be negative and pass as
  // ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs pos < text.size(). An ASCII character moves pos on by one even when it is not white space,
// so the caller's loop advances.
bool white_space_at(std::string_view text, std::size_t& pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  return is_white_space(next_code_point(text, pos));
}

}  // namespace

bool contains_word(std::string_view haystack, std::string_view word) {
  if (word.empty()) return false;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < haystack.size()) {
    std::size_t before = pos;
    if (white_space_at(haystack, pos)) {
      // Two spaces in a row give an empty piece, which cannot equal the non-empty word: "a  b"
      // yields "a", "" and "b".
      if (haystack.substr(piece_start, before - piece_start) == word) return true;
      piece_start = pos;
    }
  }
  return haystack.substr(piece_start) == word;
}

bool compare_plain(StrOp op, std::string_view haystack, std::string_view value) {
  switch (op) {
    case StrOp::Eq:
      return haystack == value;
    case StrOp::ContainsWord:
      return contains_word(haystack, value);
    // An empty value passes Starts, Ends and Contains on any haystack, but never ContainsWord.
    case StrOp::Starts:
      return haystack.starts_with(value);
    case StrOp::Ends:
      return haystack.ends_with(value);
    case StrOp::Contains:
      return haystack.find(value) != std::string_view::npos;
  }
  return false;
}

bool match_case_insensitive(StrOp op, std::string_view haystack, const std::string& value) {
  if (op == StrOp::Eq) {
    // One pass while the text is ASCII, whose full lower-case mapping is
    // ASCII lower-casing: up to the first other character the lowered text
    // lines up with the original, and later characters can only lengthen
    // it, so a difference there is final.
    for (std::size_t i = 0; i < haystack.size(); ++i) {
      const char c = haystack[i];
      if (static_cast<unsigned char>(c) >= 0x80) return lower_case(haystack) == value;
      if (i >= value.size() || ascii_lower(c) != value[i]) return false;
    }
    // The haystack may be just a prefix of the value: "AB" against "abc" passes the loop and fails
    // here, 2 != 3.
    return haystack.size() == value.size();
  }
  if (is_ascii(haystack)) {
    // Kept per thread so that its capacity is reused from call to call.
    thread_local std::string lowered;
    lowered.assign(haystack);
    for (char& c : lowered) c = ascii_lower(c);
    return compare_plain(op, lowered, value);
  }
  return compare_plain(op, lower_case(haystack), value);
}

bool compare_int(IntOp op, std::int32_t v, std::int32_t w) {
  switch (op) {
    case IntOp::Eq:
      return v == w;
    case IntOp::Ne:
      return v != w;
    case IntOp::Le:
      return v <= w;
    case IntOp::Ge:
      return v >= w;
    case IntOp::Lt:
      return v < w;
    case IntOp::Gt:
      return v > w;
  }
  return false;
}

LoweredValues::LoweredValues(const Selector& selector) {
  for_each_compound(selector, [&](const CompoundSelector& compound) {
    for (const AttrTest& attr : compound.attrs) {
      const auto* test = std::get_if<StrTest>(&attr);
      // Entries are keyed by the test's address, so the selector must stay in place while lookups
      // are made.
      if (test == nullptr || !test->flags.case_insensitive) continue;
      if (const auto* plain = std::get_if<Plain>(&test->value)) lowered_.emplace_back(test, lower_case(plain->text));
    }
  });
  // of() finds entries by binary search on the same address order.
  std::sort(lowered_.begin(), lowered_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace corvane::selector
