// Syntax trees built by the parser, compared through the structural dump.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "wrapper/selector/dump.h"
#include "wrapper/selector/parser.h"

namespace corvane::selector {
namespace {

// Turns a text into one comparable string by parsing and dumping it, so the tables check the
// tree's whole structure without walking its nodes.
std::string tree_of(std::string_view text) {
  auto selector = parse_selector(text);
  // The prefix keeps a failure distinct from a dump, and the parser's message then appears in the
  // mismatch output of the row.
  if (!selector) return "error: " + selector.error().message;
  return dump(*selector);
}

// Dump fragments, to keep the tables readable.
std::string role(std::string_view name) {
  // Covers a compound with a role and nothing else. The name is put in quotes unescaped, so it
  // suits plain role names only.
  return "CompoundSelector { role: Some(\"" + std::string(name) + "\"), attrs: [], pseudo_classes: [] }";
}
// The arguments are finished dump text. The caller passes the role as `Some("a")` or `None`, and
// joins several attributes or pseudo-classes with a comma and a blank.
std::string compound(std::string_view role_dump, std::string_view attrs, std::string_view pseudo_classes) {
  return "CompoundSelector { role: " + std::string(role_dump) + ", attrs: [" + std::string(attrs) +
         "], pseudo_classes: [" + std::string(pseudo_classes) + "] }";
}
// The body is listed from right to left, and each compound is paired with the combinator that
// follows it in the text. For `a > b c` the last compound is c, and the body is (b, Descendant),
// (a, Child). Passing the pairs in reading order would describe a different tree.
std::string complex(std::string_view head, std::string_view body, std::string_view last) {
  return "ComplexSelector { head: " + std::string(head) + ", body: [" + std::string(body) +
         "], last: " + std::string(last) + " }";
}
std::string selector(std::string_view alternatives) {
  return "Selector { alternatives: [" + std::string(alternatives) + "] }";
}
// Wraps the commonest shape: one alternative with no leading combinator and no chain before its
// last compound.
std::string single(std::string_view last) { return selector(complex("None", "", last)); }
// The value comes in already wrapped, as `Plain("x")` or `Regex(Regex("x"))`. That wrapper is the
// only trace of the `r` flag, since the flags part of the dump shows case-insensitivity alone.
// Name and operator use the dump's spelling, such as StatesEnUs and ContainsWord.
std::string str_test(std::string_view name, std::string_view op, std::string_view value, bool insensitive) {
  return "Str { name: " + std::string(name) + ", op: " + std::string(op) + ", value: " + std::string(value) +
         ", flags: AttrFlags { case_insensitive: " + (insensitive ? "true" : "false") + " } }";
}
std::string int_test(std::string_view name, std::string_view op, std::string_view value) {
  return "Int { name: " + std::string(name) + ", op: " + std::string(op) + ", value: Some(" + std::string(value) +
         ") }";
}

// The text can be a view because it comes from a literal. The tree is an owning string because the
// helpers build it at run time, and a view of their temporary results would dangle once the row is
// initialized.
struct TreeCase {
  std::string_view text;
  std::string tree;
};

// Spells out the full dump without the helpers. The tables build their expectations from those
// helpers, so this literal shows the exact format independently of them.
TEST(ParseTree, RendersARoleWithACaseInsensitiveAttributeAndAnNthChild) {
  EXPECT_EQ(tree_of("push_button[name='OK' i]:nth-child(2)"),
            "Selector { alternatives: [ComplexSelector { head: None, body: [], last: CompoundSelector { role: "
            "Some(\"push_button\"), attrs: [Str { name: Name, op: Eq, value: Plain(\"OK\"), flags: AttrFlags { "
            "case_insensitive: true } }], pseudo_classes: [NthChild(2)] } }] }");
}

// Blanks around an explicit combinator or a comma vanish, while a run of blanks alone means
// Descendant: `a  >b` equals `a>b`, but `a [x==1]` is a chain whose last compound has no role. `*`
// also dumps as role None, so `*[x==1]` gives the same tree as a test without a role.
TEST(ParseTree, BuildsCompoundsAndChains) {
  // The longest chain, `a > b + d ~ e f`, shows the order best: f is last, then the body goes back
  // through e with Descendant, d with SubsequentSibling, b with NextSibling and a with Child.
  const TreeCase cases[] = {
      {"a", single(role("a"))},
      {"*", single("CompoundSelector { role: None, attrs: [], pseudo_classes: [] }")},
      {"Push_Button-2", single(role("Push_Button-2"))},
      {"has", single(role("has"))},
      {"a,b", selector(complex("None", "", role("a")) + ", " + complex("None", "", role("b")))},
      {"a , b", selector(complex("None", "", role("a")) + ", " + complex("None", "", role("b")))},
      {"a,\n\tb", selector(complex("None", "", role("a")) + ", " + complex("None", "", role("b")))},
      {"a > b c", selector(complex("None", "(" + role("b") + ", Descendant), (" + role("a") + ", Child)", role("c")))},
      {"a>b", selector(complex("None", "(" + role("a") + ", Child)", role("b")))},
      {"a  >b", selector(complex("None", "(" + role("a") + ", Child)", role("b")))},
      {"a\t\n b", selector(complex("None", "(" + role("a") + ", Descendant)", role("b")))},
      {"a > b + d ~ e f",
       selector(complex("None",
                        "(" + role("e") + ", Descendant), (" + role("d") + ", SubsequentSibling), (" + role("b") +
                            ", NextSibling), (" + role("a") + ", Child)",
                        role("f")))},
      {"a [x==1]",
       selector(complex("None", "(" + role("a") + ", Descendant)", compound("None", int_test("X", "Eq", "1"), "")))},
      {"*[x==1]", single(compound("None", int_test("X", "Eq", "1"), ""))},
  };
  for (const TreeCase& c : cases) EXPECT_EQ(tree_of(c.text), c.tree) << "text: " << c.text;
}

// Three layers of escaping meet here: the C++ literal, the selector string and the dump. Raw
// literals remove the first. In `'a\'b\\c'` the selector escapes yield a'b\c, and the dump doubles
// the backslash again. An escape without a special meaning drops its backslash, so `\.` and `\d`
// become a dot and the letter d.
TEST(ParseTree, BuildsAttributeTests) {
  // A regex needs its backslash doubled in the selector: `'\\d+' r` yields the pattern \d+, shown
  // with two backslashes in the dump. The flag letters may come in either order, may repeat, as in
  // `rii`, and may follow the closing quote without a blank. The integer row includes -2147483648,
  // the smallest 32-bit value, which must be accepted.
  const TreeCase cases[] = {
      {"[ x >= -5 ]", single(compound("None", int_test("X", "Ge", "-5"), ""))},
      {"a[y!=0][width<=1][height>=2][children_count<3][depth>4][x==-2147483648]",
       single(compound("Some(\"a\")",
                       int_test("Y", "Ne", "0") + ", " + int_test("Width", "Le", "1") + ", " +
                           int_test("Height", "Ge", "2") + ", " + int_test("ChildrenCount", "Lt", "3") + ", " +
                           int_test("Depth", "Gt", "4") + ", " + int_test("X", "Eq", "-2147483648"),
                       ""))},
      {"a[name='x'][description~='x'][states^='x'][states_en_us$='x'][text*='x'][actions='x']",
       single(compound("Some(\"a\")",
                       str_test("Name", "Eq", "Plain(\"x\")", false) + ", " +
                           str_test("Description", "ContainsWord", "Plain(\"x\")", false) + ", " +
                           str_test("States", "Starts", "Plain(\"x\")", false) + ", " +
                           str_test("StatesEnUs", "Ends", "Plain(\"x\")", false) + ", " +
                           str_test("Text", "Contains", "Plain(\"x\")", false) + ", " +
                           str_test("Actions", "Eq", "Plain(\"x\")", false),
                       ""))},
      {R"(a[name='a\'b\\c' i])",
       single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("a'b\\c"))", true), ""))},
      {R"(a[name="x\ty"])", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("x\ty"))", false), ""))},
      {R"(a[name='x\ny\.z\d'])",
       single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("x\ny.zd"))", false), ""))},
      {"a[name='line\nfeed']",
       single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("line\nfeed"))", false), ""))},
      {R"(a[name="it's"])", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("it's"))", false), ""))},
      {R"(a[name='say "hi"'])",
       single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("say \"hi\""))", false), ""))},
      {"a[name='']", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain(""))", false), ""))},
      {R"(a[name='\\d+' r])",
       single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Regex(Regex("\\d+")))", false), ""))},
      {R"([name='^a\\d' r])", single(compound("None", str_test("Name", "Eq", R"(Regex(Regex("^a\\d")))", false), ""))},
      {"a[name='x' ir]", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Regex(Regex("x")))", true), ""))},
      {"a[name='x' ri]", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Regex(Regex("x")))", true), ""))},
      {"a[name='x' rii]", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Regex(Regex("x")))", true), ""))},
      {"a[name='x'i]", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("x"))", true), ""))},
      {"a[name='x' ]", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("x"))", false), ""))},
      {"a[ name = \"OK\" i ]", single(compound("Some(\"a\")", str_test("Name", "Eq", R"(Plain("OK"))", true), ""))},
      {"a[accessible_action]", single(compound("Some(\"a\")", "Bool { name: AccessibleAction }", ""))},
      {"a[accessible_action ]", single(compound("Some(\"a\")", "Bool { name: AccessibleAction }", ""))},
      {"a[ accessible_action]", single(compound("Some(\"a\")", "Bool { name: AccessibleAction }", ""))},
      {"[accessible_text][accessible_selection]",
       single(compound("None", "Bool { name: AccessibleText }, Bool { name: AccessibleSelection }", ""))},
  };
  for (const TreeCase& c : cases) EXPECT_EQ(tree_of(c.text), c.tree) << "text: " << c.text;
}

