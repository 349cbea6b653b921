/*
 * Pins the text helpers by exact bytes: quoting for display, lower-casing and case folding,
 * conversion between UTF-8 and UTF-16, and the white space test. Cases that form a table run in a
 * loop that prints the input on failure, so a new case is one more row. Non-ASCII text is mostly
 * written as byte escapes, and a literal is split where the next letter is a hex digit, which the
 * escape would otherwise swallow.
 */
#include "wrapper/util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// Shared by the quoting and normalising tables, so expected holds a quoted form in one and a
// normalised name in the other.
struct QuotedCase {
  std::string input;
  std::string expected;
};

TEST(QuotedForm, EscapesExactlyTheCharactersItMust) {
  const std::vector<QuotedCase> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},  // combining acute accent
      {"no\xc2\xa0"
       "break",
       R"("no\u{a0}break")"},                     // no-break space is not printable
      {"zw\xe2\x80\x8bsp", R"("zw\u{200b}sp")"},  // format character
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_form(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(ListForm, QuotesEveryItem) {
  EXPECT_EQ(list_form({}), "[]");
  EXPECT_EQ(list_form({"click"}), R"(["click"])");
  EXPECT_EQ(list_form({"toggle popup", "a\"b"}), R"(["toggle popup", "a\"b"])");
}

TEST(Normalise, LowerCasesFullyAndReplacesOnlyPlainSpaces) {
  // The last row grows from two bytes to three, so a result may not fit in the space of its input.
  const std::vector<QuotedCase> cases = {
      {"Push Button", "push_button"},
      {"Page Tab List", "page_tab_list"},
      {"multi line", "multi_line"},
      {"tab\there", "tab\there"},  // other white space stays
      {" lead", "_lead"},
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // final sigma
      {"\xc4\xb0", "i\xcc\x87"},                                 // full mapping changes the length
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalise(c.input), c.expected) << "input: " << c.input;
  }
}

// Texts that differ only in case fold alike, where lower-casing alone does not (ß, final sigma).
TEST(FoldCase, TextsThatDifferOnlyInCaseFoldAlike) {
  const std::vector<std::pair<std::string, std::string>> alike = {
      {"Order Form", "ORDER FORM"},
      {"Stra\xc3\x9f"
       "e",
       "STRASSE"},  // ß is ss
      {"\xce\xa3\xce\xbf\xcf\x86\xce\xb9\xce\xb1\xcf\x82",
       "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\xce\xa3"},  // σοφιας, ΣΟΦΙΑΣ
      {"\xef\xac\x81le", "FILE"},                            // the ligature fi
  };
  for (const auto& [a, b] : alike) {
    EXPECT_EQ(fold_case(a), fold_case(b)) << a << " / " << b;
  }
  EXPECT_NE(lower_case("Stra\xc3\x9f"
                       "e"),
            lower_case("STRASSE"));
  // Equality alone would also hold for a fold that gave one text for everything, so pin a result
  // and a difference too.
  EXPECT_EQ(fold_case("Order Form"), "order form");
  EXPECT_NE(fold_case("Order"), fold_case("Ordre"));
}

TEST(DecodeUtf16, ReplacesUnpairedSurrogatesAndStopsAtNul) {
  // Only the lone surrogate is replaced; the unit after it must survive as b.
  const char16_t lone_high[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(decode_utf16({lone_high, 3}),
            "a\xef\xbf\xbd"
            "b");
  const char16_t lone_low_at_end[] = {u'a', 0xDC00};
  EXPECT_EQ(decode_utf16({lone_low_at_end, 2}), "a\xef\xbf\xbd");
  // A valid pair joins into one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes
  // in UTF-8.
  const char16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(decode_utf16({pair, 2}), "\xf0\x9f\x98\x80");

  const char16_t field[5] = {u'o', u'k', 0, u'x', u'y'};
  EXPECT_EQ(decode_fixed_utf16(field, 5), "ok");
  const char16_t full[3] = {u'a', u'b', u'c'};  // no NUL: the whole field
  EXPECT_EQ(decode_fixed_utf16(full, 3), "abc");
}

// Fields of another two-byte unit type (wchar_t on Windows; std::uint16_t
// stands in for it everywhere) decode exactly as char16_t fields do.
TEST(DecodeUtf16, FieldsOfOtherTwoByteUnitsDecodeTheSame) {
  const std::uint16_t field[6] = {0xD83D, 0xDE00, u'a', 0xDC00, 0, u'z'};
  EXPECT_EQ(decode_fixed_utf16(field, 6),
            "\xf0\x9f\x98\x80"
            "a\xef\xbf\xbd");
  const std::uint16_t full[2] = {u'h', u'i'};
  EXPECT_EQ(decode_fixed_utf16(full, 2), "hi");
  // With length 0 the first unit must not be read, though the array holds text.
  EXPECT_EQ(decode_fixed_utf16(full, 0), "");
}

TEST(EncodeUtf16, RoundTripsAndReplacesMalformedBytes) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_EQ(decode_utf16(encode_utf16(text)), text);
  EXPECT_EQ(encode_utf16("\xff"), std::u16string(1, 0xFFFD));
  // These three bytes would spell U+D800, which UTF-8 forbids; each byte gets its own replacement
  // character.
  EXPECT_EQ(encode_utf16("\xed\xa0\x80"), std::u16string(3, 0xFFFD));  // encoded surrogate
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
                     U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    // The cast prints the code point as a number, since C++20 deletes narrow stream output of
    // char32_t.
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'_', U'\u200b', U'\u180e', U'\0'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace corvane
