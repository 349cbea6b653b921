// The service's twelve methods in process, assembled with the fake bridge
// through the real loader (runtime, tree state, updater thread and all).
//
// The fake desktop: a Java window 0x100 "Main" whose root frame holds a panel
// with two push buttons (OK with the actions Toggle Popup and click, Cancel),
// a text of 10 000 characters and a label; a non-Java window 0x200; a second
// Java window 0x300 "Other" with a lone dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "server/jab_service.h"
#include "server/service_assembly.h"
#include "server/waiting.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/service_fixture.h"
#include "wrapper/selector/parser.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;
using Clock = std::chrono::steady_clock;

// The status texts print handles in decimal, so 0x100, 0x200 and 0x300 show up in the expected
// messages below as 256, 512 and 768.
constexpr std::uint64_t kMainWindow = 0x100;
constexpr std::uint64_t kNotJavaWindow = 0x200;
constexpr std::uint64_t kOtherWindow = 0x300;

using test_support::element;
using test_support::locator;

// Builds the request that SelectWindow takes. The title is what the caller claims, not what the
// desktop says: refusals quote it from the request, so kOtherWindow selected without a title is
// reported with title "" although its window is called Other.
jab::WindowInfo window(std::uint64_t hwnd, const std::string& title = "") {
  jab::WindowInfo info;
  info.set_hwnd(hwnd);
  info.set_title(title);
  return info;
}

