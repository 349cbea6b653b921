// The POSIX platform layer: thread message queues with Win32 semantics, and
// window functions answered by the attached bridge module; the bind probe;
// and, from tests/platform_contract_tests.h, the environment and thread stacks.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/corvane_exports.h"
#include "platform/platform.h"
#include "platform/posix/test_support.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/platform_contract_tests.h"

namespace {

namespace platform = corvane::platform;

// Tests the POSIX platform layer in three groups: thread message queues, window functions that an
// attached module answers, and socket helpers. Most queue tests run a pump thread and hand its id
// to the main thread under a mutex, because a post reaches a thread only once that thread has
// created its queue. The window tests attach or detach a process-wide module, so each sets the
// state it needs rather than rely on what another test left.
TEST(MessageQueue, ThreadIdsAreNonZeroAndDistinct) {
  std::set<platform::ThreadId> ids;
  ids.insert(platform::current_thread_id());
  EXPECT_EQ(platform::current_thread_id(), *ids.begin());  // stable on one thread
  for (int i = 0; i < 4; ++i) {
    // Joined at once, so the set needs no lock; the ended threads' ids must still not be handed
    // out again, or the five would not be distinct.
    std::thread([&ids] { ids.insert(platform::current_thread_id()); }).join();
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST(MessageQueue, PostingNeedsTheTargetsQueue) {
  platform::ThreadId id = 0;
  std::thread([&id] { id = platform::current_thread_id(); }).join();
  // That thread never created a queue, and has ended anyway.
  EXPECT_FALSE(platform::post_quit(id));
  EXPECT_FALSE(platform::posix_test::post_wakeup(id));
}

TEST(MessageQueue, GetMessageAnswersPositiveForMessagesAndZeroForQuit) {
  platform::ThreadId pump_id = 0;
  std::vector<int> results;
  std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  std::thread pump([&] {
    pump_id = platform::current_thread_id();
    // Must come before ready is set: a post to a thread without a queue fails.
    platform::create_message_queue();
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    ready_cv.notify_one();
    for (;;) {
      // Positive goes on, 0 is the quit and negative is a failure; both of the latter end the
      // loop.
      const int result = platform::get_message();
      results.push_back(result);
      if (result <= 0) break;
    }
  });
  {
    std::unique_lock lock(mutex);
    ready_cv.wait(lock, [&] { return ready; });
  }
  EXPECT_TRUE(platform::posix_test::post_wakeup(pump_id));
  EXPECT_TRUE(platform::posix_test::post_wakeup(pump_id));
  EXPECT_TRUE(platform::post_quit(pump_id));
  pump.join();
  // Two wakeups and the quit, in the order they were posted.
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
  // The queue went away with its thread.
  EXPECT_FALSE(platform::post_quit(pump_id));
}

TEST(MessageQueue, ARetrievalFailureAnswersNegative) {
  std::mutex mutex;
  std::condition_variable ready_cv;
  platform::ThreadId pump_id = 0;
  int result = 0;
  std::thread pump([&] {
    platform::create_message_queue();
    {
      std::lock_guard lock(mutex);
      // Set after the queue exists, so a non-zero id doubles as the signal that posting will work.
      pump_id = platform::current_thread_id();
    }
    ready_cv.notify_one();
    result = platform::get_message();
  });
  {
    std::unique_lock lock(mutex);
    ready_cv.wait(lock, [&] { return pump_id != 0; });
  }
  EXPECT_TRUE(platform::posix_test::post_retrieval_failure(pump_id));
  pump.join();
  EXPECT_EQ(result, -1);
}

TEST(MessageQueue, QuitPostedBeforeTheLoopStartsIsNotLost) {
  platform::ThreadId pump_id = 0;
  std::mutex mutex;
  std::condition_variable posted_cv;
  bool posted = false;
  int result = -99;
  std::thread pump([&] {
    const platform::ThreadId id = platform::current_thread_id();
    platform::create_message_queue();
    std::unique_lock lock(mutex);
    // The lock is held from here until the wait releases it, so whoever sees the id under the
    // mutex knows that the queue exists and that get_message has not been called.
    pump_id = id;
    posted_cv.wait(lock, [&] { return posted; });
    lock.unlock();
    result = platform::get_message();
  });
  // Wait (bounded) until the pump has created its queue, then post.
  bool delivered = false;
  for (int i = 0; i < 10000 && !delivered; ++i) {
    {
      std::lock_guard lock(mutex);
      // Posted under the mutex while posted is still false, so the quit is in the queue before the
      // pump starts to read.
      if (pump_id != 0) delivered = platform::post_quit(pump_id);
    }
    if (!delivered) std::this_thread::yield();
  }
  {
    std::lock_guard lock(mutex);
    posted = true;
  }
  posted_cv.notify_one();
  pump.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(result, 0);
}

TEST(Windows, NoModuleAttachedMeansNoWindows) {
  platform::detach_window_functions();
  fake_bridge::reset();
  fake_bridge::add_window({.hwnd = 0x42, .title = u"Main"});
  int visited = 0;
  platform::enumerate_windows([&](jabapi::JabHwnd) {
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, 0);
  EXPECT_FALSE(platform::is_window(jabapi::hwnd_from_u64(0x42)));
  EXPECT_EQ(platform::window_text_length(jabapi::hwnd_from_u64(0x42)), 0);
  // Filled with x so that the check below proves a NUL was written, not merely left there.
  jabapi::JabChar buffer[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(platform::window_text(jabapi::hwnd_from_u64(0x42), buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(Windows, AttachedModuleAnswersTheWindowFunctions) {
  fake_bridge::reset();
  fake_bridge::add_window({.hwnd = 0x42, .title = u"Main"});
  fake_bridge::add_window({.hwnd = 0x17, .title = u"Gone", .live = false});
  fake_bridge::add_window({.hwnd = 0x99, .title = u"Third"});
  platform::LibraryHandle module = platform::load_library(FAKE_BRIDGE_PATH);
  ASSERT_NE(module, nullptr);
  platform::attach_window_functions(jabapi::corvane_window_functions(module));

  std::vector<std::uint64_t> order;
  platform::enumerate_windows([&](jabapi::JabHwnd window) {
    order.push_back(jabapi::hwnd_to_u64(window));
    return true;
  });
  // Enumeration keeps the order of adding and includes the window that is not live; is_window is
  // what tells them apart.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0x42, 0x17, 0x99}));

  order.clear();
  platform::enumerate_windows([&](jabapi::JabHwnd window) {
    order.push_back(jabapi::hwnd_to_u64(window));
    return false;  // stops after the first
  });
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0x42}));

  EXPECT_TRUE(platform::is_window(jabapi::hwnd_from_u64(0x42)));
  EXPECT_FALSE(platform::is_window(jabapi::hwnd_from_u64(0x17)));
  EXPECT_FALSE(platform::is_window(jabapi::hwnd_from_u64(0x5)));
  EXPECT_EQ(platform::window_text_length(jabapi::hwnd_from_u64(0x42)), 4);
  // Three units hold two letters and the NUL: Main is cut to Ma and the answer counts only the
  // letters.
  jabapi::JabChar buffer[3] = {};
  EXPECT_EQ(platform::window_text(jabapi::hwnd_from_u64(0x42), buffer, 3), 2);
  EXPECT_EQ(std::u16string(buffer), u"Ma");

  // Detached before the library is freed, since the attached functions live in that module.
  platform::detach_window_functions();
  EXPECT_FALSE(platform::is_window(jabapi::hwnd_from_u64(0x42)));
  platform::free_library(module);
}

// ---- Bind probe, environment, thread stacks ----------------------------------

platform::SocketAddressBytes ipv4_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  platform::SocketAddressBytes address;
  address.family = platform::SocketAddressBytes::Family::IPv4;
  address.octets[0] = a;
  address.octets[1] = b;
  address.octets[2] = c;
  address.octets[3] = d;
  return address;
}

// A write whose reader has gone (the capture watchdog's shut-down X socket, a client gone) fails
// with EPIPE: without it this test process would end on SIGPIPE.
TEST(BrokenPipes, AWriteToAShutDownSocketFailsAndTheProcessGoesOn) {
  platform::ignore_broken_pipes();
  platform::ignore_broken_pipes();  // again: no harm
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // Shutting down both directions makes the next write fail without closing the descriptor, so the
  // error is EPIPE and not EBADF.
  ASSERT_EQ(shutdown(ends[0], SHUT_RDWR), 0);
  const char byte = 'x';
  // Cleared so that the value checked below comes from this write.
  errno = 0;
  EXPECT_EQ(write(ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[0]);
  close(ends[1]);
}

TEST(PosixBindProbe, BindsALoopbackAddress) {
  // No error object means that the bind succeeded.
  EXPECT_EQ(platform::probe_bind(ipv4_address(127, 0, 0, 1)), std::nullopt);
}

TEST(PosixBindProbe, ReportsTheSystemErrorForAnAddressOnNoInterface) {
  // 192.0.2.0/24 is reserved for documentation and is on no interface here.
  const auto error = platform::probe_bind(ipv4_address(192, 0, 2, 1));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EADDRNOTAVAIL);
  EXPECT_EQ(error->text, "Cannot assign requested address");
  ASSERT_FALSE(error->text.empty());
  // No line end or full stop, so a caller can put the text into a sentence of its own.
  EXPECT_NE(error->text.back(), '\n');
  EXPECT_NE(error->text.back(), '.');
}

}  // namespace
