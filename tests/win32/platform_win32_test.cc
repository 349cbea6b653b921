// The Win32 platform layer against the real system (Windows, or Wine in the
// cross build): library loading, thread message queues with their dispatch,
// the top-level window functions on real windows, the bind probe; and, from
// tests/platform_contract_tests.h, the environment and thread stacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/test_support.h"
#include "tests/platform_contract_tests.h"

namespace corvane::platform {
namespace {

using win32_test::TestWindow;
using win32_test::WindowMessage;

// ---- Dynamic libraries ------------------------------------------------------

TEST(Win32DynamicLibrary, LoadsBySystemNameAndResolvesExports) {
  LibraryHandle kernel = load_library("kernel32");
  ASSERT_NE(kernel, nullptr);
  void* symbol = find_symbol(kernel, "GetCurrentThreadId");
  ASSERT_NE(symbol, nullptr);
  auto get_current_thread_id = reinterpret_cast<unsigned long (*)()>(symbol);
  EXPECT_EQ(get_current_thread_id(), current_thread_id());
  EXPECT_EQ(find_symbol(kernel, "corvaneNoSuchExport"), nullptr);
  EXPECT_TRUE(free_library(kernel));
}

TEST(Win32DynamicLibrary, MissingLibraryAndNullArgumentsGiveNull) {
  EXPECT_EQ(load_library("corvane-no-such-library"), nullptr);
  EXPECT_EQ(load_library(nullptr), nullptr);
  EXPECT_EQ(find_symbol(nullptr, "GetCurrentThreadId"), nullptr);
  EXPECT_FALSE(free_library(nullptr));
}

// ---- Thread message queues --------------------------------------------------

// A thread that creates its queue, reports its id, and records what
// get_message answers until WM_QUIT (or until `limit` results).
class QueueThread {
 public:
  explicit QueueThread(std::size_t limit = 16) {
    std::promise<ThreadId> id;
    auto id_future = id.get_future();
    thread_ = std::thread([this, limit, id = std::move(id)]() mutable {
      create_message_queue();
      id.set_value(current_thread_id());
      for (std::size_t i = 0; i < limit; ++i) {
        const int result = get_message();
        results_.push_back(result);
        if (result <= 0) break;
      }
    });
    id_ = id_future.get();
  }
  ~QueueThread() {
    if (thread_.joinable()) {
      post_quit(id_);
      thread_.join();
    }
  }
  ThreadId id() const { return id_; }
  // Waits for the thread to end and returns what get_message answered.
  std::vector<int> join() {
    thread_.join();
    return results_;
  }

 private:
  std::thread thread_;
  ThreadId id_ = 0;
  std::vector<int> results_;
};

TEST(Win32MessageQueue, ThreadIdsAreNonZeroAndDistinct) {
  const ThreadId here = current_thread_id();
  ThreadId there = 0;
  std::thread([&] { there = current_thread_id(); }).join();
  EXPECT_NE(here, 0u);
  EXPECT_NE(there, 0u);
  EXPECT_NE(here, there);
  EXPECT_EQ(here, current_thread_id());
}

TEST(Win32MessageQueue, PostedMessagesAreTakenInOrderUntilQuit) {
  QueueThread pump;
  ASSERT_TRUE(win32_test::post_wakeup(pump.id()));
  ASSERT_TRUE(win32_test::post_wakeup(pump.id()));
  ASSERT_TRUE(post_quit(pump.id()));
  // Posted after WM_QUIT: never taken, because the loop has ended.
  win32_test::post_wakeup(pump.id());
  EXPECT_EQ(pump.join(), (std::vector<int>{1, 1, 0}));
}

TEST(Win32MessageQueue, QuitPostedBeforeTheLoopStartsStillEndsIt) {
  // The queue exists from create_message_queue on, so a quit posted before the
  // first get_message is kept for it: the runtime relies on this.
  std::promise<ThreadId> id;
  std::promise<void> go;
  auto go_future = go.get_future();
  int result = 99;
  std::thread thread([&] {
    create_message_queue();
    id.set_value(current_thread_id());
    go_future.wait();
    result = get_message();
  });
  const ThreadId target = id.get_future().get();
  EXPECT_TRUE(post_quit(target));
  go.set_value();
  thread.join();
  EXPECT_EQ(result, 0);
}

TEST(Win32MessageQueue, PostingToAThreadWithoutQueueOrAnEndedThreadFails) {
  std::promise<ThreadId> id;
  std::promise<void> create;
  std::promise<void> created;
  std::promise<void> finish;
  auto create_future = create.get_future();
  auto finish_future = finish.get_future();
  std::thread thread([&] {
    id.set_value(current_thread_id());
    create_future.wait();
    create_message_queue();
    created.set_value();
    finish_future.wait();
  });
  const ThreadId target = id.get_future().get();
  EXPECT_FALSE(post_quit(target)) << "no queue yet";
  create.set_value();
  created.get_future().wait();
  EXPECT_TRUE(win32_test::post_wakeup(target)) << "queue created";
  finish.set_value();
  thread.join();
  EXPECT_FALSE(post_quit(target)) << "thread ended";
}

TEST(Win32MessageQueue, WindowMessagesAreTranslatedAndDispatchedOnTheQueueThread) {
  // A window made on the pumping thread: its procedure runs only if
  // get_message dispatches, and sees WM_CHAR only if it translates.
  QueueThread pump;
  std::mutex mutex;
  std::condition_variable seen_signal;
  std::vector<WindowMessage> seen;
  std::vector<ThreadId> seen_on;
  std::unique_ptr<TestWindow> window;
  ASSERT_TRUE(win32_test::run_on_message_thread(pump.id(), [&] {
    window = std::make_unique<TestWindow>(L"pumped", [&](const WindowMessage& message) {
      std::lock_guard lock(mutex);
      seen.push_back(message);
      seen_on.push_back(current_thread_id());
      seen_signal.notify_all();
    });
  }));
  ASSERT_NE(window->handle(), nullptr);
  ASSERT_TRUE(win32_test::post_to_window(window->handle(), 7));
  ASSERT_TRUE(win32_test::post_key_down(window->handle(), 'A'));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(seen_signal.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= 2; }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, win32_test::kTestMessage);
    EXPECT_EQ(seen[0].wparam, 7u);
    EXPECT_EQ(seen[1].message, win32_test::kCharMessage);
    EXPECT_TRUE(seen[1].wparam == std::uint64_t{'a'} || seen[1].wparam == std::uint64_t{'A'}) << seen[1].wparam;
    EXPECT_EQ(seen_on, (std::vector<ThreadId>{pump.id(), pump.id()}));
  }
  ASSERT_TRUE(win32_test::run_on_message_thread(pump.id(), [&] { window.reset(); }));
}

