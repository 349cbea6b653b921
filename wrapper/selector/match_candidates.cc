/*
 * Chooses the nodes a selector search has to test and rejects most nodes of a full scan by their
 * page's text columns. collect_candidates yields either single node ids or the first ids of pages,
 * and `from_index` tells the reader which. For a full scan, ColumnScan first translates each
 * alternative's subject into a role code and column tests. Its filters then clear bits in a page's
 * bit set, and the matcher judges the surviving slots of alternatives that the columns do not
 * decide. reads_of tells the candidate loop which memory to fetch ahead.
 */
#include "wrapper/selector/match_candidates.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace corvane::selector {

namespace {

// The stored nodes below `scope` (of `roles` when given), in the order the
// tree's descendant walk gives them.
Candidates scoped_candidates(const Tree& tree, const Node& scope, const std::vector<const std::string*>* roles) {
  Candidates candidates;
  // Marks the ids as single nodes. Otherwise Candidates::at would expand each as the start of a
  // page.
  candidates.from_index = true;
  const Tree::Slot* own = tree.slot_at(scope.id());
  // The pointer is compared as well as the id, so a node object other than the one the tree stores
  // under that id gives no candidates.
  if (own == nullptr || own->node.get() != &scope) return candidates;
  std::vector<RoleCode> codes;
  if (roles != nullptr) {
    // Looked up once, so that the walk compares codes instead of role texts for each node.
    for (const std::string* role : *roles) codes.push_back(tree.role_code(*role));
  }
  for (NodeId id : tree.descendants(scope.children())) {
    const Tree::Slot* slot = tree.slot_at(id);
    if (slot == nullptr || !slot->node) continue;
    if (roles != nullptr && std::find(codes.begin(), codes.end(), slot->role) == codes.end()) continue;
    candidates.ids.push_back(id);
  }
  return candidates;
}

}  // namespace

Candidates collect_candidates(const Tree& tree, const Selector& selector, const Node* scope) {
  Candidates candidates;
  std::vector<const std::string*> roles;
  for (const ComplexSelector& alternative : selector.alternatives) {
    // One subject without a role is enough to give up the role index: in `button, [name='x']` the
    // second alternative can match a node of any role.
    if (!alternative.last.role) {
      if (scope != nullptr) return scoped_candidates(tree, *scope, nullptr);
      // `from_index` stays false here, so each id stands for a whole page of candidates, including
      // slots whose node is gone.
      candidates.ids = tree.page_starts();
      return candidates;
    }
    const std::string& role = *alternative.last.role;
    // Each role is kept once; for `button, button` the index's nodes would otherwise be listed,
    // tested and reported twice.
    if (std::none_of(roles.begin(), roles.end(), [&](const std::string* seen) { return *seen == role; })) {
      roles.push_back(&role);
    }
  }
  if (scope != nullptr) return scoped_candidates(tree, *scope, &roles);
  candidates.from_index = true;
  for (const std::string* role : roles) {
    auto found = tree.by_role().find(*role);
    // A role missing from the index adds no candidates, which is not an error.
    if (found == tree.by_role().end()) continue;
    candidates.ids.insert(candidates.ids.end(), found->second.begin(), found->second.end());
  }
  return candidates;
}

Reads reads_of(const Selector& selector) {
  Reads reads;
  for (const ComplexSelector& alternative : selector.alternatives) {
    if (!alternative.last.attrs.empty() || !alternative.last.pseudo_classes.empty()) reads.candidate = true;
    // The combinator next to the subject: the front of the body, or the head when the body is
    // empty. Only this one decides what is read first when leaving the candidate.
    std::optional<Combinator> first =
        alternative.body.empty() ? alternative.head : std::optional<Combinator>(alternative.body.front().second);
    if (first) reads.parent_slot = true;
    if (first && is_sibling(*first)) reads.parent = true;
  }
  return reads;
}

namespace {

// Byte comparisons for the short texts that names mostly are, where a call
// into the C library costs more than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t size) {
  if (size > 16) return std::memcmp(a, b, size) == 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether `wanted` occurs in the text, which PageTexts::kPadding readable
// bytes follow. Short texts are searched a word at a time for the first
// byte; a flagged byte may be a false one (above a true one), so each is
// confirmed before the rest of `wanted` is compared.
bool contains_bytes(const char* text, std::size_t size, const char* wanted, std::size_t wanted_size) {
  // An empty text occurs everywhere. Returning here also keeps `wanted[0]` below from reading past
  // its end.
  if (wanted_size == 0) return true;
  // Without this the unsigned subtraction for `last_start` would wrap around.
  if (size < wanted_size) return false;
  // The word search needs the lowest byte of a word to be the first in memory, because it takes
  // the lowest flagged bit as the earliest place.
  if constexpr (std::endian::native == std::endian::little) {
    if (size <= PageTexts::kPadding) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHighs = 0x8080808080808080u;
      const std::uint64_t pattern = kOnes * static_cast<unsigned char>(wanted[0]);
      const std::size_t last_start = size - wanted_size;  // the last place an occurrence can begin
      for (std::size_t base = 0; base <= last_start; base += 8) {
        std::uint64_t word;
        // May read up to 7 bytes past the text, which the padding makes readable. memcpy permits
        // any alignment.
        std::memcpy(&word, text + base, sizeof word);
        word ^= pattern;
        // After the XOR a byte equal to the wanted one is zero, and the subtraction sets its high
        // bit. The borrow can flag the byte above it falsely: searching "a`" for `a` leaves 0x00
        // and 0x01, and both are flagged.
        std::uint64_t flagged = (word - kOnes) & ~word & kHighs;
        const std::size_t starts = last_start - base + 1;  // places in this word
        // Drops places where `wanted` would run past the text. With size 5 and wanted_size 2,
        // `last_start` is 3, so 4 places remain and the mask keeps the low 32 bits. From 8 places
        // on no mask is needed, and a shift by 64 would be undefined.
        if (starts < 8) flagged &= (std::uint64_t{1} << (8 * starts)) - 1;
        for (; flagged != 0; flagged &= flagged - 1) {
          // A flag is the top bit of its byte, so dividing by 8 gives the byte: bit 23 is byte 2.
          const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
          if (text[at] == wanted[0] && same_bytes(text + at + 1, wanted + 1, wanted_size - 1)) return true;
        }
      }
      return false;
    }
  }
  return std::string_view(text, size).find(std::string_view(wanted, wanted_size)) != std::string_view::npos;
}

}  // namespace