// Builds the fake desktop first and starts the service over it last, with no window selected. A
// test that needs a snapshot therefore calls select() itself, and elements it adds before that
// call are part of the first snapshot.
class ServiceTest : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    // Parents come before children because add() needs the id of the parent. The order of the
    // add() calls is also the order of the children, which the document order and index_in_parent
    // checks rely on.
    root_ = fake_bridge::add_element(element(u"frame", u"Main"));
    panel_ = add(root_, element(u"panel", u"tools"));
    Element ok = element(u"push button", u"OK");
    ok.accessible_action = true;
    // The first name has capitals and a space so that the tests can tell the bridge's spelling
    // from the normalised toggle_popup.
    ok.actions = {u"Toggle Popup", u"click"};
    // A negative coordinate, as for a window partly off the screen, shows that the sign survives
    // the way into ElementInfo.
    ok.x = -5;
    ok.y = 7;
    ok.width = 80;
    ok.height = 20;
    ok_ = add(panel_, ok);
    add(panel_, element(u"push button", u"Cancel"));
    Element text = element(u"text", u"notes");
    text.accessible_text = true;
    // Long enough that the text has to be fetched in several chunks. The odd character at the very
    // end (index 9999) shows whether the last chunk arrived, and it takes two bytes in UTF-8, so
    // characters and bytes differ: 10000 against 10001.
    text.text = std::u16string(10000, u'x');
    text.text[9999] = u'\u00e9';
    add(root_, text);
    add(root_, element(u"label", u"status"));
    fake_bridge::add_window({.hwnd = kMainWindow, .title = u"Main", .root = root_});
    // This window has a root like the others, so a refusal to select it rests on is_java and not
    // on an absent element.
    fake_bridge::add_window({.hwnd = kNotJavaWindow,
                             .title = u"Notepad",
                             .is_java = false,
                             .root = fake_bridge::add_element(element(u"frame", u"np"))});
    other_root_ = fake_bridge::add_element(element(u"dialog", u"Other"));
    fake_bridge::add_window({.hwnd = kOtherWindow, .title = u"Other", .root = other_root_});
    fake_bridge::set_version_strings({u"17.0.9", u"class 1", u"dll 2", u"win 3"});
    // A fatal failure inside a helper only returns from that helper. The macro passes it on, so
    // that SetUp stops here too.
    ASSERT_NO_FATAL_FAILURE(start_service());
  }

  // Returns the status instead of checking it, since many tests expect the selection to be
  // refused.
  grpc::Status select(std::uint64_t hwnd, const std::string& title = "") {
    jab::Empty empty;
    return service_->SelectWindow(window(hwnd, title), &empty);
  }

  // Goes through GetInfoFromAll, which reads the snapshot without waiting, so the result shows
  // what the service holds at this moment and not what the desktop has. The names are sorted, so
  // callers compare contents only; the test of document order reads the response itself. An EXPECT
  // is used because gtest's ASSERT macros cannot stand in a function that returns a value.
  std::vector<std::string> names_of(const std::string& selector) {
    jab::GetInfoFromAllResponse response;
    grpc::Status status = service_->GetInfoFromAll(locator(selector), &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<std::string> names;
    for (const auto& info : response.elements()) names.push_back(info.name());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Puts the oversized elements straight under the frame, where the selector "list > *" reaches
  // their children.
  ElementId list_parent() const { return root_; }

  // Ids in the fake desktop, which are not the node ids of the service's tree: there the root of a
  // selected window has id 0.
  ElementId root_ = 0, panel_ = 0, ok_ = 0, other_root_ = 0;
};

// The refusal is the same for methods that read the root and for those that search the tree, so
// the text is compared in full for each one.
TEST_F(ServiceTest, WithoutSelectionSnapshotMethodsAreRefused) {
  jab::Empty empty;
  jab::GetSelectedWindowHwndResponse hwnd;
  jab::VersionInfo version;
  jab::GetInfoFromAllResponse all;
  const char* kNoWindow = "No window selected. Call SelectWindow first.";
  EXPECT_STATUS(service_->GetSelectedWindowHwnd(empty, &hwnd), FAILED_PRECONDITION, kNoWindow);
  EXPECT_STATUS(service_->RefreshTree(empty, &empty), FAILED_PRECONDITION, kNoWindow);
  EXPECT_STATUS(service_->GetVersionInfo(empty, &version), FAILED_PRECONDITION, kNoWindow);
  // Even a selector that could never match needs a window first.
  EXPECT_STATUS(service_->GetInfoFromAll(locator("dialog"), &all), FAILED_PRECONDITION, kNoWindow);
  // RefreshTree without a window leaves the state as it was.
  ExclusiveSnapshotLock lock(state_->mutex);
  // The tree is shared with the updater thread, so even a test looks at it only under the
  // snapshot's lock.
  EXPECT_FALSE(state_->tree.has_value());
}

// Runs without a selection, because listing is how a client learns which handle to select. The
// windows come in the order SetUp added them, with 0x200 left out between the two Java ones.
TEST_F(ServiceTest, ListJavaWindowsListsOnlyJavaWindowsInOrder) {
  jab::ListJavaWindowsResponse response;
  ASSERT_TRUE(service_->ListJavaWindows(jab::Empty(), &response).ok());
  ASSERT_EQ(response.windows_size(), 2);
  EXPECT_EQ(response.windows(0).hwnd(), kMainWindow);
  EXPECT_EQ(response.windows(0).title(), "Main");
  EXPECT_EQ(response.windows(1).hwnd(), kOtherWindow);
  EXPECT_EQ(response.windows(1).title(), "Other");
}

TEST_F(ServiceTest, SelectWindowRefusesWhatIsNotAJavaWindow) {
  // Handle 0 is refused with the same status and wording as a real window that is not Java.
  EXPECT_STATUS(select(0), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 0, title: \"\" } does not contain a hwnd to a valid Java window");
  // The title is quoted with escapes: the quote in Note"pad becomes \" and the tab becomes \t, so
  // a title cannot break up the message.
  EXPECT_STATUS(select(kNotJavaWindow, "Note\"pad\t"), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 512, title: \"Note\\\"pad\\t\" } does not contain a hwnd to a valid Java "
                "window");
  // The largest 64-bit value, 2^64-1, must be printed unsigned and whole. A signed conversion
  // would show -1, a 32-bit one 4294967295.
  EXPECT_STATUS(select(18446744073709551615ull, "x"), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 18446744073709551615, title: \"x\" } does not contain a hwnd to a valid "
                "Java window");
}

// Covers two stages at which a selection can fail: the window is not a Java window, or it is one
// but its root cannot be fetched. In both cases the snapshot of the first window must go on
// answering.
TEST_F(ServiceTest, FailedSelectWindowKeepsTheOldSelection) {
  ASSERT_TRUE(select(kMainWindow).ok());
  EXPECT_EQ(select(kNotJavaWindow, "Notepad").error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // Failures are keyed by the bridge's entry name, which starts with a small letter here, while
  // the status names the call as GetAccessibleContextFromHWND.
  fake_bridge::fail_always("getAccessibleContextFromHWND");
  EXPECT_STATUS(select(kOtherWindow), INTERNAL, "JAB call GetAccessibleContextFromHWND failed");
  // The failure has to be lifted before the reads below, so that they test the kept selection and
  // not the broken entry.
  fake_bridge::clear_failures();
  EXPECT_EQ(names_of("push_button"), (std::vector<std::string>{"Cancel", "OK"}));
  jab::GetSelectedWindowHwndResponse hwnd;
  ASSERT_TRUE(service_->GetSelectedWindowHwnd(jab::Empty(), &hwnd).ok());
  EXPECT_EQ(hwnd.hwnd(), kMainWindow);
}

// Counts the references the bridge has handed out and not got back. Selecting the same window
// twice must end at the same count; if the old snapshot kept its references, the second selection
// would show 12 instead of 6.
TEST_F(ServiceTest, SelectWindowReplacesTheSnapshotAndReleasesTheOld) {
  ASSERT_TRUE(select(kMainWindow).ok());
  const std::size_t one_snapshot = fake_bridge::live_references();
  // Frame, panel, OK, Cancel, text and label make six.
  EXPECT_EQ(one_snapshot, 6u);  // one per element of the window
  ASSERT_TRUE(select(kMainWindow).ok());
  EXPECT_EQ(fake_bridge::live_references(), one_snapshot);
  ASSERT_TRUE(select(kOtherWindow).ok());
  // The other window is a lone dialog, so one reference is left and the six of the main window are
  // gone.
  EXPECT_EQ(fake_bridge::live_references(), 1u);
  EXPECT_EQ(names_of("*"), std::vector<std::string>{"Other"});
  jab::GetSelectedWindowHwndResponse hwnd;
  ASSERT_TRUE(service_->GetSelectedWindowHwnd(jab::Empty(), &hwnd).ok());
  EXPECT_EQ(hwnd.hwnd(), kOtherWindow);
}

// The four strings differ from each other, so two fields swapped on the way from the bridge to the
// response would be noticed.
TEST_F(ServiceTest, VersionInfoAndItsBridgeFailure) {
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::VersionInfo version;
  ASSERT_TRUE(service_->GetVersionInfo(jab::Empty(), &version).ok());
  EXPECT_EQ(version.vm_version(), "17.0.9");
  EXPECT_EQ(version.bridge_java_class_version(), "class 1");
  EXPECT_EQ(version.bridge_java_dll_version(), "dll 2");
  EXPECT_EQ(version.bridge_win_dll_version(), "win 3");
  // A failing version call is INTERNAL here because the JVM itself has not been declared silent or
  // gone; those cases have statuses of their own in later tests.
  fake_bridge::fail_always("getVersionInfo");
  jab::VersionInfo failed;
  EXPECT_STATUS(service_->GetVersionInfo(jab::Empty(), &failed), INTERNAL, "JAB call GetVersionInfo failed");
}

// Adding an element to the fake desktop fires no event, so the updater has nothing to react to and
// the snapshot stays old until it is rebuilt.
TEST_F(ServiceTest, RefreshTreeSeesChangesMadeWithoutEvents) {
  ASSERT_TRUE(select(kMainWindow).ok());
  add(panel_, element(u"push button", u"Apply"));
  // Apply is already on the desktop but must not show yet. Without this check the test would also
  // pass if every read went to the bridge.
  EXPECT_EQ(names_of("push_button"), (std::vector<std::string>{"Cancel", "OK"}));
  jab::Empty empty;
  ASSERT_TRUE(service_->RefreshTree(empty, &empty).ok());
  EXPECT_EQ(names_of("push_button"), (std::vector<std::string>{"Apply", "Cancel", "OK"}));
}

// Brings about a state that selecting alone does not produce here: a tree is present but its root
// node is not. It must be told apart from having no window at all, which is FAILED_PRECONDITION.
TEST_F(ServiceTest, SnapshotWithoutRootIsAnInternalError) {
  ASSERT_TRUE(select(kMainWindow).ok());
  {
    ExclusiveSnapshotLock lock(state_->mutex);
    // Node 0 is the root. The inner block gives the lock back before the service calls below,
    // which need it themselves.
    state_->tree->take(0);
  }
  jab::Empty empty;
  jab::GetSelectedWindowHwndResponse hwnd;
  jab::VersionInfo version;
  EXPECT_STATUS(service_->GetSelectedWindowHwnd(empty, &hwnd), INTERNAL, "Root node missing");
  EXPECT_STATUS(service_->GetVersionInfo(empty, &version), INTERNAL, "Root node missing");
  // The order of the calls matters. The two readers above leave the damaged tree in place, while
  // RefreshTree takes it out to rebuild it, so the same call a second time finds no selection.
  EXPECT_STATUS(service_->RefreshTree(empty, &empty), INTERNAL, "Root node missing");
  // The failed rebuild gave the snapshot up.
  EXPECT_STATUS(service_->RefreshTree(empty, &empty), FAILED_PRECONDITION,
                "No window selected. Call SelectWindow first.");
}

// The walk can fetch a whole subtree with one request or read it element by element. When the
// request fails but the JVM still answers, the second way must take over, and neither the
// selection nor the refresh may report an error.
TEST_F(ServiceTest, SubtreeRequestsThatFailWhileTheJvmAnswersLeaveTheWalkToPerCallReads) {
  ASSERT_TRUE(select(kMainWindow).ok());
  std::size_t nodes = 0;
  {
    ExclusiveSnapshotLock lock(state_->mutex);
    // The node count of the normal walk is the measure for the walks done with the subtree request
    // failing.
    nodes = state_->tree->nodes().size();
  }
  fake_bridge::fail_always("corvaneGetSubtree");
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::Empty empty;
  ASSERT_TRUE(service_->RefreshTree(empty, &empty).ok());
  {
    ExclusiveSnapshotLock lock(state_->mutex);
    EXPECT_EQ(state_->tree->nodes().size(), nodes);
  }
  fake_bridge::clear_failures();
}

// Follows one element through the different reading methods and checks how values are translated:
// role and action names become lower case with underscores, and UTF-16 text becomes UTF-8.
TEST_F(ServiceTest, ElementMethodsReadTheFoundElement) {
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::ElementInfo info;
  ASSERT_TRUE(service_->GetInfo(locator("push_button[name='OK']"), &info).ok());
  EXPECT_EQ(info.name(), "OK");
  EXPECT_EQ(info.role(), "push_button");
  EXPECT_EQ(info.x(), -5);
  EXPECT_EQ(info.y(), 7);
  EXPECT_EQ(info.width(), 80);
  EXPECT_EQ(info.height(), 20);
  EXPECT_TRUE(info.accessible_action());
  // Depth counts from the frame at 0: the panel is 1 and the button 2. OK is the panel's first
  // child, hence index 0 below.
  EXPECT_EQ(info.depth(), 2);
  EXPECT_EQ(info.index_in_parent(), 0);
  ASSERT_EQ(info.states_size(), 1);
  EXPECT_EQ(info.states(0), "enabled");

  jab::GetActionsResponse actions;
  ASSERT_TRUE(service_->GetActions(locator("push_button[name='OK']"), &actions).ok());
  ASSERT_EQ(actions.actions_size(), 2);
  EXPECT_EQ(actions.actions(0).name(), "toggle_popup");
  EXPECT_EQ(actions.actions(1).name(), "click");
  jab::GetActionsResponse none;
  // The label offers no actions. That is an empty list with an OK status, not an error.
  ASSERT_TRUE(service_->GetActions(locator("label"), &none).ok());
  EXPECT_EQ(none.actions_size(), 0);

  jab::GetTextResponse text;
  ASSERT_TRUE(service_->GetText(locator("text"), &text).ok());
  EXPECT_EQ(text.text().size(), 9999u + 2u);  // 9999 x and one two-byte é
  EXPECT_EQ(text.text().substr(9999), "\u00e9");
  jab::GetTextResponse empty_text;
  // Likewise an element without accessible text gives an empty string and OK.
  ASSERT_TRUE(service_->GetText(locator("label"), &empty_text).ok());
  EXPECT_EQ(empty_text.text(), "");
}

// GetInfoFromAll answers from the snapshot at once. A timeout in the locator is accepted but has
// no effect, and no match is an empty, successful response.
TEST_F(ServiceTest, GetInfoFromAllNeitherWaitsNorFails) {
  ASSERT_TRUE(select(kMainWindow).ok());
  EXPECT_EQ(names_of("push_button"), (std::vector<std::string>{"Cancel", "OK"}));
  const auto start = Clock::now();
  jab::GetInfoFromAllResponse response;
  // If the timeout of 600000 ms were honoured, the call would take ten minutes; the check below
  // allows one minute, which leaves room for slow machines.
  ASSERT_TRUE(service_->GetInfoFromAll(locator("dialog", 600000), &response).ok());
  EXPECT_EQ(response.elements_size(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(service_->GetInfoFromAll(locator("push_button["), &response).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(ServiceTest, SelectorErrorsAreInvalidArgument) {
  ASSERT_TRUE(select(kMainWindow).ok());
  // The expected message comes from the parser itself, so the test pins that the service passes it
  // on unchanged and does not depend on its wording.
  auto expected = selector::parse_selector("push_button[");
  ASSERT_FALSE(expected.has_value());
  jab::Empty empty;
  jab::ElementInfo info;
  jab::GetTextResponse text;
  jab::GetActionsResponse actions;
  EXPECT_STATUS(service_->WaitFor(locator("push_button["), &empty), INVALID_ARGUMENT, expected.error().message);
  EXPECT_STATUS(service_->GetInfo(locator("push_button["), &info), INVALID_ARGUMENT, expected.error().message);
  EXPECT_STATUS(service_->GetText(locator("push_button["), &text), INVALID_ARGUMENT, expected.error().message);
  EXPECT_STATUS(service_->GetActions(locator("push_button["), &actions), INVALID_ARGUMENT, expected.error().message);
  // Only the kind of error is fixed here, since the same bad selector may be turned down by the
  // lexer or by the parser.
  EXPECT_TRUE(expected.error().message.starts_with("Parse error: ") ||
              expected.error().message.starts_with("Lexing error: "));
}

// A selector nested beyond the limit is refused before the snapshot's lock is asked for: the
// refusals come while another thread holds it.
TEST_F(ServiceTest, SelectorNestedTooDeeplyIsRefusedWithoutTheLock) {
  ASSERT_TRUE(select(kMainWindow).ok());
  std::string deep = "frame";
  // The loop runs from 0 up to and including the limit, which gives one level too many. With a
  // limit of 2 the result would be frame:not(label:not(label:not(label))), three levels deep. The
  // closing brackets match that number, so the depth is the only thing wrong with it.
  for (std::size_t i = 0; i <= selector::kMaxSelectorNesting; ++i) deep += ":not(label";
  deep += std::string(selector::kMaxSelectorNesting + 1, ')');
  ExclusiveSnapshotLock held(state_->mutex);
  // The calls run on another thread, because this one holds the lock alone. A method that asked
  // for the lock before looking at its selector would block, and the wait below would not become
  // ready.
  auto refusals = std::async(std::launch::async, [&] {
    jab::Empty empty;
    jab::ElementInfo info;
    jab::GetInfoFromAllResponse all;
    jab::RaceRequest race;
    // The first selector is valid, so a refusal shows that Race checks the whole list before it
    // looks at the tree.
    race.add_selectors("frame");
    race.add_selectors(deep);
    jab::RaceResponse raced;
    return std::vector<grpc::Status>{service_->WaitFor(locator(deep), &empty), service_->GetInfo(locator(deep), &info),
                                     service_->GetInfoFromAll(locator(deep), &all), service_->Race(race, &raced)};
  });
  ASSERT_EQ(refusals.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  held.unlock();
  // The statuses are compared after the lock is released; by then all four calls have returned.
  for (const grpc::Status& status : refusals.get()) EXPECT_STATUS(status, INVALID_ARGUMENT, selector::kNestingTooDeep);
}

// Reading methods share the snapshot's lock: they are answered while another reader holds it.
TEST_F(ServiceTest, ReadersShareTheSnapshotLock) {
  ASSERT_TRUE(select(kMainWindow).ok());
  SharedSnapshotLock held(state_->mutex);
  // The shared lock stays held by this thread while the other one runs the reads in turn. A method
  // that took the lock exclusively would hang until the lock is released.
  auto reads = std::async(std::launch::async, [&] {
    jab::Empty empty;
    jab::ElementInfo info;
    jab::GetInfoFromAllResponse all;
    jab::GetTextResponse text;
    jab::GetActionsResponse actions;
    jab::VersionInfo version;
    jab::GetSelectedWindowHwndResponse hwnd;
    jab::RaceRequest race;
    // No timeout is set, so the default applies. It does not matter here, because a push button is
    // in the snapshot and the first look ends the race.
    race.add_selectors("push_button");
    jab::RaceResponse raced;
    // DoAction, RefreshTree and SelectWindow are left out: this test claims sharing only for the
    // methods that read.
    return std::vector<grpc::Status>{service_->WaitFor(locator("push_button"), &empty),
                                     service_->GetInfo(locator("push_button[name='OK']"), &info),
                                     service_->GetInfoFromAll(locator("push_button"), &all),
                                     service_->GetText(locator("text"), &text),
                                     service_->GetActions(locator("push_button[name='OK']"), &actions),
                                     service_->GetVersionInfo(jab::Empty(), &version),
                                     service_->GetSelectedWindowHwnd(jab::Empty(), &hwnd),
                                     service_->Race(race, &raced)};
  });
  ASSERT_EQ(reads.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  held.unlock();
  for (const grpc::Status& status : reads.get()) EXPECT_TRUE(status.ok()) << status.error_message();
}

// Whether the mutex can be taken shared at once; it is given back at once.
bool could_share(SnapshotMutex& mutex) {
  if (!mutex.try_lock_shared()) return false;
  mutex.unlock_shared();
  return true;
}

// A writer that asks for the lock is served before readers that come after it, and readers that
// hold it keep it until they let go.
TEST(SnapshotMutex, WaitingWriterGoesBeforeNewReaders) {
  // The mutex is tested alone, without the service, because the moment at which a writer starts to
  // wait can be watched only from outside.
  SnapshotMutex mutex;
  std::shared_lock first_reader(mutex);
  // Atomic because the main thread reads it while the writer may be about to set it.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::lock_guard alone(mutex);
    written = true;
  });
  // Once the writer waits, new readers are held back (bounded polling for that moment).
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  // Nothing signals that the writer has queued up, so the loop infers it: as long as the first
  // reader holds the lock, a refused shared try can only come from a waiting writer.
  bool held_back = false;
  while (!held_back && Clock::now() < deadline) {
    if (mutex.try_lock_shared()) {
      // A try that succeeded came too early. The share is returned at once, so that the first
      // reader's is the only one the writer has to wait for.
      mutex.unlock_shared();
      std::this_thread::yield();
    } else {
      held_back = true;
    }
  }
  // An EXPECT and not an ASSERT: returning here would destroy a thread that can still be joined,
  // which ends the whole process. The test has to go on to the unlock and the join.
  EXPECT_TRUE(held_back);
  // The writer holds back new readers but must not have got in itself while the first reader is
  // still there.
  EXPECT_FALSE(written.load());
  // Has to come before the join, since the writer cannot finish until this share is gone.
  first_reader.unlock();
  writer.join();
  EXPECT_TRUE(written.load());
  // Once the writer is through, its priority must end with it and readers must be let in again.
  EXPECT_TRUE(could_share(mutex));
}

// Counts a bridge reports are not trusted with memory or calls: a list that claims 2^31-1
// children and a text that claims 2^31-1 characters are read within bounds.
TEST_F(ServiceTest, AbsurdCountsFromTheBridgeAreBounded) {
  Element list = element(u"list", u"huge");
  // No child is added under the list at all; only the reported count is huge. The walk must not
  // reserve memory or make calls for 2147483647 entries.
  list.children_count = std::numeric_limits<std::int32_t>::max();
  add(list_parent(), list);
  Element text = element(u"text", u"claims");
  text.accessible_text = true;
  text.text = u"short";
  // The text really has five characters, so the claimed count exceeds what the bridge can deliver
  // by far.
  text.char_count = std::numeric_limits<std::int32_t>::max();
  add(list_parent(), text);
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::ElementInfo info;
  ASSERT_TRUE(service_->GetInfo(locator("list"), &info).ok());
  EXPECT_EQ(info.children_count(), std::numeric_limits<std::int32_t>::max());  // reported as it came
  jab::GetInfoFromAllResponse children;
  ASSERT_TRUE(service_->GetInfoFromAll(locator("list > *"), &children).ok());
  // The tree lists children up to kMaxListedChildren and stops, although the count in ElementInfo
  // keeps the bridge's number. The two may therefore differ for a large list.
  EXPECT_EQ(static_cast<std::size_t>(children.elements_size()), kMaxListedChildren);
  jab::GetTextResponse read;
  EXPECT_TRUE(service_->GetText(locator("text[name='claims']"), &read).ok());
  // An upper bound of 16777216 bytes, not an exact length: what is pinned is that the claim of
  // 2147483647 characters does not decide the size.
  EXPECT_LE(read.text().size(), std::size_t{16 * 1024 * 1024});
}

// A wait that finds nothing must name the selector and the timeout as requested, also when a
// refresh was tried before giving up.
TEST_F(ServiceTest, WaitsThatRunOutNameTheSelectorAndTheTimeOut) {
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::Empty empty;
  jab::ElementInfo info;
  // A timeout of 0 still means one look at the snapshot, as the successful WaitFor for push_button
  // below shows.
  EXPECT_STATUS(service_->WaitFor(locator("dialog", 0), &empty), DEADLINE_EXCEEDED,
                "No element matched selector dialog within timeout of 0ms");
  // The third argument asks for a refresh before failing. The rebuilt tree has no dialog either,
  // so the status is the same as without it.
  EXPECT_STATUS(service_->GetInfo(locator("dialog", 0, true), &info), DEADLINE_EXCEEDED,
                "No element matched selector dialog within timeout of 0ms");
  EXPECT_TRUE(service_->WaitFor(locator("push_button", 0), &empty).ok());

  const auto start = Clock::now();
  EXPECT_STATUS(service_->WaitFor(locator("dialog", 1500), &empty), DEADLINE_EXCEEDED,
                "No element matched selector dialog within timeout of 1500ms");
  // Only the lower bound is checked: the wait may end late on a busy machine, but not before the
  // time the caller asked for.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
}

// A plain wait treats having no window as having no match yet, since a window may be selected
// while it waits, and so runs into its timeout. With a refresh before failing there must be
// something to refresh, so the missing selection itself becomes the status. Race follows the same
// rule.
TEST_F(ServiceTest, WaitingBeforeSelectWindow) {
  jab::Empty empty;
  EXPECT_STATUS(service_->WaitFor(locator("push_button", 0), &empty), DEADLINE_EXCEEDED,
                "No element matched selector push_button within timeout of 0ms");
  EXPECT_STATUS(service_->WaitFor(locator("push_button", 0, true), &empty), FAILED_PRECONDITION,
                "No window selected. Call SelectWindow first.");
  jab::RaceRequest race;
  race.add_selectors("push_button");
  race.set_timeout_ms(0);
  race.set_refresh_before_fail(true);
  jab::RaceResponse winner;
  EXPECT_STATUS(service_->Race(race, &winner), FAILED_PRECONDITION, "No window selected. Call SelectWindow first.");
}

// The dialog is added without an event, so the snapshot lacks it. The two waits differ only in the
// refresh flag, and their order matters: once the refreshing one has run, the plain one would find
// the dialog as well.
TEST_F(ServiceTest, RefreshBeforeFailFindsWhatTheSnapshotMissed) {
  ASSERT_TRUE(select(kMainWindow).ok());
  add(root_, element(u"dialog", u"late"));
  jab::Empty empty;
  EXPECT_EQ(service_->WaitFor(locator("dialog", 0), &empty).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(service_->WaitFor(locator("dialog", 0, true), &empty).ok());
}

// Checks the two uses of a timeout apart from any wait: the text quoted in statuses and the point
// in time at which a wait gives up. An absent timeout counts as 60000 ms, whereas an explicit 0
// stays 0.
TEST_F(ServiceTest, TimeOutTextAndDeadline) {
  EXPECT_EQ(RequestTimeout::from_request(std::nullopt).text(), "60000");
  EXPECT_EQ(RequestTimeout::from_request(0).text(), "0");
  EXPECT_EQ(RequestTimeout::from_request(1500).text(), "1500");
  EXPECT_EQ(RequestTimeout::from_request(18446744073709551615ull).text(), "18446744073709551615");
  // The start is fixed once and passed in, so the sums below can be compared exactly.
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(RequestTimeout::from_request(std::nullopt).deadline_from(now), now + std::chrono::seconds(60));
  EXPECT_EQ(RequestTimeout::from_request(0).deadline_from(now), now);
  EXPECT_EQ(RequestTimeout::from_request(1500).deadline_from(now), now + std::chrono::milliseconds(1500));
  // Past the clock's range there is no deadline: the wait lasts until found.
  EXPECT_EQ(RequestTimeout::from_request(18446744073709551615ull).deadline_from(now), std::nullopt);
  // This number of milliseconds still fits into a signed 64-bit count of microseconds
  // (9223372036854775000) but not into one of nanoseconds. On a nanosecond clock a check that is
  // too coarse would let it through, and the sum would overflow into the past.
  EXPECT_EQ(RequestTimeout::from_request(9223372036854775ull).deadline_from(now), std::nullopt);
}

// When several selectors match, the answer is the lowest position in the request, not the element
// that comes first in the document.
TEST_F(ServiceTest, RacePicksTheLowestMatchingPosition) {
  ASSERT_TRUE(select(kMainWindow).ok());
  auto race = [&](std::vector<std::string> selectors, std::optional<std::uint64_t> timeout_ms = 0) {
    jab::RaceRequest request;
    for (const auto& s : selectors) request.add_selectors(s);
    // An empty optional leaves the field unset, which is not the same as 0: the service then uses
    // its default of 60000 ms.
    if (timeout_ms) request.set_timeout_ms(*timeout_ms);
    jab::RaceResponse response;
    grpc::Status status = service_->Race(request, &response);
    // The index is 0 both for a win by the first selector and for a race that failed, because 0 is
    // the field's default. It means something only together with an OK status.
    return std::make_pair(status, response.index());
  };
  auto [both, both_index] = race({"label", "push_button"});
  EXPECT_TRUE(both.ok());
  EXPECT_EQ(both_index, 0u);
  // No dialog exists in the main window, so the second selector wins with index 1, its position in
  // the request and not its rank among the matches.
  auto [second, second_index] = race({"dialog", "push_button"});
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(second_index, 1u);
  auto parse_error = selector::parse_selector("push_button[");
  // The label at position 0 would match at once, yet the broken selector after it decides: the
  // list is parsed completely before the tree is searched.
  EXPECT_STATUS(race({"label", "push_button["}).first, INVALID_ARGUMENT, parse_error.error().message);
  // An empty list is not an invalid argument. Nothing can match, so the race runs out of time and
  // shows the selectors as [].
  EXPECT_STATUS(race({}).first, DEADLINE_EXCEEDED, "No element matched any of selectors [] within timeout of 0ms");
  auto [missed, missed_index] = race({"dialog"}, 10);
  EXPECT_EQ(missed.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // Unlike WaitFor, which quotes the selector as it was written, Race prints the parsed structure
  // of each one. The text is compared in full because clients may see it.
  EXPECT_EQ(missed.error_message(),
            "No element matched any of selectors [Selector { alternatives: [ComplexSelector { head: None, body: "
            "[], last: CompoundSelector { role: Some(\"dialog\"), attrs: [], pseudo_classes: [] } }] }] within "
            "timeout of 10ms");
}

// Tests the path from a bridge event through the updater thread to the parked calls: the snapshot
// is changed first, then the waits are woken and search again.
TEST_F(ServiceTest, ElementCreatedDuringTheWaitIsFoundAtTheNextSignal) {
  ASSERT_TRUE(select(kMainWindow).ok());
  auto waiting = std::async(std::launch::async, [&] {
    jab::Empty empty;
    // The timeout of 120 s is longer than the 60 s allowed below, so a result in time cannot come
    // from the last look at the deadline.
    return service_->WaitFor(locator("push_button[name='Late']", 120000), &empty);
  });
  auto racing = std::async(std::launch::async, [&] {
    jab::RaceRequest request;
    request.add_selectors("dialog");
    request.add_selectors("push_button[name='Late']");
    request.set_timeout_ms(120000);
    jab::RaceResponse response;
    grpc::Status status = service_->Race(request, &response);
    return std::make_pair(status, response.index());
  });
  // Both are parked before the element comes, so the change is what they see.
  ASSERT_TRUE(await_parked_calls(2));
  // The element must exist before the event that mentions it, because the updater reads it from
  // the bridge when it handles the event.
  ElementId late = add(panel_, element(u"push button", u"Late"));
  fake_bridge::fire_child_change(panel_, std::nullopt, late);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  grpc::Status status = waiting.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(racing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto [race_status, index] = racing.get();
  EXPECT_TRUE(race_status.ok()) << race_status.error_message();
  // The dialog at position 0 is still absent after the change, so the winner is the button at
  // position 1.
  EXPECT_EQ(index, 1u);
}

// Goes through DoAction in the order of its checks: locator present, action present, selector
// valid, element found, actions listed, name matched, action performed. The same request is
// reused, so each step changes only what it is about.
TEST_F(ServiceTest, DoActionChecksItsArgumentsAndPerformsByNormalisedName) {
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::Empty empty;
  jab::DoActionRequest request;
  // Both parts are absent here, and the locator is the one reported.
  EXPECT_STATUS(service_->DoAction(request, &empty), INVALID_ARGUMENT, "locator argument must be specified");
  request.mutable_action()->set_name("click");
  EXPECT_STATUS(service_->DoAction(request, &empty), INVALID_ARGUMENT, "locator argument must be specified");
  request.clear_action();
  *request.mutable_locator() = locator("push_button[name='OK']");
  EXPECT_STATUS(service_->DoAction(request, &empty), INVALID_ARGUMENT, "action argument must be specified");

  request.mutable_action()->set_name("click");
  *request.mutable_locator() = locator("push_button[");
  EXPECT_EQ(service_->DoAction(request, &empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // None of the refused requests may have reached the element.
  EXPECT_TRUE(fake_bridge::element(ok_).performed_actions.empty());

  *request.mutable_locator() = locator("push_button[name='OK']");
  // The requested name and the names the bridge offers are normalised before they are compared, so
  // Toggle Popup and toggle_popup mean the same action and CLICK means click.
  request.mutable_action()->set_name("Toggle Popup");
  EXPECT_TRUE(service_->DoAction(request, &empty).ok());
  request.mutable_action()->set_name("toggle_popup");
  EXPECT_TRUE(service_->DoAction(request, &empty).ok());
  request.mutable_action()->set_name("CLICK");
  EXPECT_TRUE(service_->DoAction(request, &empty).ok());
  // The bridge gets its own spelling back, whatever the caller wrote, because it knows the actions
  // only by that.
  EXPECT_EQ(fake_bridge::element(ok_).performed_actions,
            (std::vector<std::u16string>{u"Toggle Popup", u"Toggle Popup", u"click"}));

  // The message shows the request in its normalised form, fly_away, but the available actions in
  // the bridge's spelling.
  request.mutable_action()->set_name("Fly Away");
  EXPECT_STATUS(service_->DoAction(request, &empty), INTERNAL,
                "No \"fly_away\" action found. Available actions: [\"Toggle Popup\", \"click\"]");
  // The failure index belongs to the failing call set up in the next line; the part of the status
  // that depends on the action is left open below.
  fake_bridge::set_action_failure_index(0);
  fake_bridge::fail_always("doAccessibleActions");
  request.mutable_action()->set_name("click");
  grpc::Status refused = service_->DoAction(request, &empty);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_TRUE(refused.error_message().starts_with("JAB call doAccessibleActions failed (action="))
      << refused.error_message();
  // Performing still fails as well, but the list of actions is fetched first, so its failure is
  // the one that reaches the caller.
  fake_bridge::fail_always("getAccessibleActions");
  EXPECT_STATUS(service_->DoAction(request, &empty), INTERNAL, "JAB call getAccessibleActions failed");
  // A missing element ends with the wait's status.
  *request.mutable_locator() = locator("dialog");
  // The element is looked up before its actions are asked for, so the failing entries play no part
  // here. The 0ms in the text is the timeout that locator() sets when none is given.
  EXPECT_STATUS(service_->DoAction(request, &empty), DEADLINE_EXCEEDED,
                "No element matched selector dialog within timeout of 0ms");
}

// Calls the search directly, without a service method around it. It looks once and tells having no
// tree (FAILED_PRECONDITION) from having no match (NOT_FOUND); a wait reports the latter as
// DEADLINE_EXCEEDED instead.
TEST_F(ServiceTest, FindElementStatuses) {
  auto selector = selector::parse_selector("dialog");
  ASSERT_TRUE(selector.has_value());
  std::optional<Tree> none;
  auto missing = find_element(none, *selector);
  ASSERT_FALSE(missing.has_value());
  EXPECT_STATUS(missing.error(), FAILED_PRECONDITION, "No window selected. Call SelectWindow first.");
  ASSERT_TRUE(select(kMainWindow).ok());
  // Taken after select(), which needs the lock itself, and held while the shared tree is read.
  ExclusiveSnapshotLock lock(state_->mutex);
  auto not_found = find_element(state_->tree, *selector);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_STATUS(not_found.error(), NOT_FOUND, "No element matches selector dialog");
}

TEST_F(ServiceTest, GetTextIsCachedUntilTheTextChanges) {
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::GetTextResponse first, second;
  ASSERT_TRUE(service_->GetText(locator("text"), &first).ok());
  // The count is taken after the first read, so any further call to the entry must come from the
  // second one.
  const std::size_t calls = fake_bridge::call_count("getAccessibleTextRange");
  // 4096 + 4096 + 1808 characters make three chunks. More calls are allowed, since a chunk may be
  // smaller.
  EXPECT_GE(calls, 3u);  // 10 000 characters in chunks of at most 4096
  ASSERT_TRUE(service_->GetText(locator("text"), &second).ok());
  EXPECT_EQ(fake_bridge::call_count("getAccessibleTextRange"), calls);
  EXPECT_EQ(first.text(), second.text());
}

// Differs from the text for no selection, so a client can tell that a window it had chosen went
// away.
constexpr const char* kClosed = "The selected window has closed. Call SelectWindow to select another.";

// Every method that needs the snapshot, with the closed window's status.
void expect_every_method_refused_as_closed(JabServiceImpl& service) {
  jab::Empty empty;
  jab::GetSelectedWindowHwndResponse hwnd;
  jab::VersionInfo version;
  jab::ElementInfo info;
  jab::GetInfoFromAllResponse all;
  jab::GetTextResponse text;
  jab::GetActionsResponse actions;
  jab::RaceResponse raced;
  jab::RaceRequest race;
  race.add_selectors("push_button");
  // With a timeout of 0, a race that overlooked the closed window would end quickly as
  // DEADLINE_EXCEEDED and fail the check, not hold up the test.
  race.set_timeout_ms(0);
  jab::DoActionRequest action;
  *action.mutable_locator() = locator("push_button");
  action.mutable_action()->set_name("click");
  EXPECT_STATUS(service.GetSelectedWindowHwnd(empty, &hwnd), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.RefreshTree(empty, &empty), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.GetVersionInfo(empty, &version), FAILED_PRECONDITION, kClosed);
  // Without a selection this wait would run out of time; after a closed window it is refused,
  // whether or not a refresh was asked for.
  EXPECT_STATUS(service.WaitFor(locator("push_button"), &empty), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.WaitFor(locator("push_button", 0, true), &empty), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.Race(race, &raced), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.GetInfo(locator("push_button"), &info), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.GetInfoFromAll(locator("push_button"), &all), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.GetText(locator("text"), &text), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.GetActions(locator("push_button"), &actions), FAILED_PRECONDITION, kClosed);
  EXPECT_STATUS(service.DoAction(action, &empty), FAILED_PRECONDITION, kClosed);
  // A refused call must not hand out elements of the closed window.
  EXPECT_EQ(all.elements_size(), 0);
}

// A window that closes (disposed, or its VM gone) while a WaitFor and a Race
// wait: both end at once, every method says so, and selecting another window
// works again.
TEST_F(ServiceTest, AClosedWindowEndsTheWaitsAndIsRefusedUntilAnotherIsSelected) {
  // The second round starts from a window the first one closed, with another window selected. The
  // lines that follow therefore bring the main window back to life and make its root showing
  // again.
  for (bool by_shutdown : {false, true}) {
    SCOPED_TRACE(by_shutdown ? "VM shutdown" : "window closed");
    fake_bridge::set_window_live(kMainWindow, true);
    fake_bridge::update_element(root_, [](Element& e) {
      e.states = u"enabled,showing,visible";
      e.states_en_US = u"enabled,showing,visible";
    });
    ASSERT_TRUE(select(kMainWindow).ok());
    auto waiting = std::async(std::launch::async, [&] {
      jab::Empty empty;
      // No dialog comes up in the main window, so only the closing can end this wait before its
      // ten minutes are over.
      return service_->WaitFor(locator("dialog", 600000), &empty);
    });
    auto racing = std::async(std::launch::async, [&] {
      jab::RaceRequest request;
      request.add_selectors("dialog");
      request.set_timeout_ms(600000);
      jab::RaceResponse response;
      return service_->Race(request, &response);
    });
    // Closing before both calls are parked would test only the refusal on entry and not the waking
    // of a wait.
    ASSERT_TRUE(await_parked_calls(2));
    const auto closed_at = Clock::now();
    if (by_shutdown) {
      ASSERT_TRUE(fake_bridge::fire_java_shutdown());
    } else {
      ASSERT_TRUE(fake_bridge::close_window(kMainWindow).delivered);
    }
    // Far below the ten minutes they would otherwise wait.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ASSERT_EQ(racing.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_LT(Clock::now() - closed_at, std::chrono::seconds(120));
    EXPECT_STATUS(waiting.get(), FAILED_PRECONDITION, kClosed);
    EXPECT_STATUS(racing.get(), FAILED_PRECONDITION, kClosed);
    {
      ExclusiveSnapshotLock lock(state_->mutex);
      EXPECT_FALSE(state_->tree.has_value());  // its references are released
    }
    // The updater releases the closing batch's own events once it has woken the waits.
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         fake_bridge::live_references() != 0 && Clock::now() < deadline;) {
      // Polls because the release happens on the updater thread, with no signal for the test to
      // wait on. The loop ends after 30 s at the latest, and the check after it then reports what
      // is left.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fake_bridge::live_references(), 0u);
    expect_every_method_refused_as_closed(*service_);

    jab::ListJavaWindowsResponse windows;
    EXPECT_TRUE(service_->ListJavaWindows(jab::Empty(), &windows).ok());
    // A refused selection leaves the window closed.
    EXPECT_EQ(select(kNotJavaWindow).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    jab::Empty empty;
    EXPECT_STATUS(service_->RefreshTree(empty, &empty), FAILED_PRECONDITION, kClosed);
    // Only a successful selection ends the closed state; after it, searching and refreshing work
    // again.
    ASSERT_TRUE(select(kOtherWindow).ok());
    jab::ElementInfo info;
    EXPECT_TRUE(service_->GetInfo(locator("dialog"), &info).ok());
    EXPECT_TRUE(service_->RefreshTree(empty, &empty).ok());
  }
}

// Without any event: RefreshTree, a refresh before failing and
// GetSelectedWindowHwnd look at the root themselves.
TEST_F(ServiceTest, MethodsThatReadTheRootNoticeAClosedWindowWithoutAnEvent) {
  struct Case {
    const char* name;
    std::function<grpc::Status(JabServiceImpl&)> call;
  };
  // Each case is one call that reads the root from the bridge. The name appears in the trace, so a
  // failure shows which of them it was.
  const Case cases[] = {
      {"RefreshTree",
       [](JabServiceImpl& service) {
         jab::Empty empty;
         return service.RefreshTree(empty, &empty);
       }},
      {"WaitFor refreshing before it fails",
       [](JabServiceImpl& service) {
         jab::Empty empty;
         // The timeout of 0 leads straight to the refresh, and that is where the root is read.
         return service.WaitFor(locator("dialog", 0, true), &empty);
       }},
      {"GetSelectedWindowHwnd",
       [](JabServiceImpl& service) {
         jab::GetSelectedWindowHwndResponse hwnd;
         grpc::Status status = service.GetSelectedWindowHwnd(jab::Empty(), &hwnd);
         // The handle of the closed window must not be in the response next to the error.
         EXPECT_EQ(hwnd.hwnd(), 0u);
         return status;
       }},
  };
  // Two signs of a closed window are covered: the root has lost its showing state, or it cannot be
  // read any more.
  for (bool unreadable : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unreadable ? ", root unreadable" : ", root hidden"));
      // Must come before the selection. What counts as closing is the change from showing to not
      // showing, so the snapshot has to begin with a root that shows. Selecting anew also ends the
      // closed state left by the previous case.
      fake_bridge::update_element(root_, [](Element& e) { e.states_en_US = u"enabled,showing"; });
      ASSERT_TRUE(select(kMainWindow).ok());
      jab::GetSelectedWindowHwndResponse hwnd;
      ASSERT_TRUE(service_->GetSelectedWindowHwnd(jab::Empty(), &hwnd).ok());
      EXPECT_EQ(hwnd.hwnd(), kMainWindow);
      if (unreadable) {
        // The call fails while no JVM state has been set to say that the application is merely
        // silent, so the root counts as gone. With a silent JVM the same failing read gives
        // UNAVAILABLE.
        fake_bridge::fail_always("getAccessibleContextInfo");
      } else {
        fake_bridge::update_element(root_, [](Element& e) { e.states_en_US = u"enabled"; });
      }
      EXPECT_STATUS(c.call(*service_), FAILED_PRECONDITION, kClosed);
      // Needed before the next round, whose selection reads the same entry.
      fake_bridge::clear_failures();
      EXPECT_EQ(fake_bridge::live_references(), 0u);
      jab::Empty empty;
      // The closing is remembered: the wait is refused at once although its timeout is ten minutes
      // and no event was sent.
      EXPECT_STATUS(service_->WaitFor(locator("dialog", 600000), &empty), FAILED_PRECONDITION, kClosed);
    }
  }
}

// The calls made since the log was cleared, releases left out (they never fail).
std::size_t calls_that_can_fail() {
  std::size_t count = 0;
  // The comparison adds 1 for each entry that is not a release and 0 otherwise.
  for (const fake_bridge::Call& call : fake_bridge::calls()) count += call.entry != "releaseJavaObject";
  return count;
}

// Searching backwards from position 0 can match only at position 0, so the rest of a long text is
// not scanned. An empty prefix fits any text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A JVM that stops answering (or goes) in the middle of a walk: the walk makes
// no call after the first one that failed, instead of one failing call per
// element left, and every reference it fetched is released once.
TEST_F(ServiceTest, AWalkStopsAtTheFirstCallItsJvmFails) {
  // A window big enough that a walk going on after the failure makes hundreds of calls.
  const ElementId rows = add(root_, element(u"panel", u"rows"));
  // 150 rows with one label each add 300 elements to the window, and with the status label there
  // are 151 labels in all.
  for (int i = 0; i < 150; ++i) {
    const ElementId row = add(rows, element(u"panel", u"row"));
    add(row, element(u"label", u"cell"));
  }
  // Far enough in that the walk is under way, and far below the calls it needs for the more than
  // 300 elements.
  constexpr int kCallsBeforeTheStop = 40;
  // One failing call per thread that was between its check and its call at the stop.
  const std::size_t kLatecomers = 2 * std::max(4u, std::thread::hardware_concurrency());
  struct Case {
    const char* method;
    std::int32_t state;
    grpc::StatusCode code;
    // Only the beginning is fixed, because the call that hits the stop first depends on how the
    // walk's threads are scheduled.
    std::string message_start;
    std::size_t references_left;  // besides those of the snapshot selected first
  };
  // The handle 0x100 in decimal, with the empty title that select() sends by default.
  const std::string kMain = "WindowInfo { hwnd: 256, title: \"\" }";
  // Both methods meet both kinds of stop. A silent JVM gives UNAVAILABLE, which invites another
  // try, while one that is gone gives FAILED_PRECONDITION.
  const Case cases[] = {
      {"SelectWindow", jabapi::kCorvaneVmNotAnswering, grpc::StatusCode::UNAVAILABLE,
       "The application of " + kMain + " does not respond (JAB call ", 0},
      {"SelectWindow", jabapi::kCorvaneVmGone, grpc::StatusCode::FAILED_PRECONDITION, kMain + " has closed (JAB call ",
       0},
      {"RefreshTree", jabapi::kCorvaneVmNotAnswering, grpc::StatusCode::UNAVAILABLE,
       "The selected window's application does not respond (JAB call ", 1},
      {"RefreshTree", jabapi::kCorvaneVmGone, grpc::StatusCode::FAILED_PRECONDITION, kClosed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.state == jabapi::kCorvaneVmGone ? ", gone" : ", not answering"));
    // The previous case left the JVM stopped, and the selection that prepares this one needs it to
    // answer.
    fake_bridge::set_vm_state(jabapi::kCorvaneVmAnswering);
    const bool refresh = std::string(c.method) == "RefreshTree";
    if (refresh) {
      ASSERT_TRUE(select(kMainWindow).ok());
    } else {
      ASSERT_TRUE(select(kOtherWindow).ok());  // dropped before the new walk starts
    }
    // The log is cleared after the preparing selection, so that its calls do not count towards the
    // limit checked below.
    fake_bridge::clear_calls();
    fake_bridge::set_vm_state_after_calls(kCallsBeforeTheStop, c.state);
    jab::Empty empty;
    grpc::Status status = refresh ? service_->RefreshTree(empty, &empty) : select(kMainWindow);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    EXPECT_TRUE(starts_with(status.error_message(), c.message_start)) << status.error_message();
    // On a machine with 8 hardware threads the limit is 40 + 2 * 8 = 56 calls; with four threads
    // or fewer, or an unknown number (reported as 0), it is 48. A walk that went on would make
    // hundreds.
    EXPECT_LE(calls_that_can_fail(), kCallsBeforeTheStop + kLatecomers);
    // The count covers all references that are alive. The single one left after a RefreshTree that
    // met a silent JVM is what a later refresh can start from; in the other cases there is nothing
    // to go back to.
    EXPECT_EQ(fake_bridge::live_references(), c.references_left);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);

    // Once the JVM answers again, a window whose application only stopped is refreshed as before.
    fake_bridge::set_vm_state(jabapi::kCorvaneVmAnswering);
    // The same call is made in every case, and its result shows what was kept.
    grpc::Status again = service_->RefreshTree(empty, &empty);
    // Only here does a selection survive. A failed SelectWindow had already dropped the old
    // snapshot before its walk, and a JVM that is gone closed the window.
    if (refresh && c.state == jabapi::kCorvaneVmNotAnswering) {
      ASSERT_TRUE(again.ok()) << again.error_message();
      // 150 cells and the status label: the rebuilt tree is complete, not the part the broken walk
      // had reached.
      EXPECT_EQ(names_of("label").size(), 151u);
    } else {
      EXPECT_EQ(again.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << again.error_message();
    }
  }
}

// A JVM that does not answer is not a closed window: the methods that must ask
// it answer UNAVAILABLE, the snapshot stays whole and is read as before, and
// everything works again once the JVM answers.
TEST_F(ServiceTest, AStoppedApplicationIsUnavailableAndItsSnapshotIsKept) {
  ASSERT_TRUE(select(kMainWindow).ok());
  // The measure for the later check that none of the refused calls released or added a reference.
  const std::size_t one_snapshot = fake_bridge::live_references();
  fake_bridge::set_vm_state(jabapi::kCorvaneVmNotAnswering);
  const char* kNotResponding =
      "The selected window's application does not respond (JAB call GetAccessibleContextInfo failed). Call "
      "RefreshTree once it responds again.";
  jab::Empty empty;
  jab::GetSelectedWindowHwndResponse hwnd;
  // The root is read before the walk begins, so the refusal comes while the snapshot is still
  // untouched. A JVM that stops in the middle of the walk, as in the test above, leaves less
  // behind.
  EXPECT_STATUS(service_->RefreshTree(empty, &empty), UNAVAILABLE, kNotResponding);
  EXPECT_STATUS(service_->WaitFor(locator("dialog", 0, true), &empty), UNAVAILABLE, kNotResponding);
  EXPECT_STATUS(service_->GetSelectedWindowHwnd(empty, &hwnd), UNAVAILABLE, kNotResponding);
  jab::VersionInfo version;
  // This method fails at its own call, and its text does not advise a RefreshTree.
  EXPECT_STATUS(service_->GetVersionInfo(empty, &version), UNAVAILABLE,
                "The selected window's application does not respond (JAB call GetVersionInfo failed).");
  // Selecting another window of a silent application is refused as unavailable, and changes nothing.
  EXPECT_STATUS(select(kOtherWindow), UNAVAILABLE,
                "The application of WindowInfo { hwnd: 768, title: \"\" } does not respond (JAB call IsJavaWindow "
                "failed). Call SelectWindow again once it responds.");
  // 0x999 (2457) is no window on the desktop, so it stays an invalid argument even while the
  // application is silent: trying again later would not help.
  EXPECT_STATUS(select(0x999), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 2457, title: \"\" } does not contain a hwnd to a valid Java window");
  EXPECT_EQ(fake_bridge::live_references(), one_snapshot);
  // These reads are answered from the snapshot, so they work although the JVM does not answer.
  EXPECT_EQ(names_of("push_button"), (std::vector<std::string>{"Cancel", "OK"}));
  jab::ElementInfo info;
  ASSERT_TRUE(service_->GetInfo(locator("push_button[name='OK']"), &info).ok());
  EXPECT_EQ(info.width(), 80);

  fake_bridge::set_vm_state(jabapi::kCorvaneVmAnswering);
  // A change made after the pause shows that the refresh really walks the window again and does
  // not just return the kept tree.
  add(panel_, element(u"push button", u"Apply"));
  ASSERT_TRUE(service_->RefreshTree(empty, &empty).ok());
  EXPECT_EQ(names_of("push_button"), (std::vector<std::string>{"Apply", "Cancel", "OK"}));
  ASSERT_TRUE(service_->GetSelectedWindowHwnd(empty, &hwnd).ok());
  EXPECT_EQ(hwnd.hwnd(), kMainWindow);
}

// A child that vanishes between the count and the fetch in a live application
// is normal: the walk goes on, whether the bridge keeps a record of its JVMs
// (the Linux bridge) or the JVM is asked (the Windows bridge).
TEST_F(ServiceTest, AChildThatVanishesDuringTheWalkIsLeftOutAndTheWalkGoesOn) {
  // With 20 equal children, losing one is easy to count, and there are enough left after it to
  // show that the walk goes on.
  for (int i = 0; i < 20; ++i) add(other_root_, element(u"label", u"item"));
  for (std::optional<std::int32_t> state :
       {std::optional<std::int32_t>(), std::optional(jabapi::kCorvaneVmAnswering)}) {
    // The child can be lost at two points: when it is fetched from its parent, or when its data is
    // read after it was fetched.
    for (const char* entry : {"getAccessibleChildFromContext", "getAccessibleContextInfo"}) {
      SCOPED_TRACE(std::string(entry) + (state ? ", bridge record" : ", JVM asked"));
      fake_bridge::set_vm_state(state);
      // The third call falls inside the walk, past the first reads of the window. The setup is
      // asserted because a failure that was not armed would make the counts below meaningless.
      ASSERT_TRUE(fake_bridge::fail_nth_call(entry, 3));
      ASSERT_TRUE(select(kOtherWindow).ok());
      fake_bridge::clear_failures();
      // One of the 20 could not be read, so it has no role and the label selector passes it by.
      EXPECT_EQ(names_of("label").size(), 19u);
      // The dialog and 20 children make 21. The unread child keeps its place, so the positions of
      // its siblings do not shift.
      EXPECT_EQ(names_of("*").size(), 21u);  // the vanished one stays, unnamed, where it was listed
    }
  }
}

// The ids of the fixture's window: root 0, panel 1, text 2, label 3, OK 4,
// Cancel 5; document order puts OK and Cancel before the text.
TEST_F(ServiceTest, ResultsInDocumentOrderAndOneElementMethodsTakeTheFirst) {
  ASSERT_TRUE(select(kMainWindow).ok());
  jab::GetInfoFromAllResponse all;
  // The selector names the roles in another order than the document, so the result cannot come
  // from the alternatives being searched one after the other. Nor can it be the order of the ids,
  // which would put the text (2) before OK (4).
  ASSERT_TRUE(service_->GetInfoFromAll(locator("text, push_button, label"), &all).ok());
  std::vector<std::string> names;
  for (const auto& info : all.elements()) names.push_back(info.name());
  // Compared unsorted, unlike the results of names_of(), since the order is the point.
  EXPECT_EQ(names, (std::vector<std::string>{"OK", "Cancel", "notes", "status"}));

  jab::ElementInfo info;
  // GetInfo, GetActions, DoAction and GetText act on the first match in document order. For this
  // selector that is OK, although text is written first.
  ASSERT_TRUE(service_->GetInfo(locator("text, push_button"), &info).ok());
  EXPECT_EQ(info.name(), "OK");
  jab::GetActionsResponse actions;
  ASSERT_TRUE(service_->GetActions(locator("label, text, push_button"), &actions).ok());
  ASSERT_EQ(actions.actions_size(), 2);
  EXPECT_EQ(actions.actions(0).name(), "toggle_popup");
  jab::DoActionRequest request;
  *request.mutable_locator() = locator("text, push_button");
  request.mutable_action()->set_name("click");
  jab::Empty empty;
  ASSERT_TRUE(service_->DoAction(request, &empty).ok());
  // Exactly one action was performed, and on OK, not on each element that matched.
  EXPECT_EQ(fake_bridge::element(ok_).performed_actions, (std::vector<std::u16string>{u"click"}));
  jab::GetTextResponse text;
  ASSERT_TRUE(service_->GetText(locator("label, text"), &text).ok());
  EXPECT_EQ(text.text().size(), 10001u);  // the notes (ending in é), not the status label
}

// The new kinds of change wake the waits like the old ones.
TEST_F(ServiceTest, ASelectionChangeWakesAWaitWithTheChildrenItShows) {
  ASSERT_TRUE(select(kMainWindow).ok());
  auto waiting = std::async(std::launch::async, [&] {
    jab::Empty empty;
    // The selector needs the state selected on Cancel, which it lacks at first, so the wait has to
    // park.
    return service_->WaitFor(locator("panel > push_button[name='Cancel'][states~='selected']", 600000), &empty);
  });
  ASSERT_TRUE(await_parked_calls(1));
  // The panel's children are OK at 0 and Cancel at 1, in the order SetUp added them.
  const ElementId cancel = fake_bridge::element(panel_).children[1];
  fake_bridge::update_element(cancel, [](Element& e) {
    // Both state strings are changed together, so it makes no difference which of them the service
    // reads.
    e.states = u"enabled,selected";
    e.states_en_US = u"enabled,selected";
  });
  // The event names the panel, not the button. The wait can succeed only if the updater reads the
  // panel's children again and does not stop at the panel itself.
  ASSERT_TRUE(fake_bridge::fire_selection_change(panel_).delivered);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  grpc::Status status = waiting.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
}

}  // namespace
}  // namespace corvane
