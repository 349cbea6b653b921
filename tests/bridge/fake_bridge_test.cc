// The fake bridge itself, as the other modules' tests rely on it: one
// instance per file, reference accounting, failure injection and the model's
// context information.
#include <gtest/gtest.h>

#include <string>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "tests/bridge/field_units.h"
#include "tests/fake_bridge/fake_bridge_control.h"

namespace {

using corvane::testing_support::field_units;

// Exercises the fake bridge from two sides: the jabapi wrappers, loaded from its file, act as a
// client would, while the fake_bridge control functions build the model and read back what it
// counted. Both sides work on one model that outlives a single test, so the fixture resets it and
// loads the bridge before a test and shuts the bridge down after it. Tests that obtain references
// release them, and several check the live and bad-release counters.
class FakeBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting must come before loading: loading runs Windows_run, and a reset afterwards would
    // put that count back to 0.
    fake_bridge::reset();
    ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  }
  void TearDown() override { jabapi::shutdownAccessBridge(); }

  // A failed call is reported but does not stop the test, since a gtest ASSERT cannot be used in a
  // function that returns a value.
  static jabapi::AccessibleContextInfo info_of(std::int64_t reference) {
    jabapi::AccessibleContextInfo info{};
    EXPECT_EQ(jabapi::GetAccessibleContextInfo(fake_bridge::kDefaultVmId, reference, &info), 1);
    return info;
  }
};

TEST_F(FakeBridgeTest, LoadingTheLinkedFileByPathGivesTheSameInstance) {
  corvane::platform::LibraryHandle again = corvane::platform::load_library(FAKE_BRIDGE_PATH);
  ASSERT_NE(again, nullptr);
  auto run_calls = reinterpret_cast<int (*)()>(corvane::platform::find_symbol(again, "fakeBridgeWindowsRunCalls"));
  ASSERT_NE(run_calls, nullptr);
  // The one call counted is the one SetUp's initialisation made; load_library by itself adds none.
  EXPECT_EQ(run_calls(), 1);
  // One model, not a copy of it: a reset through the linked control API shows through the
  // loaded one. (Addresses cannot tell: on Windows the linked function's is an import stub's.)
  fake_bridge::reset();
  EXPECT_EQ(run_calls(), 0);
  // Gives back this test's own handle; the loader's handle stays until TearDown.
  corvane::platform::free_library(again);
}

// Two references to one element differ in value, so identity has to be asked through IsSameObject.
TEST_F(FakeBridgeTest, ReferencesAreFreshAndDoubleReleasesAreCounted) {
  const fake_bridge::ElementId element = fake_bridge::add_element({});
  const std::int64_t first = fake_bridge::reference_to(element);
  const std::int64_t second = fake_bridge::reference_to(element);
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(fake_bridge::live_references(), 2u);
  EXPECT_EQ(jabapi::IsSameObject(fake_bridge::kDefaultVmId, first, second), 1);

  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId, first);
  EXPECT_EQ(fake_bridge::live_references(), 1u);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId, first);        // again
  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId + 1, second);   // wrong vm
  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId, 0x7777'7777);  // never handed out
  // The three faulty releases above are counted one by one and leave the second reference live,
  // even the one that names it with the wrong vm.
  EXPECT_EQ(fake_bridge::bad_releases(), 3u);
  EXPECT_EQ(fake_bridge::live_references(), 1u);
  // A released reference denotes nothing any more.
  EXPECT_EQ(jabapi::IsSameObject(fake_bridge::kDefaultVmId, first, second), 0);
  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId, second);
  EXPECT_EQ(fake_bridge::live_references(), 0u);

  // Values are never reused, also across resets.
  fake_bridge::reset();
  const std::int64_t later = fake_bridge::reference_to(fake_bridge::add_element({}));
  // Greater, not merely different: the values go on rising through a reset.
  EXPECT_GT(later, second);
  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId, later);
}

