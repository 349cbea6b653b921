// The loader, the window operations and the runtime on Windows, against the
// fake bridge built as WINDOWSACCESSBRIDGE-64.dll beside this test, so that
// the loader finds it by name through LoadLibraryA exactly as it finds the
// real one. Windows are real Win32 windows; the pump thread runs the real
// Win32 message loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "platform/win32/test_support.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/access/java_windows.h"

namespace corvane {
namespace {

using platform::win32_test::TestWindow;
using platform::win32_test::WindowMessage;

// The fake bridge and WindowEntry hold a window as a 64-bit number, so handles pass through here
// before they are registered or compared.
std::uint64_t bits(jabapi::JabHwnd window) { return jabapi::hwnd_to_u64(window); }

// Calls a wrapper with every argument zero (null pointers, no handler).
template <class Ret, class... Args>
void call_with_zeros(Ret (*wrapper)(Args...)) {
  (void)wrapper(Args{}...);
}

// Keeps order and repeats and drops the arguments, so comparing the result with a list checks
// which entries were called, how often and in what order.
std::vector<std::string> entry_names(const std::vector<fake_bridge::Call>& calls) {
  std::vector<std::string> names;
  for (const fake_bridge::Call& call : calls) names.push_back(call.entry);
  return names;
}

// Leaves the loader as a fresh process has it, whatever a test did.
class Win32Bridge : public ::testing::Test {
 protected:
  // The loader and the fake keep their state for the whole process, not per test. A fatal failure
  // here makes gtest skip the test body, so one test's leftover bridge is not mistaken for the
  // next one's result.
  void SetUp() override {
    ASSERT_EQ(jabapi::isAccessBridgeInitialized(), 0) << "a previous test left the bridge loaded";
    fake_bridge::reset();
  }
  // Runs even when an ASSERT ended the body early. The body's locals are gone by then, so a
  // runtime held only there has already been dropped.
  void TearDown() override {
    if (jabapi::isAccessBridgeInitialized() != 0) jabapi::shutdownAccessBridge();
  }
};

// ---- Loader -------------------------------------------------------------------

TEST(Win32DynamicLibrary, BridgeIsLookedForByItsWindowsName) {
  // The name has no extension because LoadLibraryA appends .dll to a bare name. The list has this
  // one entry, so there is no fallback.
  EXPECT_EQ(jabapi::bridge_library_candidates(), std::vector<std::string>{"WINDOWSACCESSBRIDGE-64"});
}

TEST_F(Win32Bridge, WrappersAnswerTheirDefaultsWithoutCallingBeforeInitialisation) {
  TestWindow window(L"any");
  // The window is live and registered with the fake, so the 0 below can only be the wrapper's
  // default. ReleaseJavaObject returns nothing, which leaves the empty call log as its only
  // evidence.
  fake_bridge::add_window({.hwnd = bits(window.handle())});
  EXPECT_EQ(jabapi::IsJavaWindow(window.handle()), 0);
  EXPECT_EQ(jabapi::GetObjectDepth(fake_bridge::kDefaultVmId, 0x1000), -1);
  jabapi::ReleaseJavaObject(fake_bridge::kDefaultVmId, 0x1000);
  EXPECT_TRUE(fake_bridge::calls().empty());
}

TEST_F(Win32Bridge, LoaderFindsTheBridgeByNameAndResolvesAllEntryPoints) {
  ASSERT_EQ(jabapi::initializeAccessBridge(), 1);
  EXPECT_EQ(fake_bridge::windows_run_calls(), 1);
  EXPECT_EQ(entry_names(fake_bridge::calls()), std::vector<std::string>{"Windows_run"});

  // Every wrapper reaches its own entry point of the DLL: calling each once,
  // in load order, logs exactly the 95 names in that order.
  fake_bridge::clear_calls();
  std::vector<std::string> expected;
#define CORVANE_CALL_EACH(entry, Wrapper, Ret, params, args, default_value) \
  expected.emplace_back(#entry);                                            \
  call_with_zeros(&jabapi::Wrapper);
  CORVANE_JAB_ENTRY_POINTS(CORVANE_CALL_EACH)
#undef CORVANE_CALL_EACH
  EXPECT_EQ(expected.size(), 95u);
  EXPECT_EQ(entry_names(fake_bridge::calls()), expected);

  EXPECT_EQ(jabapi::shutdownAccessBridge(), 1);
  fake_bridge::clear_calls();
  EXPECT_EQ(jabapi::GetObjectDepth(fake_bridge::kDefaultVmId, 0x1000), -1);
  EXPECT_TRUE(fake_bridge::calls().empty());
}

// ---- Java windows ---------------------------------------------------------------

TEST_F(Win32Bridge, ListsLiveJavaWindowsInSystemOrderWithTheirWin32Titles) {
  TestWindow plain(L"Java One");
  TestWindow untitled(L"");
  TestWindow broken(std::wstring{L'h', L'a', L'l', L'f', L' ', wchar_t(0xD800), L' ', L'p', L'a', L'i', L'r'});
  TestWindow native(L"Not Java");
  TestWindow closed(L"Closed");
  const jabapi::JabHwnd closed_handle = closed.handle();
  closed.destroy();
  // The fake's own titles differ on purpose: on Windows the title is Win32's.
  for (jabapi::JabHwnd window : {plain.handle(), untitled.handle(), broken.handle(), closed_handle}) {
    fake_bridge::add_window({.hwnd = bits(window), .title = u"fake title"});
  }
  fake_bridge::add_window({.hwnd = bits(native.handle()), .title = u"Not Java", .is_java = false});
  ASSERT_TRUE(
      platform::win32_test::stack_windows({untitled.handle(), native.handle(), broken.handle(), plain.handle()}));
  auto started = JabRuntime::start();
  ASSERT_TRUE(started.has_value());

  std::vector<WindowEntry> ours;
  for (WindowEntry& entry : list_java_windows(**started)) {
    for (jabapi::JabHwnd window :
         {plain.handle(), untitled.handle(), broken.handle(), native.handle(), closed_handle}) {
      if (entry.hwnd == bits(window)) ours.push_back(entry);
    }
  }
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[0].hwnd, bits(untitled.handle()));
  EXPECT_EQ(ours[0].title, "");
  EXPECT_EQ(ours[1].hwnd, bits(broken.handle()));
  EXPECT_EQ(ours[1].title, "half \xEF\xBF\xBD pair");
  EXPECT_EQ(ours[2].hwnd, bits(plain.handle()));
  EXPECT_EQ(ours[2].title, "Java One");

  // The closed window failed IsWindow, so the bridge was never asked about
  // it; the native one was asked about and refused.
  std::vector<std::uint64_t> asked;
  for (const fake_bridge::Call& call : fake_bridge::calls_of("isJavaWindow")) {
    asked.push_back(std::stoull(call.arguments.substr(call.arguments.find("hwnd=") + 5), nullptr, 16));
  }
  EXPECT_EQ(std::count(asked.begin(), asked.end(), bits(closed_handle)), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), bits(native.handle())), 1);
}