// The scan keeps pointers and string views into the selector and the lowered values, so both must
// outlive it.
ColumnScan::ColumnScan(const Selector& selector, const TreeSource& source, const LoweredValues& lowered) {
  for (std::size_t index = 0; index < selector.alternatives.size(); ++index) {
    const ComplexSelector& alternative = selector.alternatives[index];
    // `decided` starts true only for a subject without combinators or pseudo-classes; an attribute
    // test that no column holds turns it off below.
    Alternative scan{index,
                     &alternative,
                     std::nullopt,
                     {},
                     !alternative.head && alternative.body.empty() && alternative.last.pseudo_classes.empty()};
    if (alternative.last.role) scan.role = source.role_key(alternative.last);
    bool possible = true;
    for (const AttrTest& attr : alternative.last.attrs) {
      const auto* test = std::get_if<StrTest>(&attr);
      const std::optional<ScanText> column = test != nullptr ? TreeSource::scan_text_of(test->name) : std::nullopt;
      if (!column) {
        // The test is left to the matcher, while the alternative's column tests still narrow the
        // nodes that reach it.
        scan.decided = false;
        continue;
      }
      if (const auto* regex = std::get_if<Regex>(&test->value)) {
        // Such an alternative must not be kept: its null pointer would make ColumnTest::filter
        // treat the test as a plain comparison with an empty value.
        if (!regex->regex) possible = false;  // an expression that did not compile matches nothing
        scan.tests.push_back(ColumnTest{*column, false, test->op, {}, regex->regex.get()});
      } else if (test->flags.case_insensitive) {
        scan.tests.push_back(ColumnTest{*column, true, test->op, lowered.of(*test), nullptr});
      } else {
        scan.tests.push_back(ColumnTest{*column, false, test->op, std::get<Plain>(test->value).text, nullptr});
      }
    }
    // Dropping alternatives shifts positions in this vector, which is why each carries its own
    // index in the selector.
    if (possible) alternatives_.push_back(std::move(scan));
  }
}

void ColumnScan::filter_page(const Matcher<TreeSource>& matcher, NodeId first, const Tree::Page& page,
                             Bits& bits) const {
  // With 0 alternatives tried on all, a slot matched by one alternative is not tested by later
  // ones; a yes or no per node needs no more.
  filter_page_judged(first, page, bits, 0,
                     [&](std::size_t, const ComplexSelector& alternative, bool decided, TreeSource::Element element) {
                       return decided || matcher.matches_alternative(element, alternative, std::nullopt);
                     });
}

void ColumnScan::ColumnTest::filter(const PageTexts& texts, Bits& bits) const {
  const PageTexts::Column& refs = texts.column(column, folded);
  const char* chars = texts.chars();
  // Visits only the bits still set, so each test costs less the more slots earlier ones rejected.
  // Clearing the visited bit is allowed by for_each_bit.
  auto keep_if = [&](auto passes) {
    for_each_bit(bits, [&](std::size_t index) {
      const PageTexts::Ref ref = refs[index];
      if (!passes(ref, chars + ref.offset)) clear_bit(bits, index);
    });
  };
  const std::size_t size = value.size();
  const char* wanted = value.data();
  if (regex != nullptr) {
    keep_if([&](PageTexts::Ref ref, const char* text) {
      // The expression may match anywhere in the text unless it has anchors of its own.
      return RE2::PartialMatch(std::string_view(text, ref.size), *regex);
    });
    return;
  }
  switch (op) {
    case StrOp::Eq:
      // Most texts differ in size, which is told without reading them.
      keep_if([&](PageTexts::Ref ref, const char* text) { return ref.size == size && same_bytes(text, wanted, size); });
      return;
    case StrOp::Starts:
      keep_if([&](PageTexts::Ref ref, const char* text) { return ref.size >= size && same_bytes(text, wanted, size); });
      return;
    case StrOp::Ends:
      keep_if([&](PageTexts::Ref ref, const char* text) {
        // The size check must come first, or the offset would wrap around. For "Save file" and
        // "file" the comparison starts at 9 - 4 = 5. An empty value passes every text here, as it
        // does for Starts and Contains, whereas Eq then accepts only empty texts.
        return ref.size >= size && same_bytes(text + (ref.size - size), wanted, size);
      });
      return;
    case StrOp::Contains:
      keep_if([&](PageTexts::Ref ref, const char* text) { return contains_bytes(text, ref.size, wanted, size); });
      return;
    case StrOp::ContainsWord:
      keep_if(
          [&](PageTexts::Ref ref, const char* text) { return contains_word(std::string_view(text, ref.size), value); });
      return;
  }
}

}  // namespace corvane::selector
