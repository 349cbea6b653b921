// The loader with the fake bridge: resolution, Windows_run, forwarding of
// arguments and results, refusal of an incomplete library, unloading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "tests/bridge/field_units.h"
#include "tests/fake_bridge/fake_bridge_control.h"

namespace {

using corvane::testing_support::field_units;

// Drives the loader through its life: load by path, forward calls, refuse an unusable library,
// shut down and load again. The fake is both linked in and loaded by path as one instance, so its
// control functions show what the wrappers really passed on. The loader's state is process-wide,
// so the fixture resets the model before a test and unloads whatever a test left initialised after
// it.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_bridge::reset(); }
  void TearDown() override {
    // Some tests shut down themselves or never get a library loaded, so this is conditional.
    if (jabapi::isAccessBridgeInitialized()) jabapi::shutdownAccessBridge();
  }
};

TEST_F(LoaderTest, InitialisesFromThePathAndRunsWindowsRunOnce) {
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 1);
  // The linked fake and the loaded one are the same instance.
  EXPECT_EQ(fake_bridge::windows_run_calls(), 1);
  // Loading makes exactly one logged call; anything else the loader called on the way would show
  // here.
  ASSERT_EQ(fake_bridge::calls().size(), 1u);
  EXPECT_EQ(fake_bridge::calls()[0].entry, "Windows_run");
}

TEST_F(LoaderTest, WrappersForwardArgumentsAndResultsUnchanged) {
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  const fake_bridge::ElementId child = fake_bridge::add_element({.name = u"child"});
  const fake_bridge::ElementId root = fake_bridge::add_element({.name = u"root", .text = u"abcdef"});
  fake_bridge::add_child(root, child);
  // The vm id 7 is set explicitly, so finding it again below shows that the id comes from the
  // window and is not a constant.
  fake_bridge::add_window({.hwnd = 0x42, .title = u"Main", .root = root, .vm_id = 7});
  fake_bridge::add_window({.hwnd = 0x43, .title = u"Native", .is_java = false});
  // Drops the Windows_run entry and leaves the log to the calls under test.
  fake_bridge::clear_calls();

  EXPECT_EQ(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(0x42)), 1);
  EXPECT_EQ(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(0x43)), 0);
  jabapi::VmId vm_id = 0;
  jabapi::JOBJECT64 context = 0;
  ASSERT_EQ(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(0x42), &vm_id, &context), 1);
  EXPECT_EQ(vm_id, 7);
  EXPECT_EQ(fake_bridge::element_of(context), root);
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm_id, context)), 0x42u);

  const jabapi::JOBJECT64 child_ref = jabapi::GetAccessibleChildFromContext(vm_id, context, 0);
  EXPECT_EQ(fake_bridge::element_of(child_ref), child);
  // The root has one child, so index 1 is out of range and gives the null reference 0.
  EXPECT_EQ(jabapi::GetAccessibleChildFromContext(vm_id, context, 1), 0);

  jabapi::AccessibleContextInfo info{};
  ASSERT_EQ(jabapi::GetAccessibleContextInfo(vm_id, child_ref, &info), 1);
  EXPECT_EQ(field_units(info.name), u"child");
  EXPECT_EQ(info.indexInParent, 0);

  jabapi::JabChar buffer[8] = {};
  // Start and end are both inclusive: 1 to 3 of abcdef is bcd. The zeroed buffer is longer than
  // the five units offered, so field_units finds a NUL after them in any case.
  ASSERT_EQ(jabapi::GetAccessibleTextRange(vm_id, context, 1, 3, buffer, 5), 1);
  EXPECT_EQ(field_units(buffer), u"bcd");
  const auto ranges = fake_bridge::calls_of("getAccessibleTextRange");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].arguments, "start=1 end=3 len=5");

  // Counted relative to the present number, so that only the two releases below matter.
  const std::size_t live = fake_bridge::live_references();
  jabapi::ReleaseJavaObject(vm_id, child_ref);
  jabapi::ReleaseJavaObject(vm_id, context);
  EXPECT_EQ(fake_bridge::live_references(), live - 2);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
}

TEST_F(LoaderTest, ShutdownMakesEveryWrapperAnswerItsDefaultAgain) {
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  fake_bridge::add_window({.hwnd = 0x42, .root = fake_bridge::add_element({})});
  ASSERT_EQ(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(0x42)), 1);

  EXPECT_EQ(jabapi::shutdownAccessBridge(), 1);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  fake_bridge::clear_calls();
  EXPECT_EQ(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(0x42)), 0);
  // The arguments need not be valid, as the default is given before any library is reached.
  EXPECT_EQ(jabapi::GetObjectDepth(1, 1), -1);
  EXPECT_TRUE(fake_bridge::calls().empty());
  // The library was freed once; a second shutdown has nothing left to free.
  EXPECT_EQ(jabapi::shutdownAccessBridge(), 0);
}

