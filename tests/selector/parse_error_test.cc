// Failures of parse_selector, as tables of {text, full status message}.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

// Folds both outcomes of parse_selector into one string, so a table row needs just a text and the
// status message it should give. The message is compared whole, including the "Lexing error: " or
// "Parse error: " prefix, so a change in wording, punctuation or position fails the row.
std::string error_of(std::string_view text) {
  auto selector = parse_selector(text);
  // An accepted text gives a word that equals none of the expected messages, so a selector that
  // wrongly parses shows up as an ordinary mismatch instead of reading the error of a successful
  // result.
  if (selector) return "parsed";
  return selector.error().message;
}

// Both fields are views of string literals, which live for the whole program. A message assembled
// at run time would need an owning std::string here.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

// Lexing messages carry no position, unlike the parse errors in the other tables. The two integer
// rows sit one step outside the signed 32-bit range: 2147483648 is one above the maximum and
// -2147483649 one below the minimum.
TEST(ParseError, LexingFailuresCarryTheLexerText) {
  const ErrorCase cases[] = {
      {"a.b", "Lexing error: Default error"},
      {"a[x==2147483648]", "Lexing error: Invalid integer: number too large to fit in target type"},
      {":nth-child(-2147483649)", "Lexing error: Invalid integer: number too small to fit in target type"},
      {"a[name='x]", "Lexing error: Default error"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // tells which row failed.
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.text), c.message) << "text: " << c.text;
}

// Positions count tokens, not bytes, and the end is exclusive. In `a:not(> b)` the tokens are a,
// colon, not, parenthesis, >, blank, b, parenthesis, numbered 0 to 7. The span 2..8 therefore runs
// from the name `not` through its closing parenthesis.
TEST(ParseError, RendersOneFailureOfEachKind) {
  // The span depends on the kind of failure. A bad regex is blamed on the whole test, from the
  // attribute name through the flags (2..7), while a bad flag is blamed on the flag token alone
  // (6..7). Without a role in front, `[foo='x']` reports the empty compound at 0..0, whereas
  // `*[foo='x']` gets as far as naming the unknown attribute.
  const ErrorCase cases[] = {
      {"", "Parse error: expected a role or at least one attribute or pseudo-class at 0..0"},
      {"> a", "Parse error: relative selectors are not allowed at the top level at 0..3"},
      {"a:not(> b)", "Parse error: relative selectors are not allowed inside :not() at 2..8"},
      {"a:foo",
       R"(Parse error: found 'Ident("foo")' at 2..3 expected 'Ident("scope")', 'Ident("has")', 'Ident("not")', )"
       R"('Ident("require-state")', 'Ident("exclude-state")', 'Ident("nth-child")', or 'Ident("nth-last-child")')"},
      {"*[foo='x']",
       "Parse error: unknown integer attribute, expected 'x', 'y', 'width', 'height', 'children_count', or "
       "'depth' at 2..3"},
      {"[foo='x']", "Parse error: expected a role or at least one attribute or pseudo-class at 0..0"},
      {"a[name='(' r]", "Parse error: invalid regex pattern at 2..7"},
      {"a[name='x' q]", "Parse error: invalid flag, expected 'i' or 'r' at 6..7"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.text), c.message) << "text: " << c.text;
}

