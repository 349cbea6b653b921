// Token sequences and lexing failures, as tables of {text, dump}.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wrapper/selector/lexer.h"

namespace corvane::selector {
namespace {

// The tokens' dumps joined by " ", or "error: " + the failure text.
std::string tokens_of(std::string_view text) {
  // Folds success and failure into one string, so both tables below can share a single row type
  // and a single comparison.
  auto tokens = tokenize(text);
  // A failure replaces the whole result: tokens read before the bad spot do not show, so "a.b"
  // gives only the error text.
  if (!tokens) return "error: " + display(tokens.error());
  std::string out;
  for (const Token& token : *tokens) {
    // The space goes in front of every token but the first, so text without tokens yields "" and
    // no row ends in a space.
    if (!out.empty()) out += ' ';
    out += dump(token);
  }
  return out;
}

// Both members are views, so rows must refer to text that outlives the table, as the literals do.
// A view made from a plain literal stops at the first NUL; a row with a NUL inside has to give its
// length, as the "a\0b" row does with 3.
struct TokenCase {
  std::string_view text;
  std::string_view tokens;
};

TEST(Tokenize, ProducesTheTokensOfEachRule) {
  // A String token keeps its slice with the quotes around it, and the dump escapes that slice: a
  // line feed shows as backslash and n, a backslash is doubled, a double quote gains a backslash,
  // and UTF-8 bytes stay as they are. A minus sign binds to the digits after it, so "5-3" is
  // Int(5) Int(-3), while in "a-1" it continues the identifier.
  const TokenCase cases[] = {
      {"", ""},
      {"push_button > label", R"(Ident("push_button") Whitespace Gt Whitespace Ident("label"))"},
      {"[x>=-5]", R"(LBracket Ident("x") Ge Int(-5) RBracket)"},
      {R"([name$='a\'b'])", R"(LBracket Ident("name") DolarEq String("'a\\'b'") RBracket)"},
      {R"("it's")", R"(String("\"it's\""))"},
      {R"('say "hi"')", R"(String("'say \"hi\"'"))"},
      {"2147483647", "Int(2147483647)"},
      {"-2147483648", "Int(-2147483648)"},
      {"007", "Int(7)"},
      {"-0", "Int(0)"},
      {"00000000000000000000042", "Int(42)"},
      {"+5", "Plus Int(5)"},
      {"12ab", R"(Int(12) Ident("ab"))"},
      {"5-3", "Int(5) Int(-3)"},
      {"nth-last-child", R"(Ident("nth-last-child"))"},
      {"states_en_us", R"(Ident("states_en_us"))"},
      {"a-1", R"(Ident("a-1"))"},
      {"_x9", R"(Ident("_x9"))"},
      {"a~=b", R"(Ident("a") TildeEq Ident("b"))"},
      {"~ =", "Tilde Whitespace Eq"},
      {", + ~ : * [ ] ( ) = ~= ^= $= *= == != <= >= < >",
       "Comma Whitespace Plus Whitespace Tilde Whitespace Colon Whitespace Star Whitespace LBracket Whitespace "
       "RBracket Whitespace LParen Whitespace RParen Whitespace Eq Whitespace TildeEq Whitespace CaretEq Whitespace "
       "DolarEq Whitespace StarEq Whitespace EqEq Whitespace Ne Whitespace Le Whitespace Ge Whitespace Lt "
       "Whitespace Gt"},
      {"===", "EqEq Eq"},
      {"<==", "Le Eq"},
      {"**=", "Star StarEq"},
      {"a \t\r\n b", R"(Ident("a") Whitespace Ident("b"))"},
      {"\t", "Whitespace"},
      {"a\nb\rc", R"(Ident("a") Whitespace Ident("b") Whitespace Ident("c"))"},
      // Raw line feeds, the other quote and escaped quotes stay in the slice.
      {"'a\nb'", R"(String("'a\nb'"))"},
      {R"('a\\')", R"(String("'a\\\\'"))"},
      {R"('\'')", R"(String("'\\''"))"},
      {"'\\\r'", R"(String("'\\\r'"))"},
      {"'\xc3\xa9t\xc3\xa9'", "String(\"'\xc3\xa9t\xc3\xa9'\")"},
      {"''", R"(String("''"))"},
      {"a''b", R"(Ident("a") String("''") Ident("b"))"},
  };
  for (const TokenCase& c : cases) {
    // EXPECT keeps the loop going after a mismatch, and the streamed text tells which row it was.
    EXPECT_EQ(tokens_of(c.text), c.tokens) << "text: " << c.text;
  }
}

TEST(Tokenize, FailsWithTheLexErrorText) {
  // The integer rows step just outside the 32-bit range whose ends, 2147483647 and -2147483648,
  // the table above accepts. Everything else that cannot be read gives the one text "Default
  // error".
  const TokenCase cases[] = {
      {"2147483648", "error: Invalid integer: number too large to fit in target type"},
      {"99999999999999999999999", "error: Invalid integer: number too large to fit in target type"},
      {"-2147483649", "error: Invalid integer: number too small to fit in target type"},
      {"-99999999999999999999999", "error: Invalid integer: number too small to fit in target type"},
      {"a[x==2147483648]", "error: Invalid integer: number too large to fit in target type"},
      {"a.b", "error: Default error"},
      {"#id", "error: Default error"},
      {"$x", "error: Default error"},
      {"'open", "error: Default error"},
      {"\"open'", "error: Default error"},
      {"!", "error: Default error"},
      {"a!b", "error: Default error"},
      {"^", "error: Default error"},
      {"-", "error: Default error"},
      {"-a", "error: Default error"},
      {"a/b", "error: Default error"},
      {"a;", "error: Default error"},
      {"{", "error: Default error"},
      {"\f", "error: Default error"},
      {"\v", "error: Default error"},
      {"a\xc2\xa0"
       "b",
       "error: Default error"},
      {"\xc3\xa9", "error: Default error"},
      {std::string_view("a\0b", 3), "error: Default error"},
      {"\x01", "error: Default error"},
      // A backslash before a line feed, or at the very end, ends nothing.
      {"'a\\\nb'", "error: Default error"},
      {"'a\\", "error: Default error"},
      {R"('a\')", "error: Default error"},
      // The first failure wins, even when a later one would differ.
      {"a.b 99999999999", "error: Default error"},
      {"99999999999 a.b", "error: Invalid integer: number too large to fit in target type"},
  };
  for (const TokenCase& c : cases) {
    // The "error: " prefix comes from tokens_of, so a row that unexpectedly lexes shows its tokens
    // in the mismatch.
    EXPECT_EQ(tokens_of(c.text), c.tokens) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace corvane::selector