TEST_F(FakeBridgeTest, FailureInjectionFailsEveryOrOnlyTheNthCall) {
  const std::int64_t reference = fake_bridge::reference_to(fake_bridge::add_element({.name = u"x"}));
  jabapi::AccessibleContextInfo info{};
  // The count starts when the failure is armed and is used up by one failure: call 1 succeeds,
  // call 2 fails, call 3 succeeds again.
  ASSERT_TRUE(fake_bridge::fail_nth_call("getAccessibleContextInfo", 2));
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 1);
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 0);
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 1);
  ASSERT_TRUE(fake_bridge::fail_always("getAccessibleContextInfo"));
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 0);
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 0);
  fake_bridge::clear_failures();
  EXPECT_EQ(jabapi::GetAccessibleContextInfo(1, reference, &info), 1);
  // An unknown entry point is refused, so a misspelt name cannot pass for an armed failure; calls
  // are numbered from 1, so 0 is refused too.
  EXPECT_FALSE(fake_bridge::fail_always("noSuchEntryPoint"));
  EXPECT_FALSE(fake_bridge::fail_nth_call("isJavaWindow", 0));
  jabapi::ReleaseJavaObject(1, reference);
}

TEST_F(FakeBridgeTest, ContextInformationFollowsTheModel) {
  const fake_bridge::ElementId a = fake_bridge::add_element({.name = u"a"});
  const fake_bridge::ElementId b = fake_bridge::add_element({.name = u"b"});
  const fake_bridge::ElementId c = fake_bridge::add_element({.name = u"c"});
  const fake_bridge::ElementId parent = fake_bridge::add_element({
      .name = std::u16string(1024, u'n'),  // fills the field, no NUL
      .role = u"push button",
      .role_en_US = u"push button",
      .states = u"enabled,focusable",
      .states_en_US = u"enabled,focusable",
      .children_count = -1,
      .x = 1,
      .y = 2,
      .width = 3,
      .height = 4,
      .accessible_action = true,
      .accessible_interfaces = jabapi::cAccessibleActionInterface,
      .children = {a, c},
  });
  const std::int64_t ref_parent = fake_bridge::reference_to(parent);
  const auto info = info_of(ref_parent);
  EXPECT_EQ(field_units(info.name), std::u16string(1024, u'n'));
  EXPECT_EQ(field_units(info.role), u"push button");
  EXPECT_EQ(field_units(info.states_en_US), u"enabled,focusable");
  EXPECT_EQ(info.childrenCount, -1);  // the override, not the real two
  // -1 because the parent element itself has no parent.
  EXPECT_EQ(info.indexInParent, -1);
  EXPECT_EQ(info.x + info.y + info.width + info.height, 10);
  EXPECT_EQ(info.accessibleAction, 1);
  EXPECT_EQ(info.accessibleText, 0);
  EXPECT_EQ(info.accessibleInterfaces, jabapi::cAccessibleActionInterface);

  // Inserting b at 1 moves c from index 1 to 2; removing a below moves it back to 1.
  fake_bridge::add_child(parent, b, 1);  // a b c
  const std::int64_t ref_c = fake_bridge::reference_to(c);
  EXPECT_EQ(info_of(ref_c).indexInParent, 2);
  fake_bridge::remove_child(parent, a);  // b c
  EXPECT_EQ(info_of(ref_c).indexInParent, 1);
  const std::int64_t first_child = jabapi::GetAccessibleChildFromContext(1, ref_parent, 0);
  EXPECT_EQ(fake_bridge::element_of(first_child), b);
  // Going up hands out a new reference to the parent, so it is compared by object and released
  // separately from ref_parent.
  const std::int64_t parent_again = jabapi::GetAccessibleParentFromContext(1, first_child);
  EXPECT_EQ(jabapi::IsSameObject(1, parent_again, ref_parent), 1);
  for (std::int64_t reference : {ref_parent, ref_c, first_child, parent_again}) jabapi::ReleaseJavaObject(1, reference);
  EXPECT_EQ(fake_bridge::live_references(), 0u);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
}

TEST_F(FakeBridgeTest, EventsWithoutAHandlerHandOutNothing) {
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  // Nobody could release the references of an undelivered event, so none may be created.
  const fake_bridge::FiredEvent fired = fake_bridge::fire_text_change(source);
  EXPECT_FALSE(fired.delivered);
  EXPECT_EQ(fake_bridge::live_references(), 0u);
}

}  // namespace