TEST(Win32Windows, CloseAndKeysArePostedToTheWindow) {
  QueueThread pump;
  std::mutex mutex;
  std::condition_variable seen_signal;
  std::vector<WindowMessage> seen;
  std::unique_ptr<TestWindow> window;
  ASSERT_TRUE(win32_test::run_on_message_thread(pump.id(), [&] {
    window = std::make_unique<TestWindow>(
        L"keys",
        [&](const WindowMessage& message) {
          std::lock_guard lock(mutex);
          seen.push_back(message);
          seen_signal.notify_all();
        },
        true);
  }));
  ASSERT_NE(window->handle(), nullptr);
  const KeyStroke strokes[] = {
      {0x1B, 0, 0x1B},      // Escape
      {'S', kControl, 0},   // Ctrl+S
      {'A', kShift, u'A'},  // "A": the character, with Shift down and up around it
      {0xBA, 0, u';'},      // a punctuation key: the character, whatever the layout
  };
  ASSERT_TRUE(post_keys(window->handle(), strokes));
  ASSERT_TRUE(close_window(window->handle()));
  std::vector<WindowMessage> keys;
  {
    std::unique_lock lock(mutex);
    // The characters TranslateMessage makes of the key downs are posted when the key down is dispatched, so
    // they may queue up behind the WM_CLOSE: wait for the close wherever it falls.
    ASSERT_TRUE(seen_signal.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::any_of(seen.begin(), seen.end(),
                         [](const WindowMessage& message) { return message.message == win32_test::kCloseMessage; });
    }));
    for (const WindowMessage& message : seen) {
      if (message.message != win32_test::kCharMessage && message.message != win32_test::kCloseMessage) {
        keys.push_back(message);
      }
    }
    // The posted characters arrive in order; the loop may add the characters it translates from key downs
    // (Escape's), which are not among them.
    std::vector<std::uint64_t> posted_characters;
    for (const WindowMessage& message : seen) {
      if (message.message == win32_test::kCharMessage &&
          (message.wparam == 'A' || message.wparam == ';' || message.wparam >= 0xD800)) {
        posted_characters.push_back(message.wparam);
      }
    }
    EXPECT_EQ(posted_characters, (std::vector<std::uint64_t>{'A', ';'}));
  }
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected{
      {win32_test::kKeyDownMessage, 0x1B}, {win32_test::kKeyUpMessage, 0x1B}, {win32_test::kKeyDownMessage, 0x11},
      {win32_test::kKeyDownMessage, 'S'},  {win32_test::kKeyUpMessage, 'S'},  {win32_test::kKeyUpMessage, 0x11},
      {win32_test::kKeyDownMessage, 0x10}, {win32_test::kKeyUpMessage, 0x10}};
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(keys[i].message, expected[i].first) << i;
    EXPECT_EQ(keys[i].wparam, expected[i].second) << i;
  }
  EXPECT_TRUE(is_window(window->handle())) << "the window decides what WM_CLOSE does";
  ASSERT_TRUE(win32_test::run_on_message_thread(pump.id(), [&] { window.reset(); }));
  EXPECT_FALSE(close_window(nullptr));
  EXPECT_FALSE(post_keys(nullptr, strokes));
}