// Selectors inside :has() start from a scope. One that names no combinator gets the head
// Descendant, and an explicit one such as `>` takes its place. With :scope written out the head
// stays None, because the scope is then a compound within the chain. Selectors inside :not() get
// no such default head.
TEST(ParseTree, BuildsPseudoClasses) {
  // Shared by the first two rows, which differ only in the blanks inside the parentheses. Those
  // blanks must not count as a combinator of their own.
  const std::string has_b = selector(complex("Some(Descendant)", "", role("b")));
  // In `:scope > b` the scope compound goes into the body, paired with Child, and b is last.
  // `*:scope` adds nothing to the tree, since `*` is just an absent role. Zero and negative
  // positions for :nth-child() are kept as written, not refused by the parser.
  const TreeCase cases[] = {
      {"a:has(b)", single(compound("Some(\"a\")", "", "Has(" + has_b + ")"))},
      {"a:has( b )", single(compound("Some(\"a\")", "", "Has(" + has_b + ")"))},
      {"a:has(> b, + c)", single(compound("Some(\"a\")", "",
                                          "Has(" +
                                              selector(complex("Some(Child)", "", role("b")) + ", " +
                                                       complex("Some(NextSibling)", "", role("c"))) +
                                              ")"))},
      {"a:has(~ b)",
       single(compound("Some(\"a\")", "", "Has(" + selector(complex("Some(SubsequentSibling)", "", role("b"))) + ")"))},
      {"a:has(:scope b)",
       single(compound("Some(\"a\")", "",
                       "Has(" +
                           selector(complex("None", "(" + compound("None", "", "Scope") + ", Descendant)", role("b"))) +
                           ")"))},
      {"a:has(:scope > b)",
       single(compound(
           "Some(\"a\")", "",
           "Has(" + selector(complex("None", "(" + compound("None", "", "Scope") + ", Child)", role("b"))) + ")"))},
      {"a:has(*:scope)", single(compound("Some(\"a\")", "",
                                         "Has(" + selector(complex("None", "", compound("None", "", "Scope"))) + ")"))},
      {"a:has([x==1]:scope[name='a'])",
       single(compound(
           "Some(\"a\")", "",
           "Has(" +
               selector(complex(
                   "None", "",
                   compound("None", int_test("X", "Eq", "1") + ", " + str_test("Name", "Eq", "Plain(\"a\")", false),
                            "Scope"))) +
               ")"))},
      {"a:not(b)", single(compound("Some(\"a\")", "", "Not(" + single(role("b")) + ")"))},
      {"a:not(b, c d)", single(compound("Some(\"a\")", "",
                                        "Not(" +
                                            selector(complex("None", "", role("b")) + ", " +
                                                     complex("None", "(" + role("c") + ", Descendant)", role("d"))) +
                                            ")"))},
      {"a:not(b:has(> c))",
       single(compound(
           "Some(\"a\")", "",
           "Not(" +
               single(compound("Some(\"b\")", "", "Has(" + selector(complex("Some(Child)", "", role("c"))) + ")")) +
               ")"))},
      {"a:require-state(enabled)", single(compound("Some(\"a\")", "", "RequireState(\"enabled\")"))},
      {"a:exclude-state( focused )", single(compound("Some(\"a\")", "", "ExcludeState(\"focused\")"))},
      {":nth-child(0)", single(compound("None", "", "NthChild(0)"))},
      {":nth-child(-3)", single(compound("None", "", "NthChild(-3)"))},
      {":nth-last-child(12)", single(compound("None", "", "NthLastChild(12)"))},
      {"a:nth-child(1):nth-last-child(2)", single(compound("Some(\"a\")", "", "NthChild(1), NthLastChild(2)"))},
      // Attribute tests and pseudo-classes interleave; each list keeps its order.
      {"a:nth-child(1)[x==1]:require-state(s)[y==2]",
       single(compound("Some(\"a\")", int_test("X", "Eq", "1") + ", " + int_test("Y", "Eq", "2"),
                       "NthChild(1), RequireState(\"s\")"))},
  };
  for (const TreeCase& c : cases) EXPECT_EQ(tree_of(c.text), c.tree) << "text: " << c.text;
}

