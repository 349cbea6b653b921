// The caret lines the command line prints under a selector's parse or lexing
// error: under the tokens the error names, in columns of the terminal.
#include <gtest/gtest.h>

#include <string>

#include "client/selector_commands.h"
#include "wrapper/selector/parser.h"

namespace corvane::client {
namespace {

TEST(CaretLines, MarkWhatTheParserNames) {
  struct Case {
    const char* selector;
    const char* caret;  // the second line, without its indent of two
  };
  const Case cases[] = {
      {"push_button[x=1]", "             ^"},        // found 'Eq' at 3..4
      {"> push_button", "^^^^^^^^^^^^^"},            // the whole relative selector, 0..3
      {"push_button[", "            ^"},             // the end of the input
      {"label[name='ΟΔΟΣ'] >> text", "                    ^"},  // the second >; Greek letters take one column each
      {"a:nth-child(99999999999)", "            ^"},   // a lexing error: where lexing stopped
      {"a, $b", "   ^"},
  };
  for (const Case& c : cases) {
    auto parsed = selector::parse_selector(c.selector);
    ASSERT_FALSE(parsed.has_value()) << c.selector;
    const std::string lines = caret_lines(c.selector, parsed.error().message);
    EXPECT_EQ(lines, "  " + std::string(c.selector) + "\n  " + c.caret + "\n") << parsed.error().message;
  }
  EXPECT_EQ(caret_lines("x", "No element matched selector x"), "");
  EXPECT_EQ(caret_lines("a\nb", "Parse error: found 'Ident' at 2..3 expected Comma"), "  a\\nb\n     ^\n");
}

}  // namespace
}  // namespace corvane::client