// ---- Top-level windows -------------------------------------------------------

std::vector<WindowHandle> enumerated_among(const std::vector<WindowHandle>& ours) {
  std::vector<WindowHandle> order;
  enumerate_windows([&](WindowHandle window) {
    for (WindowHandle mine : ours) {
      if (mine == window) order.push_back(window);
    }
    return true;
  });
  return order;
}

TEST(Win32Windows, EnumerationFollowsTheSystemOrderNotTheHandleOrder) {
  TestWindow first(L"first");
  TestWindow second(L"second");
  TestWindow third(L"third");
  const std::vector<WindowHandle> ours{first.handle(), second.handle(), third.handle()};
  for (WindowHandle window : ours) ASSERT_NE(window, nullptr);

  const std::vector<std::vector<WindowHandle>> orders{
      {second.handle(), first.handle(), third.handle()},
      {third.handle(), second.handle(), first.handle()},
      {first.handle(), third.handle(), second.handle()},
  };
  for (const auto& order : orders) {
    ASSERT_TRUE(win32_test::stack_windows(order));
    EXPECT_EQ(enumerated_among(ours), order);
  }
}

TEST(Win32Windows, EnumerationStopsWhenTheVisitorSaysSo) {
  TestWindow one(L"one");
  TestWindow two(L"two");
  int visits = 0;
  enumerate_windows([&](WindowHandle) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}

TEST(Win32Windows, IsWindowFollowsTheWindowsLife) {
  TestWindow window(L"short-lived");
  const WindowHandle handle = window.handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(is_window(handle));
  window.destroy();
  EXPECT_FALSE(is_window(handle));
  EXPECT_FALSE(is_window(nullptr));
}

struct TitleCase {
  const char* label;
  std::wstring title;
};

TEST(Win32Windows, TitlesComeBackUnitForUnit) {
  const std::vector<TitleCase> cases{
      {"plain", L"Swing Demo"},
      {"empty", L""},
      {"unpaired lead surrogate", std::wstring{L'a', wchar_t(0xD800), L'b'}},
      {"unpaired trail surrogate at the end", std::wstring{L'x', wchar_t(0xDC05)}},
      {"pair outside the basic plane", std::wstring{L'<', wchar_t(0xD83D), wchar_t(0xDE00), L'>'}},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestWindow window(c.title);
    ASSERT_NE(window.handle(), nullptr);
    const std::int32_t length = window_text_length(window.handle());
    EXPECT_EQ(length, static_cast<std::int32_t>(c.title.size()));
    std::vector<TextUnit> buffer(static_cast<std::size_t>(length) + 1, L'?');
    const std::int32_t copied = window_text(window.handle(), buffer.data(), length + 1);
    EXPECT_EQ(copied, length);
    EXPECT_EQ(std::wstring(buffer.data(), static_cast<std::size_t>(copied)), c.title);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], L'\0');
  }
}

TEST(Win32Windows, ShortBufferGetsATruncatedTitleAndANul) {
  TestWindow window(L"abcdef");
  std::vector<TextUnit> buffer(4, L'?');
  EXPECT_EQ(window_text(window.handle(), buffer.data(), 4), 3);
  EXPECT_EQ(std::wstring(buffer.data()), L"abc");
  EXPECT_EQ(window_text(window.handle(), buffer.data(), 0), 0);
  EXPECT_EQ(window_text(window.handle(), nullptr, 4), 0);
}

TEST(Win32Windows, AttachingWindowFunctionsChangesNothingOnWindows) {
  TestWindow window(L"still here");
  WindowFunctions no_windows;
  no_windows.enumerate = [](WindowFunctions::EnumerateProc, void*) {};
  no_windows.is_window = [](WindowHandle) -> std::int32_t { return 0; };
  no_windows.text_length = [](WindowHandle) -> std::int32_t { return 0; };
  no_windows.text = [](WindowHandle, TextUnit*, std::int32_t) -> std::int32_t { return 0; };
  attach_window_functions(no_windows);
  EXPECT_TRUE(is_window(window.handle()));
  detach_window_functions();
  EXPECT_TRUE(is_window(window.handle()));
  EXPECT_EQ(window_text_length(window.handle()), 10);
}