// An alternative counts as relative if it has a head or mentions :scope. Selectors nested in its
// pseudo-classes have no influence, and the cases below take these conditions one by one.
TEST(ParseTree, IsRelativeLooksAtTheAlternativeOnly) {
  // Follows the first pseudo-class of the first alternative, which must be a Has, or std::get
  // throws. The spelled-out return type keeps the result a reference into the outer tree, so the
  // parsed selector has to outlive it.
  auto first_nested = [](const Selector& outer) -> const ComplexSelector& {
    return std::get<Has>(outer.alternatives[0].last.pseudo_classes[0]).selector->alternatives[0];
  };
  // `a :scope` inside :has() has no head but is relative through :scope.
  auto scoped = parse_selector("x:has(a :scope)");
  ASSERT_TRUE(scoped.has_value());
  // Checking the missing head first shows that the next result can come only from :scope.
  EXPECT_FALSE(first_nested(*scoped).head.has_value());
  EXPECT_TRUE(is_relative(first_nested(*scoped)));
  auto child = parse_selector("x:has(> a)");
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(is_relative(first_nested(*child)));
  auto plain = parse_selector("x:has(a)");
  ASSERT_TRUE(plain.has_value());
  // No combinator is written in `x:has(a)`, yet the answer is true, because the parser supplied
  // the Descendant head.
  EXPECT_TRUE(is_relative(first_nested(*plain)));

  auto top = parse_selector("a:has(> b)");
  ASSERT_TRUE(top.has_value());
  // The `>` belongs to the alternative inside :has(). Counting it here would make the outer
  // selector relative, and such selectors are refused at the top level.
  EXPECT_FALSE(is_relative(top->alternatives[0]));
  // A default-constructed alternative has neither a head nor :scope, so the empty case is false.
  EXPECT_FALSE(is_relative(ComplexSelector{}));
}