// One missing export is enough to refuse the whole library. Resolution has to finish before
// Windows_run, which is why the copy's run count is still 0 at the end.
TEST_F(LoaderTest, LibraryWithoutTheLastEntryPointIsRefusedBeforeWindowsRun) {
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_NO_EVENTS_WAITING_PATH), 0);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  EXPECT_EQ(jabapi::shutdownAccessBridge(), 0);  // nothing is left loaded to shut down
  // The refused library was unloaded again.
  EXPECT_FALSE(corvane::platform::is_library_loaded(FAKE_BRIDGE_NO_EVENTS_WAITING_PATH));

  // The refused copy has its own state; ask it through its probe export.
  corvane::platform::LibraryHandle incomplete = corvane::platform::load_library(FAKE_BRIDGE_NO_EVENTS_WAITING_PATH);
  ASSERT_NE(incomplete, nullptr);
  EXPECT_TRUE(corvane::platform::is_library_loaded(FAKE_BRIDGE_NO_EVENTS_WAITING_PATH));
  EXPECT_EQ(corvane::platform::find_symbol(incomplete, "getEventsWaiting"), nullptr);
  // Another export is there, so the refusal comes from the one missing name and not from an empty
  // library.
  EXPECT_NE(corvane::platform::find_symbol(incomplete, "getCaretLocation"), nullptr);
  auto run_calls = reinterpret_cast<int (*)()>(corvane::platform::find_symbol(incomplete, "fakeBridgeWindowsRunCalls"));
  ASSERT_NE(run_calls, nullptr);
  EXPECT_EQ(run_calls(), 0);
  // Left loaded: asking the copy created its model, which lives as long as the
  // library, and unloading it would strand that model (a leak to LeakSanitizer).

  // Every wrapper keeps answering its default; the linked fake saw nothing.
  EXPECT_EQ(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(0x42)), 0);
  EXPECT_EQ(fake_bridge::windows_run_calls(), 0);
  EXPECT_TRUE(fake_bridge::calls().empty());
}

TEST_F(LoaderTest, MissingLibraryFailsInitialisation) {
  EXPECT_EQ(jabapi::initializeAccessBridgeFrom("/nonexistent/libcorvane-bridge.so"), 0);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  EXPECT_EQ(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(1)), 0);
}

TEST_F(LoaderTest, ReinitialisesAfterShutdown) {
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  ASSERT_EQ(jabapi::shutdownAccessBridge(), 1);
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  // Two, because the model was not reset between the loads: the count outlives the unload, as the
  // linked fake keeps the instance in the process.
  EXPECT_EQ(fake_bridge::windows_run_calls(), 2);
}

TEST_F(LoaderTest, SetterWrappersPassTheHandlerThrough) {
  ASSERT_EQ(jabapi::initializeAccessBridgeFrom(FAKE_BRIDGE_PATH), 1);
  // A lambda without captures converts to the plain function pointer the setter takes.
  jabapi::SetPropertyTextChangeFP([](jabapi::VmId, jabapi::JOBJECT64, jabapi::JOBJECT64) {});
  EXPECT_TRUE(fake_bridge::has_handler(fake_bridge::EventKind::kText));
  jabapi::SetPropertyTextChangeFP(nullptr);
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kText));
  // Both calls were forwarded, the null one too: removing a handler is a real call to the bridge
  // and not something the loader answers itself.
  const auto setters = fake_bridge::calls_of("setPropertyTextChangeFP");
  ASSERT_EQ(setters.size(), 2u);
  EXPECT_EQ(setters[0].arguments, "handler");
  EXPECT_EQ(setters[1].arguments, "null");
}

#if defined(__linux__)
TEST(LoaderLibraryNames, LinuxBridgeIsLookedForBesideTheExecutableFirst) {
  const std::vector<std::string> candidates = jabapi::bridge_library_candidates();
  ASSERT_EQ(candidates.size(), 3u);
  // The real path of the running test binary, so the expected names hold wherever the test is
  // built.
  const std::string exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(candidates[0], exe_dir + "/libcorvane-bridge.so");
  EXPECT_EQ(candidates[1], exe_dir + "/../lib/corvane/libcorvane-bridge.so");
  EXPECT_EQ(candidates[2], "libcorvane-bridge.so");
}
#endif

}  // namespace