// What test programs whose windows are the fake bridge's ask for. The switch
// lasts for the process, so this is the last test of the window functions.
TEST(Win32Windows, AskedToTheLentFunctionsAnswerInsteadOfWin32) {
  TestWindow window(L"real");
  WindowFunctions one_window;
  one_window.enumerate = [](WindowFunctions::EnumerateProc proc, void* user) {
    (void)proc(reinterpret_cast<WindowHandle>(std::uintptr_t{0x42}), user);
  };
  one_window.is_window = [](WindowHandle window) -> std::int32_t {
    return window == reinterpret_cast<WindowHandle>(std::uintptr_t{0x42}) ? 1 : 0;
  };
  one_window.text_length = [](WindowHandle) -> std::int32_t { return 3; };
  one_window.text = [](WindowHandle, TextUnit* buffer, std::int32_t capacity) -> std::int32_t {
    if (capacity < 4) return 0;
    std::copy_n(L"abc", 4, buffer);
    return 3;
  };
  attach_window_functions(one_window);
  answer_windows_from_lent_functions();
  std::vector<WindowHandle> listed;
  enumerate_windows([&](WindowHandle each) {
    listed.push_back(each);
    return true;
  });
  ASSERT_EQ(listed, std::vector<WindowHandle>{reinterpret_cast<WindowHandle>(std::uintptr_t{0x42})});
  EXPECT_FALSE(is_window(window.handle()));
  EXPECT_EQ(window_text_length(listed.front()), 3);
  EXPECT_FALSE(close_window(window.handle()));  // no close function lent
  detach_window_functions();
  EXPECT_FALSE(is_window(listed.front()));
}

// ---- Screen capture -----------------------------------------------------------

TEST(Win32ScreenCapture, ReadsTheDesktopClippedToIt) {
  // Every vm shares the one desktop: the vm id plays no part.
  for (std::int32_t vm : {0, 1, 4242}) {
    auto image = capture_screen(vm, ScreenRect{0, 0, 16, 8});
    ASSERT_TRUE(image.has_value()) << image.error().text;
    EXPECT_EQ(image->rect.x, 0);
    EXPECT_EQ(image->rect.y, 0);
    EXPECT_EQ(image->rect.width, 16);
    EXPECT_EQ(image->rect.height, 8);
    EXPECT_EQ(image->rgb.size(), 16u * 8u * 3u);
  }
  // Reaching past the top left corner of the primary screen, which starts the
  // desktop when there is one monitor.
  auto corner = capture_screen(1, ScreenRect{-5, -3, 10, 10});
  ASSERT_TRUE(corner.has_value()) << corner.error().text;
  EXPECT_GE(corner->rect.width, 5);
  EXPECT_GE(corner->rect.height, 7);
  EXPECT_EQ(corner->rgb.size(),
            static_cast<std::size_t>(corner->rect.width) * static_cast<std::size_t>(corner->rect.height) * 3u);
  auto nowhere = capture_screen(1, ScreenRect{-100000, -100000, 10, 10});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().kind, CaptureError::Kind::OffScreen);
}

// ---- Bind probe, environment, thread stacks ----------------------------------

SocketAddressBytes ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  SocketAddressBytes address;
  address.family = SocketAddressBytes::Family::IPv4;
  address.octets[0] = a;
  address.octets[1] = b;
  address.octets[2] = c;
  address.octets[3] = d;
  return address;
}

TEST(Win32BindProbe, BindsALoopbackAddress) { EXPECT_EQ(probe_bind(ipv4_address(127, 0, 0, 1)), std::nullopt); }

TEST(Win32BindProbe, ReportsTheSystemErrorForAnAddressOnNoInterface) {
  // 192.0.2.0/24 is reserved for documentation and is on no interface here.
  const auto error = probe_bind(ipv4_address(192, 0, 2, 1));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 10049);  // WSAEADDRNOTAVAIL
  ASSERT_FALSE(error->text.empty());
  EXPECT_NE(error->text.back(), '\n');
  EXPECT_NE(error->text.back(), '.');
}

// ---- Standard streams ------------------------------------------------------

// The C runtime's mode of each standard stream's descriptor after the call,
// from the text mode a Windows program starts in (in which every line feed
// written would become CR LF). _setmode answers the mode it replaces.
TEST(Win32StandardStreams, AreInBinaryModeAfterTheCall) {
  for (std::FILE* stream : {stdout, stderr}) {
    const int descriptor = _fileno(stream);
    std::fflush(stream);
    const int original = _setmode(descriptor, _O_TEXT);
    ASSERT_NE(original, -1);
    use_binary_standard_streams();
    EXPECT_EQ(_setmode(descriptor, original), _O_BINARY) << "descriptor " << descriptor;
  }
}

}  // namespace
}  // namespace corvane::platform
