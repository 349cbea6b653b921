// Text, actions, version texts and the same-object search over the fake.
#include "wrapper/access/element_calls.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/loader.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/wrapper_runtime/fixture.h"
#include "wrapper/access/jab_object.h"
#include "wrapper/util/utf16.h"

namespace corvane {
namespace {

// Owns the references a test makes, so that a test can hold several elements at once and still
// pass the fixture's leak check.
class ElementOperationsTest : public testing::RuntimeTest {
 protected:
  // An owned reference to a new element, released by the fixture's end.
  const JabObject& make(fake_bridge::Element element) {
    const fake_bridge::ElementId id = fake_bridge::add_element(std::move(element));
    // The deque matters: emplace_back leaves references to its existing elements valid, so an
    // element from an earlier make stays usable after later ones. A vector could move them.
    objects_.emplace_back(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(id));
    ids_.push_back(id);
    return objects_.back();
  }
  // Needs an earlier make; back() on an empty vector is undefined.
  fake_bridge::ElementId last_id() const { return ids_.back(); }

  // Gives the argument texts of the logged range reads, in call order. Tests clear the log after
  // make, so the list covers just the read under test.
  std::vector<std::string> range_calls() const {
    std::vector<std::string> out;
    for (const auto& call : fake_bridge::calls_of("getAccessibleTextRange")) out.push_back(call.arguments);
    return out;
  }

  void TearDown() override {
    // Each JabObject holds a share of the runtime and a live reference. Both must be given back
    // before the base class drops the runtime and compares the reference counts.
    objects_.clear();
    testing::RuntimeTest::TearDown();
  }

