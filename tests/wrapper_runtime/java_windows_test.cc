// Listing, opening and identifying Java windows over the fake.
#include "wrapper/access/java_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/wrapper_runtime/fixture.h"

namespace corvane {
namespace {

// The fixture base supplies `runtime_`, the running bridge runtime these tests use; the test
// without a bridge is a plain TEST and makes its own runtime.
class JavaWindowsTest : public testing::RuntimeTest {};

// Reduces the fake's record to entry names in call order, so that a test can compare the whole
// sequence and an extra or reordered call fails it.
std::vector<std::string> bridge_calls() {
  std::vector<std::string> out;
  for (const auto& call : fake_bridge::calls()) out.push_back(call.entry);
  return out;
}

// Six windows are added and four are expected: the native and the closed one drop out, and an
// empty title does not exclude a window. The rest keep the order they were added in, which differs
// from handle order (0x300 comes before 0x200).
TEST_F(JavaWindowsTest, ListsLiveJavaWindowsInEnumerationOrder) {
  // 0xDBFF is a high surrogate with no low one after it, so it cannot be converted; the listing
  // must show U+FFFD (bytes EF BF BD) in its place and keep the A and B around it.
  const char16_t lone[] = {u'A', 0xDBFF, u'B', 0};
  fake_bridge::add_window({.hwnd = 0x300, .title = u"Zeta"});
  fake_bridge::add_window({.hwnd = 0x100, .title = u"Native", .is_java = false});
  fake_bridge::add_window({.hwnd = 0x200, .title = u""});
  fake_bridge::add_window({.hwnd = 0x150, .title = u"Closed", .live = false});
  fake_bridge::add_window({.hwnd = 0xFFFF'FFFF'0000'0001, .title = lone});
  fake_bridge::add_window({.hwnd = 0x50, .title = u"Ωmega \U0001F600"});

  const std::vector<WindowEntry> windows = list_java_windows(*runtime_);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const auto& w : windows) got.emplace_back(w.hwnd, w.title);
  // The expected literal is split before B because a hex escape takes in as many hex digits as
  // follow it, and B is one.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{{0x300, "Zeta"},
                                                                     {0x200, ""},
                                                                     {0xFFFF'FFFF'0000'0001,
                                                                      "A\xEF\xBF\xBD"
                                                                      "B"},
                                                                     {0x50, "Ωmega \U0001F600"}}));
  // The closed window was never asked whether it is a Java window.
  for (const auto& call : fake_bridge::calls_of("isJavaWindow")) EXPECT_NE(call.arguments, "hwnd=0x150");
}

// The limit is 1023 UTF-16 units: a title of 1023 comes back whole, while one of 1024 becomes 1023
// units and the ellipsis.
TEST_F(JavaWindowsTest, LongTitlesAreCutWithAnEllipsis) {
  const std::string ellipsis = "\u2026";
  // A surrogate pair whose second half would be unit 1023 is left out whole.
  std::u16string straddling(1022, u'b');
  // The b's fill units 0 to 1021, so the emoji takes units 1022 and 1023 and a cut after 1023
  // units would split it. The expected title therefore ends after 1022 b's.
  straddling += u"\U0001F600tail";
  struct Case {
    std::u16string title;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {std::u16string(1023, u'a'), std::string(1023, 'a')},
      {std::u16string(1024, u'a'), std::string(1023, 'a') + ellipsis},
      {std::u16string(5'000'000, u'a'), std::string(1023, 'a') + ellipsis},
      {straddling, std::string(1022, 'b') + ellipsis},
  };
  std::uint64_t hwnd = 0x100;
  for (const Case& c : cases) fake_bridge::add_window({.hwnd = hwnd++, .title = c.title});

  const std::vector<WindowEntry> windows = list_java_windows(*runtime_);
  // An ASSERT, because the loop below indexes the windows by case number.
  ASSERT_EQ(windows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(windows[i].title, cases[i].listed) << "case " << i << " (" << cases[i].title.size() << " units)";
  }
}

// A native window exists here, so the empty list shows the filter at work and not merely the lack
// of windows.
TEST_F(JavaWindowsTest, NoJavaApplicationGivesAnEmptyList) {
  fake_bridge::add_window({.hwnd = 0x100, .title = u"Native", .is_java = false});
  EXPECT_TRUE(list_java_windows(*runtime_).empty());
}

TEST_F(JavaWindowsTest, OpensTheRootOfALiveJavaWindow) {
  const fake_bridge::ElementId root = fake_bridge::add_element({.name = u"frame"});
  fake_bridge::add_window({.hwnd = 0x42, .title = u"Main", .root = root, .vm_id = 9});
  OpenedWindow opened = open_java_window(runtime_, 0x42);
  ASSERT_TRUE(std::holds_alternative<JabObject>(opened));
  const JabObject& object = std::get<JabObject>(opened);
  EXPECT_EQ(object.vm_id(), 9);
  // The object holds a bridge reference, not the fake's element id, so the reference is resolved
  // before the comparison.
  EXPECT_EQ(fake_bridge::element_of(object.object()), root);
  EXPECT_EQ(object.runtime(), runtime_);
  EXPECT_EQ(root_window(object), 0x42u);
}