// Blanks are tokens and can act as the descendant combinator. A leading blank thus makes ` a`
// relative, and a trailing one in `a ` asks for another compound at position 2, the end of input.
// A relative alternative is reported over the whole list it stands in: `a, > b` has six tokens and
// gives 0..6.
TEST(ParseError, RendersTheEdgeCases) {
  // Rows that differ by a leading role belong together: `a[x=1]` points at the operator, `[x=1]`
  // falls back to the empty-compound message at 0..0. Flags form a single identifier, so `ix` is
  // rejected as a whole, and in `r i` the second word is an unexpected token at 8..9. Names and
  // flags are case-sensitive, as the rows with `Scope`, `I` and `R` show.
  const ErrorCase cases[] = {
      {" a", "Parse error: relative selectors are not allowed at the top level at 0..2"},
      {"a ", "Parse error: expected a role or at least one attribute or pseudo-class at 2..2"},
      {":scope", "Parse error: relative selectors are not allowed at the top level at 0..2"},
      {"a :scope", "Parse error: relative selectors are not allowed at the top level at 0..4"},
      {"a, > b", "Parse error: relative selectors are not allowed at the top level at 0..6"},
      {"a:not(:scope)", "Parse error: relative selectors are not allowed inside :not() at 2..7"},
      {"a:not(b, c :scope)", "Parse error: relative selectors are not allowed inside :not() at 2..12"},
      {"a[x=1]", "Parse error: found 'Eq' at 3..4 expected something else, 'EqEq', 'Ne', 'Le', 'Ge', 'Lt', or 'Gt'"},
      {"a[name==1]",
       "Parse error: found 'EqEq' at 3..4 expected something else, 'Eq', 'TildeEq', 'CaretEq', 'DolarEq', or "
       "'StarEq'"},
      {"[x=1]", "Parse error: expected a role or at least one attribute or pseudo-class at 0..0"},
      {"[name==1]", "Parse error: expected a role or at least one attribute or pseudo-class at 0..0"},
      {"a[accessible_action='x']", "Parse error: found 'Eq' at 3..4 expected something else, or 'RBracket'"},
      {":nth-child(+1)", "Parse error: expected a role or at least one attribute or pseudo-class at 0..0"},
      {"a:nth-child(+1)", "Parse error: found 'Plus' at 4..5 expected something else"},
      {"a:require-state('enabled')", R"(Parse error: found 'String("'enabled'")' at 4..5 expected something else)"},
      {"a:has (a)", "Parse error: found 'Whitespace' at 3..4 expected 'LParen'"},
      {"a:has()", "Parse error: expected a role or at least one attribute or pseudo-class at 4..4"},
      {"a:not()", "Parse error: expected a role or at least one attribute or pseudo-class at 4..4"},
      {"a,", "Parse error: expected a role or at least one attribute or pseudo-class at 2..2"},
      {",a", "Parse error: expected a role or at least one attribute or pseudo-class at 0..0"},
      {"a >", "Parse error: expected a role or at least one attribute or pseudo-class at 3..3"},
      {"a:has(b",
       "Parse error: found end of input at 5..5 expected 'LBracket', 'Colon', something else, 'Gt', "
       "'Plus', 'Tilde', 'Comma', or 'RParen'"},
      {"a b)",
       "Parse error: found 'RParen' at 3..4 expected 'LBracket', 'Colon', something else, 'Gt', "
       "'Plus', 'Tilde', 'Comma', or end of input"},
      {"a[x==1", "Parse error: found end of input at 5..5 expected something else, or 'RBracket'"},
      {"a[x]",
       "Parse error: found 'RBracket' at 3..4 expected something else, 'EqEq', 'Ne', 'Le', 'Ge', 'Lt', "
       "or 'Gt'"},
      {"a[name='x' I]", "Parse error: invalid flag, expected 'i' or 'r' at 6..7"},
      {"a[name='x' R]", "Parse error: invalid flag, expected 'i' or 'r' at 6..7"},
      {"a[name='x' ix]", "Parse error: invalid flag, expected 'i' or 'r' at 6..7"},
      {"a[name=x]", "Parse error: found 'Ident(\"x\")' at 4..5 expected something else"},
      {"a[name='x' r i]", "Parse error: found 'Ident(\"i\")' at 8..9 expected something else, or 'RBracket'"},
      {"a[foo]",
       "Parse error: unknown integer attribute, expected 'x', 'y', 'width', 'height', 'children_count', or "
       "'depth' at 2..3"},
      {"a[text='(' ri]", "Parse error: invalid regex pattern at 2..7"},
      {"a[name='a{1001}{1001}' r]", "Parse error: invalid regex pattern at 2..7"},
      // Refused by the engine's memory budget, not by its syntax.
      {R"(a[name='\\pL{1000}' r])", "Parse error: invalid regex pattern at 2..7"},
      {"a[name='\xff' r]", "Parse error: invalid regex pattern at 2..7"},
      {"a::scope",
       "Parse error: found 'Colon' at 2..3 expected 'Ident(\"scope\")', 'Ident(\"has\")', "
       "'Ident(\"not\")', 'Ident(\"require-state\")', 'Ident(\"exclude-state\")', "
       "'Ident(\"nth-child\")', or 'Ident(\"nth-last-child\")'"},
      {"a: scope",
       "Parse error: found 'Whitespace' at 2..3 expected 'Ident(\"scope\")', 'Ident(\"has\")', "
       "'Ident(\"not\")', 'Ident(\"require-state\")', 'Ident(\"exclude-state\")', "
       "'Ident(\"nth-child\")', or 'Ident(\"nth-last-child\")'"},
      {"a:Scope",
       "Parse error: found 'Ident(\"Scope\")' at 2..3 expected 'Ident(\"scope\")', 'Ident(\"has\")', "
       "'Ident(\"not\")', 'Ident(\"require-state\")', 'Ident(\"exclude-state\")', "
       "'Ident(\"nth-child\")', or 'Ident(\"nth-last-child\")'"},
      // The empty-compound check discards the name failure recorded inside it.
      {"a [ b", "Parse error: expected a role or at least one attribute or pseudo-class at 2..2"},
      {"a[name='x\"y' z]", "Parse error: invalid flag, expected 'i' or 'r' at 6..7"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of(c.text), c.message) << "text: " << c.text;
}

// Runs the two stages separately to reach the ParseError value behind the text. The same input
// stands in the edge-case table, so fields and rendering can be checked against each other.
TEST(ParseError, TheStructuredErrorMatchesItsRendering) {
  auto tokens = tokenize("a[x=1]");
  ASSERT_TRUE(tokens.has_value());
  auto parsed = parse_tokens(*tokens);
  ASSERT_FALSE(parsed.has_value());
  const ParseError& error = parsed.error();
  // The tokens are a, [, x, =, 1 and ], so the lone `=` has index 3 and the span covers just that
  // token.
  EXPECT_EQ(error.start, 3u);
  EXPECT_EQ(error.end, 4u);
  const auto& expected_found = std::get<ExpectedFound>(error.reason);
  ASSERT_TRUE(expected_found.found.has_value());
  EXPECT_EQ(expected_found.found->kind, TokenKind::Eq);
  // Seven entries are one "something else" followed by the six integer comparisons. ASSERT stops
  // the test before the indexing below could run past a shorter list.
  ASSERT_EQ(expected_found.expected.size(), 7u);
  EXPECT_EQ(expected_found.expected[0].kind, ExpectedItem::Kind::SomethingElse);
  EXPECT_EQ(expected_found.expected[6].token.kind, TokenKind::Gt);

  // An absent found token renders as end of input, and an empty expected list still renders as
  // "something else". Note that display leaves out the "Parse error: " prefix that
  // parse_selector's message carries.
  ParseError empty_list{5, 5, ExpectedFound{}};
  EXPECT_EQ(display(empty_list), "found end of input at 5..5 expected something else");
  // Built by hand because the tables above don't produce this message: there, an unknown attribute
  // name gets the integer list, even when a string follows it.
  ParseError message{1, 2, CheckMessage::UnknownStringAttribute};
  EXPECT_EQ(display(message),
            "unknown string attribute, expected 'name', 'description', 'states', 'states_en_us', 'text', or "
            "'actions' at 1..2");
  ParseError boolean{0, 1, CheckMessage::UnknownBooleanAttribute};
  EXPECT_EQ(display(boolean),
            "unknown boolean attribute, expected 'accessible_action', 'accessible_text', or 'accessible_selection' "
            "at 0..1");
}

}  // namespace
}  // namespace corvane::selector
