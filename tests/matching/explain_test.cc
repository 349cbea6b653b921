// Explain over a small snapshot built through the real loader from the fake
// bridge: for chains that break at each position, the per-compound counts,
// where the chain breaks, the near misses and the short form.
//
//   R frame "Main"
//   +- panel "form"
//   |    label "Name:"  text ""  push button "OK"  push button "Cancel"
//   +- dialog "Save"
//   |    +- panel "buttons"
//   |         push button "Save"
//   +- tool bar "tools"
//        toggle button "Bold"
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/matching/fake_snapshot_test.h"
#include "tests/support/fake_elements.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/selector/canonical.h"
#include "wrapper/selector/explain.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/snapshot/tree.h"

namespace corvane::selector {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

// Without states: what the matching reads of them is not what these tests are about.
Element element(std::u16string role, std::u16string name) {
  return test_support::element(std::move(role), std::move(name), u"");
}

class ExplainTest : public test_support::FakeSnapshotTest {
 protected:
  void SetUp() override {
    FakeSnapshotTest::SetUp();
    auto add = [](ElementId parent, Element e) {
      const ElementId id = fake_bridge::add_element(std::move(e));
      fake_bridge::add_child(parent, id);
      return id;
    };
    const ElementId root = fake_bridge::add_element(element(u"frame", u"Main"));
    const ElementId form = add(root, element(u"panel", u"form"));
    add(form, element(u"label", u"Name:"));
    add(form, element(u"text", u""));
    add(form, element(u"push button", u"OK"));
    add(form, element(u"push button", u"Cancel"));
    const ElementId dialog = add(root, element(u"dialog", u"Save"));
    const ElementId buttons = add(dialog, element(u"panel", u"buttons"));
    add(buttons, element(u"push button", u"Save"));
    const ElementId tools = add(root, element(u"tool bar", u"tools"));
    add(tools, element(u"toggle button", u"Bold"));
    tree_.emplace(snapshot_of(root));
    ASSERT_EQ(tree_->nodes().size(), 11u);
    live_before_ = fake_bridge::live_references();
  }

  void TearDown() override {
    // Compared while the snapshot still exists, since the level includes its references; the
    // releases made by the reset are then covered by the bad_releases check.
    EXPECT_EQ(fake_bridge::live_references(), live_before_) << "explaining takes no reference";
    tree_.reset();
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }

  std::optional<Tree> tree_;
  std::size_t live_before_ = 0;
};

// alone is how many nodes satisfy the compound by itself. with_combinators is how many subject
// nodes still match once the chain reaches leftwards to this compound, so it can be the larger
// one: for "panel push_button", 2 panels hold 3 buttons, giving {2, 3}.
struct Counts {
  std::size_t alone;
  std::size_t with_combinators;
};

struct Case {
  const char* selector;
  std::size_t matches;
  // Index, counted from the right with the subject as 0, of the first compound whose
  // with_combinators is zero; nullopt when the whole chain matches.
  std::optional<std::size_t> breaks_at;
  std::vector<Counts> compounds;  // from the right
  std::string short_form;         // a part of it
};

TEST_F(ExplainTest, ChainsBreakWhereTheCountDropsToZero) {
  const Case cases[] = {
      {"push_button[name='OK']", 1, std::nullopt, {{1, 1}}, "push_button[name='OK'] matches 1 node now"},
      // The subject itself: nothing satisfies it.
      {"push_button[name='Oh']",
       0,
       0,
       {{0, 0}},
       "nothing is push_button[name='Oh']; nearest: push_button \"OK\" (name differs)"},
      // The subject is there, its parent is not what the chain wants.
      {"dialog > push_button[name='Save']",
       0,
       1,
       {{1, 1}, {1, 0}},
       "1 node is dialog, but no match of push_button[name='Save'] (1) is a child of one of them"},
      {"dialog push_button[name='OK']",
       0,
       1,
       {{1, 1}, {1, 0}},
       "1 node is dialog, but no match of push_button[name='OK'] (1) is inside one of them"},
      // Three compounds, breaking at the leftmost, at the middle, and not at all.
      {"frame[name='Nope'] panel push_button",
       0,
       2,
       {{3, 3}, {2, 3}, {0, 0}},
       "nothing is frame[name='Nope']; nearest: frame \"Main\" (name differs)"},
      {"frame tool_bar > push_button",
       0,
       1,
       {{3, 3}, {1, 0}, {1, 0}},
       "1 node is tool_bar, but no match of push_button (3) is a child of one of them"},
      {"dialog panel > push_button", 1, std::nullopt, {{3, 3}, {2, 3}, {1, 1}}, "matches 1 node now"},
      // Sibling combinators.
      {"label[name='Name:'] + text", 1, std::nullopt, {{1, 1}, {1, 1}}, "matches 1 node now"},
      {"label[name='Name:'] + push_button",
       0,
       1,
       {{3, 3}, {1, 0}},
       "1 node is label[name='Name:'], but no match of push_button (3) is right after one of them"},
      {"text ~ label", 0, 1, {{1, 1}, {1, 0}}, "is after one of them"},
      // A role no node has: the closest existing roles, and what passes every other test.
      {"pushbutton[name='OK']",
       0,
       0,
       {{0, 0}},
       "nothing is pushbutton[name='OK']; no element has its role (closest: push_button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    auto explained = explain(*tree_, c.selector);
    ASSERT_TRUE(explained.has_value());
    EXPECT_EQ(explained->matches, c.matches);
    ASSERT_EQ(explained->alternatives.size(), 1u);
    const AlternativeReport& alternative = explained->alternatives[0];
    EXPECT_EQ(alternative.breaks_at, c.breaks_at);
    EXPECT_EQ(alternative.matches, c.matches);
    ASSERT_EQ(alternative.compounds.size(), c.compounds.size());
    for (std::size_t k = 0; k < c.compounds.size(); ++k) {
      EXPECT_EQ(alternative.compounds[k].alone, c.compounds[k].alone) << "compound " << k;
      EXPECT_EQ(alternative.compounds[k].with_combinators, c.compounds[k].with_combinators) << "compound " << k;
      EXPECT_EQ(alternative.compounds[k].combinator.has_value(), k > 0);
    }
    const std::string short_form = render_short(*explained);
    EXPECT_NE(short_form.find(c.short_form), std::string::npos) << short_form;
    EXPECT_NE(render(*explained).find(explained->selector), std::string::npos);
  }
}

// The counts come from one search of the whole selector; each must be what a
// search of that part of the selector alone finds.
TEST_F(ExplainTest, EachCountIsWhatASearchOfThatPartAloneFinds) {
  const char* selectors[] = {
      "frame panel push_button, dialog > panel > push_button[name='Save'], tool_bar toggle_button",
      "panel:has(push_button) > *",
      "*:not(panel) > push_button, frame > * > push_button + push_button",
      "label ~ push_button[name='Cancel'], label + text ~ push_button",
      "dialog push_button, frame push_button, panel > label + text",
      "frame > dialog panel > push_button ~ push_button",
      "[name='OK'], tool_bar > *, * > * > *",
      "frame dialog > panel, panel[name='form'] > :not(label) + push_button",
  };
  for (const char* text : selectors) {
    SCOPED_TRACE(text);
    auto explained = explain(*tree_, text);
    ASSERT_TRUE(explained.has_value());
    auto count = [&](const std::string& part) {
      auto parsed = parse_selector(part);
      EXPECT_TRUE(parsed.has_value()) << part;
      return parsed ? find_all_matches(*tree_, *parsed).size() : 0;
    };
    EXPECT_EQ(explained->matches, count(text));
    auto whole = parse_selector(text);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(explained->nodes_visited, candidate_nodes(*tree_, *whole).size());
    for (const AlternativeReport& alternative : explained->alternatives) {
      std::string chain;  // from compound k to the subject
      for (std::size_t k = 0; k < alternative.compounds.size(); ++k) {
        const CompoundReport& compound = alternative.compounds[k];
        if (k > 0) {
          const Combinator combinator = *compound.combinator;
          chain =
              (combinator == Combinator::Descendant ? std::string(" ") : " " + std::string(to_text(combinator)) + " ") +
              chain;
        }
        chain = compound.text + chain;
        EXPECT_EQ(compound.alone, count(compound.text)) << alternative.text << " [" << k << "]";
        EXPECT_EQ(compound.with_combinators, count(chain)) << chain;
      }
      EXPECT_EQ(alternative.matches, count(alternative.text));
    }
  }
}

TEST_F(ExplainTest, NearMissesOfANamedRoleComeClosestNameFirst) {
  auto explained = explain(*tree_, "push_button[name='Cancle']");
  ASSERT_TRUE(explained.has_value());
  const CompoundReport& subject = explained->alternatives[0].compounds[0];
  // All three push buttons have the right role and fail on the name alone. Counted as in the
  // EditDistance test, "Cancel" is 2 edits from "Cancle", "Save" 4 and "OK" 6.
  ASSERT_EQ(subject.candidates.size(), 3u);
  EXPECT_EQ(subject.candidates[0].name, "Cancel");
  // The bridge reports "push button"; the snapshot stores the role with an underscore, which is
  // the form selectors use.
  EXPECT_EQ(subject.candidates[0].role, "push_button");
  EXPECT_EQ(subject.candidates[0].differs, "name differs");
  EXPECT_TRUE(subject.role_exists);
  EXPECT_TRUE(subject.closest_roles.empty());
}

TEST_F(ExplainTest, AMissingRoleNamesTheClosestRolesAndTheElementsThatFitOtherwise) {
  auto explained = explain(*tree_, "pushbutton[name='OK']");
  ASSERT_TRUE(explained.has_value());
  const CompoundReport& subject = explained->alternatives[0].compounds[0];
  EXPECT_FALSE(subject.role_exists);
  ASSERT_FALSE(subject.closest_roles.empty());
  EXPECT_EQ(subject.closest_roles[0], "push_button");
  // With the role test set aside, the name test still applies, and only one element is called
  // "OK".
  ASSERT_EQ(subject.candidates.size(), 1u);
  EXPECT_EQ(subject.candidates[0].name, "OK");
  EXPECT_EQ(subject.candidates[0].differs, "role differs");
  // A bare role that nobody has lists roles only: every node would "fit otherwise".
  auto bare = explain(*tree_, "slider");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->alternatives[0].compounds[0].candidates.empty());
  // The snapshot has eight distinct roles, enough to fill the list only while kMaxClosestRoles is
  // at most eight.
  EXPECT_EQ(bare->alternatives[0].compounds[0].closest_roles.size(), kMaxClosestRoles);
}

TEST_F(ExplainTest, EveryAlternativeIsExplainedOnItsOwn) {
  auto explained = explain(*tree_, "dialog > push_button, toggle_button[name='Bold']");
  ASSERT_TRUE(explained.has_value());
  EXPECT_EQ(explained->matches, 1u);
  ASSERT_EQ(explained->alternatives.size(), 2u);
  // The "Save" button sits in a panel inside the dialog and is not a direct child, so the first
  // alternative breaks at the dialog.
  EXPECT_EQ(explained->alternatives[0].breaks_at, std::optional<std::size_t>(1));
  EXPECT_EQ(explained->alternatives[1].breaks_at, std::nullopt);
  EXPECT_EQ(explained->alternatives[1].matches, 1u);
  // The role index serves both subjects: 3 push buttons and 1 toggle button are visited.
  EXPECT_EQ(explained->nodes_visited, 4u);
  EXPECT_EQ(explained->nodes_in_snapshot, 11u);
  // The time spent matching is never more than the time for the whole explanation.
  EXPECT_LE(explained->match_time, explained->explain_time);
  const std::string short_form = render_short(*explained);
  // With several alternatives, the short form starts a new line for the second one; the line of
  // one that breaks opens with its own selector and a colon.
  EXPECT_NE(short_form.find("dialog > push_button: 1 node is dialog"), std::string::npos) << short_form;
  EXPECT_NE(short_form.find("\ntoggle_button[name='Bold'] matches 1 node now"), std::string::npos) << short_form;
}

TEST_F(ExplainTest, ALongListIsCountedWholeAndTakenApartOnlyAtItsHead) {
  // The one match comes from an alternative after those taken apart.
  std::string text;
  const std::size_t total = kMaxExplainedAlternatives + 50;
  for (std::size_t i = 0; i + 1 < total; ++i) text += "push_button[name='missing " + std::to_string(i) + "'], ";
  text += "toggle_button[name='Bold']";
  auto explained = explain(*tree_, text);
  ASSERT_TRUE(explained.has_value());
  EXPECT_EQ(explained->matches, 1u);
  ASSERT_EQ(explained->alternatives.size(), kMaxExplainedAlternatives);
  EXPECT_EQ(explained->alternatives_left_out, 50u);
  // Each alternative taken apart is explained as it would be alone.
  for (std::size_t i : {std::size_t{0}, kMaxExplainedAlternatives - 1}) {
    auto alone = explain(*tree_, "push_button[name='missing " + std::to_string(i) + "']");
    ASSERT_TRUE(alone.has_value());
    Explanation one;
    one.alternatives.push_back(explained->alternatives[i]);
    EXPECT_EQ(render_short(*alone), render_short(one)) << i;
  }
  const std::string left_out = "50 more alternatives are counted in the matches but not taken apart (at most 100 are)";
  EXPECT_NE(render(*explained).find(left_out), std::string::npos);
  EXPECT_NE(render_short(*explained).find(left_out), std::string::npos) << render_short(*explained);
}

TEST_F(ExplainTest, AStopEndsTheExplanationAtTheNextCheck) {
  // Three alternatives of two compounds: the checks come between compounds
  // and within the scans for near misses.
  const char* text = "frame[name='Nope'] push_button, dialog > text[name='Zip'], label[name='None']";
  struct Case {
    int allowed_checks;  // checks answered "go on" before the first "stop"
    bool finished;
  };
  int checks_when_never_stopped = 0;
  auto counted = explain(*tree_, text, [&] {
    ++checks_when_never_stopped;
    return false;
  });
  ASSERT_TRUE(counted.has_value() && counted->has_value());
  ASSERT_GT(checks_when_never_stopped, 5);
  for (const Case c : {Case{0, false}, Case{1, false}, Case{checks_when_never_stopped - 1, false},
                       Case{checks_when_never_stopped, true}}) {
    SCOPED_TRACE(c.allowed_checks);
    int asked = 0;
    auto explained = explain(*tree_, text, [&] { return asked++ >= c.allowed_checks; });
    ASSERT_TRUE(explained.has_value());
    EXPECT_EQ(explained->has_value(), c.finished);
    // No check is made after the one that said stop.
    EXPECT_EQ(asked, c.finished ? checks_when_never_stopped : c.allowed_checks + 1);
  }
  // A selector that does not parse is its error, stop or not.
  auto bad = explain(*tree_, "a > > b", [] { return true; });
  ASSERT_FALSE(bad.has_value());
}

TEST_F(ExplainTest, ASelectorThatDoesNotParseGetsTheParsersError) {
  // An unclosed bracket, two combinators in a row, an unterminated string and a comma with nothing
  // after it.
  for (const char* text : {"push_button[", "a > > b", "'open", "a,"}) {
    auto explained = explain(*tree_, text);
    ASSERT_FALSE(explained.has_value()) << text;
    // The message is compared with the one the parser gives directly, so rewording it there needs
    // no change here.
    EXPECT_EQ(explained.error().message, parse_selector(text).error().message);
  }
}

TEST(EditDistance, CountsEditsIgnoringAsciiCase) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  EXPECT_EQ(edit_distance("OK", "ok"), 0u);
  // Swapping two neighbouring letters counts as two edits, not one.
  EXPECT_EQ(edit_distance("Cancle", "Cancel"), 2u);
  EXPECT_EQ(edit_distance("pushbutton", "push_button"), 1u);
  EXPECT_EQ(edit_distance("abc", ""), 3u);
}

}  // namespace
}  // namespace corvane::selector