// The element belongs to no window, and the answer expected for that is 0, not an error.
TEST_F(JavaWindowsTest, RootWindowIsZeroWhenTheBridgeKnowsNone) {
  const fake_bridge::ElementId loose = fake_bridge::add_element({});
  JabObject object(runtime_, fake_bridge::kDefaultVmId, fake_bridge::reference_to(loose));
  EXPECT_EQ(root_window(object), 0u);
}

// `calls` is the complete sequence a rejection may make, so a single further call fails the case.
struct RejectCase {
  const char* name;
  std::uint64_t hwnd;
  std::vector<std::string> calls;
};

TEST_F(JavaWindowsTest, RejectsDeadAndNonJavaWindowsWithoutFurtherBridgeCalls) {
  fake_bridge::add_window({.hwnd = 0x10, .title = u"Native", .is_java = false});
  // The closed window has a root on purpose: it could be opened if the liveness check did not come
  // first.
  fake_bridge::add_window({.hwnd = 0x20, .title = u"Closed", .live = false, .root = fake_bridge::add_element({})});
  const RejectCase cases[] = {
      {"unknown handle", 0x99, {"corvaneIsWindow"}},
      {"closed window", 0x20, {"corvaneIsWindow"}},
      {"non-Java window", 0x10, {"corvaneIsWindow", "isJavaWindow"}},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in each round so that the record holds the calls for this handle alone.
    fake_bridge::clear_calls();
    EXPECT_TRUE(std::holds_alternative<NotJavaWindow>(open_java_window(runtime_, c.hwnd)));
    EXPECT_EQ(bridge_calls(), c.calls);
  }
}

// Whether a rejected handle's JVM does not answer comes from the bridge's own record, asked only once
// the handle is rejected: a silent JVM cannot say whether the window is one of its own.
TEST_F(JavaWindowsTest, ARejectedWindowOfAJvmThatDoesNotAnswerIsSilent) {
  fake_bridge::add_window({.hwnd = 0x30, .title = u"Java", .root = fake_bridge::add_element({})});
  fake_bridge::add_window({.hwnd = 0x10, .title = u"Native", .is_java = false});
  struct Case {
    const char* name;
    std::uint64_t hwnd;
    std::optional<std::int32_t> vm_state;
    bool silent;
  };
  // The first row is a live Java window, expected to be rejected because its JVM is marked as not
  // answering. The last row carries the same mark, but a handle that no window has does not count
  // as silent.
  const Case cases[] = {
      {"a Java window of a JVM that does not answer", 0x30, jabapi::kCorvaneVmNotAnswering, true},
      {"a native window, JVM answering", 0x10, jabapi::kCorvaneVmAnswering, false},
      {"a native window, no record", 0x10, std::nullopt, false},
      {"an unknown handle", 0x99, jabapi::kCorvaneVmNotAnswering, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bridge::set_vm_state(c.vm_state);
    OpenedWindow opened = open_java_window(runtime_, c.hwnd);
    // Reset before the ASSERT, which would leave the test at once on failure with the state still
    // set.
    fake_bridge::set_vm_state(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<NotJavaWindow>(opened));
    EXPECT_EQ(std::get<NotJavaWindow>(opened).silent, c.silent);
  }
}

// The window is alive and a Java one, so the earlier checks pass and the context lookup is the
// step that fails. That must come out as a JabError, not as NotJavaWindow.
TEST_F(JavaWindowsTest, AFailedContextLookupIsAJabCallFailed) {
  fake_bridge::add_window({.hwnd = 0x42, .root = fake_bridge::add_element({})});
  fake_bridge::fail_always("getAccessibleContextFromHWND");
  OpenedWindow opened = open_java_window(runtime_, 0x42);
  ASSERT_TRUE(std::holds_alternative<JabError>(opened));
  EXPECT_EQ(display(std::get<JabError>(opened)), "JAB call GetAccessibleContextFromHWND failed");
}

TEST(JavaWindowsWithoutBridge, NothingIsListedAndEveryHandleIsRejected) {
  fake_bridge::reset();
  const std::shared_ptr<JabRuntime> runtime = testing::runtime_with_stopped_bridge();
  ASSERT_NE(runtime, nullptr);
  // With a running bridge this window could be listed and opened, so both refusals below come from
  // the stopped bridge.
  fake_bridge::add_window({.hwnd = 0x42, .root = fake_bridge::add_element({})});
  // Calls from setting up the runtime are dropped, so the final check covers just the two
  // operations below.
  fake_bridge::clear_calls();
  EXPECT_TRUE(list_java_windows(*runtime).empty());
  EXPECT_TRUE(std::holds_alternative<NotJavaWindow>(open_java_window(runtime, 0x42)));
  EXPECT_TRUE(fake_bridge::calls().empty());
}

}  // namespace
}  // namespace corvane