// ---- Runtime ----------------------------------------------------------------------

// What the pump thread's test window saw and did.
struct PumpProbe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::ThreadId> handled_on;  // guarded by mutex
  int fired = 0;                               // guarded by mutex; events fired so far
};

TEST_F(Win32Bridge, RuntimePumpDispatchesWindowMessagesAndItsHandlersDeliverTheFiveEvents) {
  const fake_bridge::ElementId source = fake_bridge::add_element({.name = u"field"});
  const fake_bridge::ElementId old_child = fake_bridge::add_element({.name = u"old"});
  const fake_bridge::ElementId new_child = fake_bridge::add_element({.name = u"new"});
  const std::size_t references_before = fake_bridge::live_references();

  auto started = JabRuntime::start();  // WINDOWSACCESSBRIDGE-64, found by name
  ASSERT_TRUE(started.has_value());
  std::shared_ptr<JabRuntime> runtime = *started;
  const platform::ThreadId pump = runtime->thread_id();
  EXPECT_NE(pump, platform::current_thread_id());
  for (auto kind : {fake_bridge::EventKind::kName, fake_bridge::EventKind::kDescription, fake_bridge::EventKind::kState,
                    fake_bridge::EventKind::kText, fake_bridge::EventKind::kChild}) {
    EXPECT_TRUE(fake_bridge::has_handler(kind));
  }
  Receiver<JabEvent> events = runtime->events();

  // The real bridge reaches its handlers through messages to a hidden window
  // of the thread that loaded it; this window plays that part, so each event
  // is fired from inside DispatchMessageW on the pump thread.
  PumpProbe probe;
  const char16_t lone_surrogate[] = {u'x', char16_t(0xDC00), 0};
  auto fire = [&](const WindowMessage& message) {
    if (message.message != platform::win32_test::kTestMessage) return;
    {
      std::lock_guard lock(probe.mutex);
      probe.handled_on.push_back(platform::current_thread_id());
    }
    switch (message.wparam) {
      case 0:
        fake_bridge::fire_name_change(source, u"before", u"after");
        break;
      case 1:
        fake_bridge::fire_description_change(source, nullptr, lone_surrogate);
        break;
      case 2:
        fake_bridge::fire_state_change(source, u"enabled", u"enabled,focused");
        break;
      case 3:
        fake_bridge::fire_text_change(source);
        break;
      case 4:
        fake_bridge::fire_child_change(source, old_child, new_child);
        break;
    }
    {
      std::lock_guard lock(probe.mutex);
      ++probe.fired;
    }
    probe.changed.notify_all();
  };
  std::unique_ptr<TestWindow> bridge_window;
  ASSERT_TRUE(platform::win32_test::run_on_message_thread(
      pump, [&] { bridge_window = std::make_unique<TestWindow>(L"bridge", fire); }));
  ASSERT_NE(bridge_window->handle(), nullptr);
  for (std::uint64_t kind = 0; kind < 5; ++kind) {
    ASSERT_TRUE(platform::win32_test::post_to_window(bridge_window->handle(), kind));
  }

  {
    // Bounded: a pump that does not dispatch never runs the window procedure.
    std::unique_lock lock(probe.mutex);
    ASSERT_TRUE(probe.changed.wait_for(lock, std::chrono::seconds(60), [&] { return probe.fired == 5; }));
    EXPECT_EQ(probe.handled_on, std::vector<platform::ThreadId>(5, pump));
  }
  // The handlers sent each event before the firing returned.
  std::vector<JabEvent> received;
  while (std::optional<JabEvent> event = events.try_recv()) received.push_back(std::move(*event));
  ASSERT_EQ(received.size(), 5u);
  for (const JabEvent& event : received) {
    EXPECT_EQ(event.vm_id(), fake_bridge::kDefaultVmId);
    EXPECT_NE(event.event(), 0);
    EXPECT_EQ(fake_bridge::element_of(event.source()), source);
  }
  ASSERT_TRUE(std::holds_alternative<NameChange>(received[0].payload()));
  EXPECT_EQ(std::get<NameChange>(received[0].payload()).old_value, "before");
  EXPECT_EQ(std::get<NameChange>(received[0].payload()).new_value, "after");
  ASSERT_TRUE(std::holds_alternative<DescriptionChange>(received[1].payload()));
  EXPECT_EQ(std::get<DescriptionChange>(received[1].payload()).old_value, "");
  EXPECT_EQ(std::get<DescriptionChange>(received[1].payload()).new_value, "x\xEF\xBF\xBD");
  ASSERT_TRUE(std::holds_alternative<StateChange>(received[2].payload()));
  EXPECT_EQ(std::get<StateChange>(received[2].payload()).new_value, "enabled,focused");
  EXPECT_TRUE(std::holds_alternative<TextChange>(received[3].payload()));
  ASSERT_TRUE(std::holds_alternative<ChildChange>(received[4].payload()));
  EXPECT_EQ(fake_bridge::element_of(std::get<ChildChange>(received[4].payload()).old_child), old_child);
  EXPECT_EQ(fake_bridge::element_of(std::get<ChildChange>(received[4].payload()).new_child), new_child);

  received.clear();
  EXPECT_EQ(fake_bridge::live_references(), references_before);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  ASSERT_TRUE(platform::win32_test::run_on_message_thread(pump, [&] { bridge_window.reset(); }));
}

