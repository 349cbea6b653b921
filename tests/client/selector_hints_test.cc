// The caret lines the command line prints under a selector's parse or lexing
// error: under the tokens the error names, in columns of the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "client/selector_commands.h"
#include "client/selector_slips.h"
#include "wrapper/selector/parser.h"

namespace corvane::client {
namespace {

TEST(CaretLines, MarkWhatTheParserNames) {
  struct Case {
    const char* selector;
    const char* caret;  // the second line, without its indent of two
  };
  const Case cases[] = {
      {"push_button[x=1]", "             ^"},                   // found 'Eq' at 3..4
      {"> push_button", "^^^^^^^^^^^^^"},                       // the whole relative selector, 0..3
      {"push_button[", "            ^"},                        // the end of the input
      {"label[name='ΟΔΟΣ'] >> text", "                    ^"},  // the second >; Greek letters take one column each
      {"a:nth-child(99999999999)", "            ^"},            // a lexing error: where lexing stopped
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

// The usual slips, each said in plain words with what to write instead.
TEST(SelectorSlips, SayTheUsualSlipsInPlainWords) {
  struct Case {
    const char* selector;
    std::vector<std::string> slips;
  };
  const Case cases[] = {
      {"[name=Save As]", {"the value Save As needs quotes: [name='Save As']"}},
      {"push_button[name=Save]", {"the value Save needs quotes: [name='Save']"}},
      {"text[description^=Enter the name]", {"the value Enter the name needs quotes: [description^='Enter the name']"}},
      {"[name]", {"[name] needs an operator and a quoted value, e.g. [name='...'] (or *= for a part of it)"}},
      {"panel > [ name ]", {"[name] needs an operator and a quoted value, e.g. [name='...'] (or *= for a part of it)"}},
      {"push_buton", {"push_buton is not a role of Java's accessibility; did you mean push_button?"}},
      {"pushbutton[name='OK']", {"pushbutton is not a role of Java's accessibility; did you mean push_button?"}},
      {"panel > lable", {"lable is not a role of Java's accessibility; did you mean label or table?"}},
      {"panel:has(chek_box)", {"chek_box is not a role of Java's accessibility; did you mean check_box?"}},
      {"frobnicator", {"frobnicator is not a role of Java's accessibility"}},
      {"[name='Save As]", {"the quote ' here is not closed: end the value with ' too"}},
      {"lable[name=OK]",
       {"lable is not a role of Java's accessibility; did you mean label or table?",
        "the value OK needs quotes: [name='OK']"}},
      // No slips: good selectors, pseudo-class names and their arguments, attribute names.
      {"push_button[name='Save As']", {}},
      {"list_item:nth-child(2), text:focused", {}},
      {"panel:not([name='x']) > *", {}},
      {"table[rows>3]", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selector_slips(c.selector), c.slips) << c.selector;
  }
  EXPECT_TRUE(std::is_sorted(standard_roles().begin(), standard_roles().end()));
  EXPECT_EQ(nearest_roles("menuitem"), std::vector<std::string>{"menu_item"});
}

}  // namespace
}  // namespace corvane::client