// Looks at the compiled object, which the dump can't show: there a regex appears only as its
// pattern text.
TEST(ParseTree, RegexIsCompiledUnanchoredAndKeepsItsPattern) {
  auto parsed = parse_selector(R"(a[name='b\\d+' r])");
  ASSERT_TRUE(parsed.has_value());
  // Both references point into the parsed selector, which stays alive until the end of the test.
  // std::get also checks the kinds, since it throws if the attribute isn't a string test or its
  // value isn't a regex.
  const auto& test = std::get<StrTest>(parsed->alternatives[0].last.attrs[0]);
  const auto& regex = std::get<Regex>(test.value);
  // The pattern is the string after the selector's own unescaping, so the doubled backslash of the
  // input has become a single one.
  EXPECT_EQ(regex.pattern(), R"(b\d+)");
  ASSERT_NE(regex.regex, nullptr);
  // The match `b12` lies in the middle of the subject, so an anchored pattern would fail. The next
  // check uses a capital B and must not match, because the selector carries no `i` flag.
  EXPECT_TRUE(RE2::PartialMatch("xxb12yy", *regex.regex));
  EXPECT_FALSE(RE2::PartialMatch("B12", *regex.regex));
}

TEST(ParseTree, DumpListJoinsSelectors) {
  std::vector<Selector> selectors;
  selectors.push_back(std::move(*parse_selector("a")));
  selectors.push_back(std::move(*parse_selector("*")));
  // Elements are joined with a comma and a blank inside square brackets, each in the same form as
  // a single dump. An empty list gives the bare brackets.
  EXPECT_EQ(dump_list(selectors), "[" + single(role("a")) + ", " +
                                      single("CompoundSelector { role: None, attrs: [], pseudo_classes: [] }") + "]");
  EXPECT_EQ(dump_list({}), "[]");
}

}  // namespace
}  // namespace corvane::selector
