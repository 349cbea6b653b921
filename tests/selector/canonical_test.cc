// Canonical text of parsed selectors, as a table of {text, canonical text}.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wrapper/selector/canonical.h"
#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

// Parses a selector text and compares what to_text writes for the tree with a fixed canonical
// spelling. One test runs whole selectors through canonical_of, which folds a parse failure into
// its result as "error: ...", so a rejected text shows up as a readable mismatch. The other parses
// one selector, walks down its tree and renders each kind of node by itself, which shows which
// node contributes which brackets, colons and blanks.
std::string canonical_of(std::string_view text) {
  auto selector = parse_selector(text);
  if (!selector) return "error: " + selector.error().message;
  return to_text(*selector);
}

struct CanonicalCase {
  std::string_view text;
  std::string_view canonical;
};

TEST(Canonical, RebuildsTheText) {
  // A blank in the output can come from a combinator or from a separator. In "a:has(b, > c)" the
  // bare b has an implied descendant combinator, written " ", and the child combinator is written
  // " > ". Joined with ", " this gives "( b,  > c)", with two blanks after the comma. A star is
  // dropped once an attribute test or pseudo-class follows it, so "*[x == -1]" becomes "[x==-1]",
  // while a lone "*" stays.
  const CanonicalCase cases[] = {
      {"push_button[name='OK' i]:nth-child(2)", "push_button[name='OK' i]:nth-child(2)"},
      {R"(push_button[ name = "OK" i ])", "push_button[name='OK' i]"},
      {"a>b", "a > b"},
      {"a  >  b", "a > b"},
      {"a > b", "a > b"},
      {"a   b", "a b"},
      {"a\t\nb", "a b"},
      {"a+b~c", "a + b ~ c"},
      {"a > b + d ~ e f", "a > b + d ~ e f"},
      {"*", "*"},
      {"a:has(*:scope)", "a:has(:scope)"},
      {"*[x == -1]", "[x==-1]"},
      {"*:nth-child(3)", ":nth-child(3)"},
      {R"([name^="it's"])", R"([name^='it\'s'])"},
      {"a:has(b, > c)", "a:has( b,  > c)"},
      {"a:has(+ b, ~ c)", "a:has( + b,  ~ c)"},
      {"a:has(:scope > b)", "a:has(:scope > b)"},
      {"a:not(b)", "a:not(b)"},
      {"a:not( b ,c )", "a:not(b, c)"},
      {"a:require-state(enabled)", "a:require-state(enabled)"},
      {"a:exclude-state( focused )", "a:exclude-state(focused)"},
      {":nth-last-child(-4)", ":nth-last-child(-4)"},
      {R"([name='^a\\d' r])", R"([name='^a\d' r])"},
      {"[name='x' ri]", "[name='x' r i]"},
      {"[name='x' i]", "[name='x' i]"},
      {"a,b", "a, b"},
      {"a , b,c", "a, b, c"},
      {"a[y!=0][width<=1][height>=2][children_count<3][depth>4][x==5]",
       "a[y!=0][width<=1][height>=2][children_count<3][depth>4][x==5]"},
      {"a[name='x'][description~='x'][states^='x'][states_en_us$='x'][text*='x'][actions='x']",
       "a[name='x'][description~='x'][states^='x'][states_en_us$='x'][text*='x'][actions='x']"},
      {"a[ accessible_action ][accessible_text][accessible_selection]",
       "a[accessible_action][accessible_text][accessible_selection]"},
      // Attribute tests come first, then pseudo-classes, each in order.
      {"a:nth-child(1)[x==1]", "a[x==1]:nth-child(1)"},
      // Nothing but the single quote is escaped.
      {"a[name=\"tab\\tand\\nline\"]", "a[name='tab\tand\nline']"},
      {R"(a[name='back\\slash "dq"'])", R"(a[name='back\slash "dq"'])"},
  };
  for (const CanonicalCase& c : cases) EXPECT_EQ(canonical_of(c.text), c.canonical) << "text: " << c.text;
}

TEST(Canonical, RendersEachNodeType) {
  auto parsed = parse_selector("a > b[x==1][name='q' i]:has(> c):nth-child(2)");
  ASSERT_TRUE(parsed.has_value());
  // A reference into parsed, which has to stay alive and unmoved for the checks below. The text
  // has no comma, so index 0 is its single alternative.
  const ComplexSelector& complex = parsed->alternatives[0];
  EXPECT_EQ(to_text(complex), "a > b[x==1][name='q' i]:has( > c):nth-child(2)");
  EXPECT_EQ(to_text(complex.last), "b[x==1][name='q' i]:has( > c):nth-child(2)");
  // The body holds what stands left of the last compound, each entry paired with the combinator on
  // its right: here a with " > ".
  EXPECT_EQ(to_text(complex.body[0].first), "a");
  EXPECT_EQ(to_text(complex.body[0].second), " > ");
  // An attribute test renders without brackets; the compound adds them. A pseudo-class brings its
  // own colon.
  EXPECT_EQ(to_text(complex.last.attrs[0]), "x==1");
  EXPECT_EQ(to_text(complex.last.attrs[1]), "name='q' i");
  EXPECT_EQ(to_text(complex.last.pseudo_classes[0]), ":has( > c)");
  EXPECT_EQ(to_text(complex.last.pseudo_classes[1]), ":nth-child(2)");
  EXPECT_EQ(to_text(Combinator::Descendant), " ");
  EXPECT_EQ(to_text(StrAttr::StatesEnUs), "states_en_us");
  EXPECT_EQ(to_text(IntAttr::ChildrenCount), "children_count");
  EXPECT_EQ(to_text(BoolAttr::AccessibleSelection), "accessible_selection");
  EXPECT_EQ(to_text(StrOp::Ends), "$=");
  EXPECT_EQ(to_text(IntOp::Ge), ">=");
  // A value the parser never leaves out is still written when absent.
  EXPECT_EQ(to_text(AttrTest{IntTest{IntAttr::Depth, IntOp::Lt, std::nullopt}}), "depth<None");
  // A compound with no role, attribute test or pseudo-class must still render as something the
  // parser accepts, hence the star.
  EXPECT_EQ(to_text(CompoundSelector{}), "*");
}

}  // namespace
}  // namespace corvane::selector