  std::deque<JabObject> objects_;
  std::vector<fake_bridge::ElementId> ids_;
};

// Appends whole patterns until there is enough, then cuts to length. For "Go " and 256 that is 86
// copies, 258 units, cut so that the last unit is a G. The pattern must not be empty unless length
// is 0, or the loop would not end.
std::u16string repeated(std::u16string_view pattern, std::size_t length) {
  std::u16string out;
  while (out.size() < length) out += pattern;
  out.resize(length);
  return out;
}

TEST_F(ElementOperationsTest, TextOfTenThousandUnitsIsReadInThreeChunks) {
  const std::u16string text = repeated(u"0123456789abcdef", 10000);
  const JabObject& element = make({.text = text});
  fake_bridge::clear_calls();
  EXPECT_EQ(fetch_text(element), decode_utf16(text));
  // Both ends of a range are inclusive, and len is one more than the units asked for: 0 to 4095 is
  // 4096 units with len 4097, and 8192 to 9999 is 1808 units with len 1809.
  EXPECT_EQ(range_calls(), (std::vector<std::string>{"start=0 end=4095 len=4097", "start=4096 end=8191 len=4097",
                                                     "start=8192 end=9999 len=1809"}));
  const auto info_calls = fake_bridge::calls_of("getAccessibleTextInfo");
  // The length is asked for once for the whole text, not once per chunk.
  ASSERT_EQ(info_calls.size(), 1u);
  EXPECT_EQ(info_calls[0].arguments, "obj=" + std::to_string(element.object()) + " x=0 y=0");
}

TEST_F(ElementOperationsTest, ANulInAChunkEndsThatChunkOnly) {
  std::u16string text = repeated(u"ab", 5000);
  text[10] = 0;
  const JabObject& element = make({.text = text});
  fake_bridge::clear_calls();
  // Units 0 to 9 survive from the first chunk and units 11 to 4095 are lost with the NUL. The
  // second chunk, 4096 to 4999, arrives whole, so the read neither stops at the NUL nor shifts the
  // next start.
  const std::string expected = decode_utf16(text.substr(0, 10)) + decode_utf16(text.substr(4096));
  EXPECT_EQ(fetch_text(element), expected);
  EXPECT_EQ(range_calls(), (std::vector<std::string>{"start=0 end=4095 len=4097", "start=4096 end=4999 len=905"}));
}

TEST_F(ElementOperationsTest, SurrogatePairsAcrossChunksAndLoneSurrogatesDecode) {
  // The 4095 units fill indexes 0 to 4094, which puts the high surrogate last in the first chunk
  // and the low one first in the second.
  std::u16string text = repeated(u"x", 4095);
  text += u"\U0001F600";  // units 4095 and 4096: split over two chunks
  text += static_cast<char16_t>(0xDC00);
  text += u"end";
  const JabObject& element = make({.text = text});
  // The chunks have to be joined before decoding; decoded one by one, the split pair would give
  // two replacement characters. The unpaired 0xDC00 becomes a single U+FFFD and the text after it
  // is kept.
  EXPECT_EQ(fetch_text(element), std::string(4095, 'x') + "\U0001F600\uFFFDend");
}

// An element, the call that is made to fail on it, and how many range reads fetch_text may make
// before it answers an empty text.
struct EmptyTextCase {
  const char* name;
  fake_bridge::Element element;
  const char* failing_entry;  // or nullptr
  int failing_call;           // 0: every call
  // 0 where the length is unusable or unread, otherwise the number of the range call that fails,
  // since no read follows a failed one.
  std::size_t range_calls;
};

TEST_F(ElementOperationsTest, EmptyTextCases) {
  const EmptyTextCase cases[] = {
      {"charCount 0", {.text = u""}, nullptr, 0, 0},
      {"negative charCount", {.text = u"abc", .char_count = -5}, nullptr, 0, 0},
      {"text info fails", {.text = u"abc"}, "getAccessibleTextInfo", 0, 0},
      {"first range fails", {.text = u"abc"}, "getAccessibleTextRange", 1, 1},
      {"second range fails", {.text = repeated(u"a", 5000)}, "getAccessibleTextRange", 2, 2},
  };
  for (const EmptyTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JabObject& element = make(c.element);
    // A failure set with fail_always by the case before would otherwise still hold for this one.
    fake_bridge::clear_failures();
    if (c.failing_entry != nullptr) {
      ASSERT_TRUE(c.failing_call == 0 ? fake_bridge::fail_always(c.failing_entry)
                                      : fake_bridge::fail_nth_call(c.failing_entry, c.failing_call));
    }
    fake_bridge::clear_calls();
    // In the last case 4096 units were already read when the second range failed, and they are
    // discarded too.
    EXPECT_EQ(fetch_text(element), "");
    EXPECT_EQ(range_calls().size(), c.range_calls);
  }
}

// The same failures, told: a text read in part is no text, and the chunk that failed is named.
TEST_F(ElementOperationsTest, ReadsSayWhichCallFailed) {
  struct Case {
    const char* name;
    fake_bridge::Element element;
    const char* failing_entry;
    int failing_call;  // 0: every call
    const char* error;
  };
  // The numbers in the messages follow from the chunk size: 9000 units are read as 0 to 4095, 4096
  // to 8191 and 8192 to 8999, so the third call names the last range.
  const Case cases[] = {
      {"text info fails", {.text = u"abc"}, "getAccessibleTextInfo", 0, "JAB call GetAccessibleTextInfo failed"},
      {"first range fails",
       {.text = u"abc"},
       "getAccessibleTextRange",
       1,
       "JAB call GetAccessibleTextRange failed (start=0 end=2 of 3 units)"},
      {"third range fails",
       {.text = repeated(u"a", 9000)},
       "getAccessibleTextRange",
       3,
       "JAB call GetAccessibleTextRange failed (start=8192 end=8999 of 9000 units)"},
      {"actions fail", {.actions = {u"click"}}, "getAccessibleActions", 0, "JAB call getAccessibleActions failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JabObject& element = make(c.element);
    fake_bridge::clear_failures();
    ASSERT_TRUE(c.failing_call == 0 ? fake_bridge::fail_always(c.failing_entry)
                                    : fake_bridge::fail_nth_call(c.failing_entry, c.failing_call));
    // The failing entry decides which read is under test. The string_view makes this a comparison
    // of characters; two const char pointers would be compared by address.
    const bool actions = std::string_view(c.failing_entry) == "getAccessibleActions";
    if (actions) {
      auto names = read_action_names(element);
      ASSERT_FALSE(names.has_value());
      EXPECT_EQ(display(names.error()), c.error);
    } else {
      auto text = read_text(element);
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(display(text.error()), c.error);
    }
    // With the failure lifted, the same element must read in full, which shows that a failed read
    // leaves nothing behind.
    fake_bridge::clear_failures();
    if (actions) {
      EXPECT_EQ(read_action_names(element), std::vector<std::string>{"click"});
    } else {
      EXPECT_EQ(read_text(element), decode_utf16(c.element.text));
    }
  }
}

TEST_F(ElementOperationsTest, ActionNamesAreNormalisedAndCappedAt256) {
  std::vector<std::u16string> actions;
  // The letters repeat every 26 actions: index 1 gives B, and index 255 gives V because 255 is 9
  // times 26 plus 21.
  for (int i = 0; i < 300; ++i) actions.push_back(u"Action " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  actions[0] = u"Toggle Popup";
  const JabObject& many = make({.actions = actions});
  const std::vector<std::string> names = fetch_action_names(many);
  // Of the 300 actions the first 256 come back, in the element's order.
  ASSERT_EQ(names.size(), 256u);
  EXPECT_EQ(names[0], "toggle_popup");
  EXPECT_EQ(names[1], "action_b");
  EXPECT_EQ(names[255], "action_v");

  // A negative count reads as no actions, although the element has one.
  const JabObject& negative = make({.actions = {u"click"}, .actions_count = -1});
  EXPECT_TRUE(fetch_action_names(negative).empty());

  const JabObject& failing = make({.actions = {u"click"}});
  // Just one call fails, so the first fetch is empty and the next one on the same element
  // succeeds.
  fake_bridge::fail_nth_call("getAccessibleActions", 1);
  EXPECT_TRUE(fetch_action_names(failing).empty());
  EXPECT_EQ(fetch_action_names(failing), std::vector<std::string>{"click"});
}

TEST_F(ElementOperationsTest, DoActionMatchesNormalisedNamesAndSendsTheFieldAsReported) {
  // The three spellings all normalise to toggle_popup, as does the element's own "toggle popup".
  for (const char* request : {"Toggle Popup", "toggle_popup", "TOGGLE POPUP"}) {
    SCOPED_TRACE(request);
    const JabObject& element = make({.actions = {u"click", u"toggle popup"}});
    ASSERT_TRUE(do_action(element, request).has_value());
    EXPECT_EQ(fake_bridge::element(last_id()).performed_actions, std::vector<std::u16string>{u"toggle popup"});
    // The request field is 256 units wide: the 12 units of the name as the element reports it,
    // then NULs. Neither the caller's spelling nor the normalised name is sent.
    std::u16string field(256, u'\0');
    field.replace(0, 12, u"toggle popup");
    EXPECT_EQ(fake_bridge::last_action_request(), field);
  }
}

TEST_F(ElementOperationsTest, DoActionPassesAll256UnitsOfAFullField) {
  const std::u16string full = repeated(u"Go ", 256);  // no NUL in the field
  const JabObject& element = make({.actions = {full}});
  ASSERT_TRUE(do_action(element, decode_utf16(full)).has_value());
  // The name fills the field, so its length has to come from the field's size and not from a
  // terminator.
  EXPECT_EQ(fake_bridge::last_action_request(), full);
}

TEST_F(ElementOperationsTest, DoActionErrors) {
  const JabObject& bare = make({});
  auto missing = do_action(bare, "click");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "No \"click\" action found. Available actions: []");

  const JabObject& some = make({.actions = {u"Toggle Popup", u"Click"}});
  auto other = do_action(some, "Open Menu");
  ASSERT_FALSE(other.has_value());
  // The message shows the request in normalised form but lists the available names as the element
  // reports them.
  EXPECT_EQ(display(other.error()), "No \"open_menu\" action found. Available actions: [\"Toggle Popup\", \"Click\"]");
  // A name that isn't found is settled from the list alone, and nothing is sent to the element.
  EXPECT_EQ(fake_bridge::call_count("doAccessibleActions"), 0u);

  std::vector<std::u16string> actions(300, u"filler");
  // Index 280 lies beyond the 256 actions that are read, so the action can't be matched even
  // though the element has it.
  actions[280] = u"hidden";
  const JabObject& beyond = make({.actions = actions});
  auto hidden = do_action(beyond, "hidden");
  ASSERT_FALSE(hidden.has_value());
  // The kind is checked first because std::get throws on another alternative.
  ASSERT_TRUE(std::holds_alternative<ActionNotFound>(hidden.error()));
  EXPECT_EQ(std::get<ActionNotFound>(hidden.error()).available_actions.size(), 256u);

  const JabObject& refusing = make({.actions = {u"click"}});
  fake_bridge::fail_always("doAccessibleActions");
  fake_bridge::set_action_failure_index(3);
  auto failed = do_action(refusing, "Click");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display(failed.error()), "JAB call doAccessibleActions failed (action=\"click\" action, failure index=3)");

  // doAccessibleActions is still set to fail as well. The error names getAccessibleActions because
  // the names are read before an action is sent.
  fake_bridge::fail_always("getAccessibleActions");
  auto unread = do_action(refusing, "click");
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(display(unread.error()), "JAB call getAccessibleActions failed");
}

TEST_F(ElementOperationsTest, VersionInfoReadsEveryFieldToItsFullLength) {
  // The pattern is 7 units long, so 256 units are 36 copies and "17.0", with no NUL in the field.
  // Every character is ASCII, so the UTF-8 size checked below is 256 too.
  const std::u16string full = repeated(u"17.0.9+", 256);
  fake_bridge::set_version_strings({.vm_version = full,
                                    .bridge_java_class_version = u"class",
                                    .bridge_java_dll_version = u"dll",
                                    .bridge_win_dll_version = u""});
  const JabObject& element = make({});
  auto versions = version_info(element);
  ASSERT_TRUE(versions.has_value());
  EXPECT_EQ(versions->vm_version, decode_utf16(full));
  EXPECT_EQ(versions->vm_version.size(), 256u);
  EXPECT_EQ(versions->bridge_java_class_version, "class");
  EXPECT_EQ(versions->bridge_java_dll_version, "dll");
  EXPECT_EQ(versions->bridge_win_dll_version, "");

  fake_bridge::fail_always("getVersionInfo");
  auto failed = version_info(element);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display(failed.error()), "JAB call GetVersionInfo failed");
}

// Asked in batches (more than one batch's worth of pairs), and pair by pair when the batch is refused.
TEST_F(ElementOperationsTest, FindSameObjectFindsTheOneMatchAmongMany) {
  // A batch takes 65536 pairs, so this makes one full batch and a second one of 4464.
  constexpr std::size_t kPairs = 70000;
  std::vector<fake_bridge::ElementId> elements;
  for (std::size_t i = 0; i < kPairs; ++i) elements.push_back(fake_bridge::add_element({}));
  // The pairs hold bare reference numbers; these objects keep the references alive during the
  // searches and release them afterwards.
  std::vector<JabObject> owned;
  std::vector<std::pair<std::int64_t, std::uint64_t>> pairs;
  for (std::size_t i = 0; i < kPairs; ++i) {
    owned.emplace_back(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(elements[i]));
    // The second number is what the search returns. The offset of 1000 keeps it from being
    // mistaken for an index.
    pairs.emplace_back(owned.back().object(), 1000 + i);
  }
  // The refused round comes second because its failure stays set until clear_failures after the
  // loop.
  for (const bool refused : {false, true}) {
    if (refused) {
      ASSERT_TRUE(fake_bridge::fail_always("corvaneSameObjects"));
    }
    // The first two matches lie in the first batch, at its start and inside it; 66000 and 69999
    // lie in the second.
    for (std::size_t match : {std::size_t{0}, std::size_t{1777}, std::size_t{66000}, kPairs - 1}) {
      SCOPED_TRACE(std::to_string(match) + (refused ? ", batches refused" : ", in batches"));
      fake_bridge::clear_calls();
      // A different reference to the same element is what the search finds.
      JabObject target(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(elements[match]));
      EXPECT_EQ(find_same_object(*runtime_, target.vm_id(), target.object(), pairs), 1000 + match);
      if (!refused) {
        EXPECT_EQ(fake_bridge::call_count("isSameObject"), 0u);
        // The search asks for no further batch once one holds the match.
        EXPECT_EQ(fake_bridge::call_count("corvaneSameObjects"), match < 65536 ? 1u : 2u);
      }
    }
  }
  fake_bridge::clear_failures();
  const fake_bridge::ElementId stranger = fake_bridge::add_element({});
  JabObject outside(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(stranger));
  JabObject only(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(elements[0]));
  const std::pair<std::int64_t, std::uint64_t> one[] = {{only.object(), 5}};
  // Neither a list without a match nor an empty list is an error; both answer nullopt.
  EXPECT_EQ(find_same_object(*runtime_, outside.vm_id(), outside.object(), one), std::nullopt);
  EXPECT_EQ(find_same_object(*runtime_, outside.vm_id(), outside.object(), {}), std::nullopt);
}

TEST_F(ElementOperationsTest, FindSameObjectStopsSoonAfterAMatch) {
  constexpr std::size_t kPairs = 20000;
  // All pairs and the target refer to this one element, so whichever pair is compared first is a
  // match.
  const fake_bridge::ElementId same = fake_bridge::add_element({});
  std::vector<JabObject> owned;
  std::vector<std::pair<std::int64_t, std::uint64_t>> pairs;
  for (std::size_t i = 0; i < kPairs; ++i) {
    owned.emplace_back(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(same));
    pairs.emplace_back(owned.back().object(), i);
  }
  JabObject target(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(same));
  fake_bridge::clear_calls();
  ASSERT_TRUE(fake_bridge::fail_always("corvaneSameObjects"));  // pair by pair
  ASSERT_TRUE(find_same_object(*runtime_, target.vm_id(), target.object(), pairs).has_value());
  fake_bridge::clear_failures();
  // Every pair matches: each worker stops at its first call, so far fewer
  // than all pairs are compared.
  EXPECT_LT(fake_bridge::call_count("isSameObject"), kPairs / 2);
}

TEST(ElementOperationsWithoutBridge, AnswerEmptyResultsAndErrors) {
  fake_bridge::reset();
  const std::shared_ptr<JabRuntime> runtime = testing::runtime_with_stopped_bridge();
  ASSERT_NE(runtime, nullptr);
  // The helper also returns when its 60 second wait runs out, so the stop is confirmed here before
  // anything relies on it.
  ASSERT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  fake_bridge::clear_calls();
  // The numbers are made up and were not handed out by the fake. That is harmless only because the
  // bridge is already unloaded.
  const JabObject element(runtime, 1, 1);
  EXPECT_EQ(fetch_text(element), "");
  EXPECT_TRUE(fetch_action_names(element).empty());
  EXPECT_EQ(display(version_info(element).error()), "JAB call GetVersionInfo failed");
  EXPECT_EQ(display(do_action(element, "click").error()), "JAB call getAccessibleActions failed");
  // The log was cleared after the stop, so an empty one shows that none of the four operations
  // reached the fake.
  EXPECT_TRUE(fake_bridge::calls().empty());
}

}  // namespace
}  // namespace corvane