TEST_F(Win32Bridge, DroppingTheRuntimePostsQuitAndThePumpThreadUnloadsTheBridge) {
  auto started = JabRuntime::start();
  ASSERT_TRUE(started.has_value());
  const platform::ThreadId pump = (*started)->thread_id();
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 1);
  fake_bridge::clear_calls();

  started->reset();  // the last holder: WM_QUIT, then the pump thread is joined

  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  EXPECT_FALSE(platform::post_quit(pump)) << "the pump thread has ended";
  EXPECT_EQ(
      entry_names(fake_bridge::calls()),
      (std::vector<std::string>{"setPropertyNameChangeFP", "setPropertyDescriptionChangeFP", "setPropertyStateChangeFP",
                                "setPropertyTextChangeFP", "setPropertyChildChangeFP", "setPropertyVisibleDataChangeFP",
                                "setPropertySelectionChangeFP", "setPropertyActiveDescendentChangeFP",
                                "setPropertyTableModelChangeFP", "setPropertyValueChangeFP", "setJavaShutdownFP"}));
  for (const fake_bridge::Call& call : fake_bridge::calls()) EXPECT_EQ(call.arguments, "null");
}

TEST_F(Win32Bridge, OpeningAWindowChecksItIsALiveJavaWindowFirst) {
  const fake_bridge::ElementId root = fake_bridge::add_element({.name = u"frame"});
  TestWindow java(L"Java");
  TestWindow native(L"Native");
  TestWindow closed(L"Closed");
  const jabapi::JabHwnd closed_handle = closed.handle();
  closed.destroy();
  fake_bridge::add_window({.hwnd = bits(java.handle()), .root = root});
  fake_bridge::add_window({.hwnd = bits(native.handle()), .is_java = false});
  // The fake would accept this handle and has a root for it, so the refusal below must come from
  // the check made before the bridge.
  fake_bridge::add_window({.hwnd = bits(closed_handle), .root = root});
  const std::size_t references_before = fake_bridge::live_references();

  auto started = JabRuntime::start();
  ASSERT_TRUE(started.has_value());
  std::shared_ptr<JabRuntime> runtime = *started;

  fake_bridge::clear_calls();
  EXPECT_TRUE(std::holds_alternative<NotJavaWindow>(open_java_window(runtime, bits(closed_handle))));
  EXPECT_TRUE(fake_bridge::calls().empty()) << "IsWindow failed: no bridge call at all";
  EXPECT_TRUE(std::holds_alternative<NotJavaWindow>(open_java_window(runtime, bits(native.handle()))));
  // The log was still empty after the closed window, so this one call belongs to the native
  // window. The refusal stops there, with no attempt to fetch a root object.
  EXPECT_EQ(entry_names(fake_bridge::calls()), std::vector<std::string>{"isJavaWindow"});

  {
    // The opened object owns its reference, so it lives in a block of its own that ends before the
    // references are counted.
    OpenedWindow opened = open_java_window(runtime, bits(java.handle()));
    ASSERT_TRUE(std::holds_alternative<JabObject>(opened));
    const JabObject& object = std::get<JabObject>(opened);
    EXPECT_EQ(fake_bridge::element_of(object.object()), root);
    EXPECT_EQ(root_window(object), bits(java.handle()));
  }
  EXPECT_EQ(fake_bridge::live_references(), references_before);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
}

}  // namespace
}  // namespace corvane
