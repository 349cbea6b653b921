// platform::post_click against real Win32 windows (Windows, or Wine in the
// cross build): a borderless window made by the test, with a child window and
// a disabled child, whose procedures record what they receive; the messages
// each click posts, to which window, at which client point, with which flags.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/test_support.h"

namespace corvane::platform {
namespace {

using namespace win32_test;

// The window's frame on the screen and its children, in its client coordinates.
constexpr ScreenRect kFrame{100, 120, 300, 200};
constexpr ScreenRect kChild{150, 50, 100, 80};
constexpr ScreenRect kDisabledChild{20, 120, 60, 40};

// A thread that takes and dispatches messages until it is told to quit.
class Pump {
 public:
  Pump() {
    std::promise<ThreadId> id;
    auto id_future = id.get_future();
    thread_ = std::thread([id = std::move(id)]() mutable {
      create_message_queue();
      id.set_value(current_thread_id());
      while (get_message() > 0) {
      }
    });
    id_ = id_future.get();
  }
  ~Pump() {
    post_quit(id_);
    thread_.join();
  }
  ThreadId id() const { return id_; }

 private:
  std::thread thread_;
  ThreadId id_ = 0;
};

// The test window on a pump thread, and what its windows received.
class Recorded {
 public:
  explicit Recorded(bool double_clicks) {
    EXPECT_TRUE(run_on_message_thread(pump_.id(), [&] {
      window_ = std::make_unique<MouseTestWindow>(kFrame, kChild, kDisabledChild, double_clicks,
                                                  [this](const MouseWindowMessage& message) {
                                                    std::lock_guard lock(mutex_);
                                                    seen_.push_back(message);
                                                    seen_signal_.notify_all();
                                                  });
    }));
  }
  ~Recorded() {
    run_on_message_thread(pump_.id(), [&] { window_.reset(); });
  }

  const MouseTestWindow& window() const { return *window_; }

  // What the windows received up to a marker posted now, after whatever was
  // posted before it; the record starts afresh.
  std::string received_until_now() {
    const std::uint64_t marker = ++markers_;
    EXPECT_TRUE(post_to_window(window_->handle(), marker));
    std::unique_lock lock(mutex_);
    const bool arrived = seen_signal_.wait_for(lock, std::chrono::seconds(60), [&] {
      return !seen_.empty() && seen_.back().message == kTestMessage && seen_.back().wparam == marker;
    });
    EXPECT_TRUE(arrived);
    std::string dump;
    for (const MouseWindowMessage& message : seen_) {
      if (message.message == kTestMessage) continue;
      if (!dump.empty()) dump += "; ";
      dump +=
          name_of(message.window) + " " + message_name(message.message) + " " + flags(message.wparam, message.message);
      if (message.message >= kMouseMoveMessage && message.message <= kMiddleDoubleClickMessage) {
        dump += " " + std::to_string(message.x) + "," + std::to_string(message.y);
      }
    }
    seen_.clear();
    return dump;
  }

 private:
  std::string name_of(WindowHandle window) const {
    if (window == window_->handle()) return "top";
    if (window == window_->child()) return "child";
    if (window == window_->disabled_child()) return "disabled";
    return "other";
  }

  static std::string message_name(std::uint32_t message) {
    switch (message) {
      case kMouseMoveMessage:
        return "move";
      case kLeftDownMessage:
        return "ldown";
      case kLeftUpMessage:
        return "lup";
      case kLeftDoubleClickMessage:
        return "ldbl";
      case kRightDownMessage:
        return "rdown";
      case kRightUpMessage:
        return "rup";
      case kRightDoubleClickMessage:
        return "rdbl";
      case kMiddleDownMessage:
        return "mdown";
      case kMiddleUpMessage:
        return "mup";
      case kMiddleDoubleClickMessage:
        return "mdbl";
      case kKeyDownMessage:
        return "keydown";
      case kKeyUpMessage:
        return "keyup";
      case kSysKeyDownMessage:
        return "syskeydown";
      case kSysKeyUpMessage:
        return "syskeyup";
      default:
        return std::to_string(message);
    }
  }

  // MK_* flags by name for mouse messages, the virtual key for key messages.
  static std::string flags(std::uint64_t wparam, std::uint32_t message) {
    if (message < kMouseMoveMessage || message > kMiddleDoubleClickMessage) return "vk" + std::to_string(wparam);
    std::string names;
    const std::pair<std::uint64_t, const char*> known[] = {{kLeftButtonFlag, "L"},
                                                           {kRightButtonFlag, "R"},
                                                           {kMiddleButtonFlag, "M"},
                                                           {kShiftFlag, "S"},
                                                           {kControlFlag, "C"}};
    for (const auto& [bit, name] : known) {
      if ((wparam & bit) != 0) names += name;
    }
    return "[" + names + "]";
  }

  Pump pump_;
  std::unique_ptr<MouseTestWindow> window_;
  std::mutex mutex_;
  std::condition_variable seen_signal_;
  std::vector<MouseWindowMessage> seen_;
  std::uint64_t markers_ = 0;
};

MouseClick at(std::int32_t client_x, std::int32_t client_y, std::int32_t button, std::int32_t count,
              std::int32_t modifiers = 0) {
  return MouseClick{kFrame.x + client_x, kFrame.y + client_y, button, count, modifiers};
}

TEST(Win32Click, PostsTheMessagesOfAClickToTheWindowAtThePoint) {
  Recorded recorded(/*double_clicks=*/true);
  ASSERT_NE(recorded.window().child(), nullptr);
  ASSERT_NE(recorded.window().disabled_child(), nullptr);
  struct Case {
    const char* what;
    MouseClick click;
    std::string received;
  };
  const Case cases[] = {
      {"left, on the top window", at(10, 20, kLeftButton, 1),
       "top move [] 10,20; top ldown [L] 10,20; top lup [] 10,20"},
      {"the top window's last pixel", at(299, 199, kLeftButton, 1),
       "top move [] 299,199; top ldown [L] 299,199; top lup [] 299,199"},
      {"double, on the child, in its coordinates", at(155, 56, kLeftButton, 2),
       "child move [] 5,6; child ldown [L] 5,6; child lup [] 5,6; child ldbl [L] 5,6; child lup [] 5,6"},
      {"right triple with Shift and Ctrl", at(249, 129, kRightButton, 3, kShift | kControl),
       "child move [SC] 99,79; child rdown [RSC] 99,79; child rup [SC] 99,79; child rdbl [RSC] 99,79; "
       "child rup [SC] 99,79; child rdown [RSC] 99,79; child rup [SC] 99,79"},
      {"middle with Alt and Meta: their keys around the click", at(1, 1, kMiddleButton, 1, kAlt | kMeta),
       "top syskeydown vk18; top syskeydown vk91; top move [] 1,1; top mdown [M] 1,1; top mup [] 1,1; "
       "top syskeyup vk91; top syskeyup vk18"},
      {"Meta alone: plain key messages", at(1, 1, kLeftButton, 1, kMeta),
       "top keydown vk91; top move [] 1,1; top ldown [L] 1,1; top lup [] 1,1; top keyup vk91"},
      {"a disabled child leaves the click to its parent", at(30, 130, kLeftButton, 1),
       "top move [] 30,130; top ldown [L] 30,130; top lup [] 30,130"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(post_click(recorded.window().handle(), c.click));
    EXPECT_EQ(recorded.received_until_now(), c.received);
  }
}

TEST(Win32Click, WithoutDoubleClicksInItsClassTheSecondPressIsAPlainOne) {
  Recorded recorded(/*double_clicks=*/false);
  ASSERT_TRUE(post_click(recorded.window().handle(), at(10, 10, kLeftButton, 2)));
  EXPECT_EQ(recorded.received_until_now(),
            "top move [] 10,10; top ldown [L] 10,10; top lup [] 10,10; top ldown [L] 10,10; top lup [] 10,10");
}

TEST(Win32Click, RefusesWhatCannotBeClickedAndPostsNothing) {
  Recorded recorded(/*double_clicks=*/true);
  const WindowHandle window = recorded.window().handle();
  struct Case {
    const char* what;
    WindowHandle window;
    MouseClick click;
  };
  const Case cases[] = {
      {"left of the window", window, at(-1, 10, kLeftButton, 1)},
      {"right of the window", window, at(300, 10, kLeftButton, 1)},
      {"below the window", window, at(10, 200, kLeftButton, 1)},
      {"no button", window, at(10, 10, 0, 1)},
      {"a fourth button", window, at(10, 10, 4, 1)},
      {"no click", window, at(10, 10, kLeftButton, 0)},
      {"four clicks", window, at(10, 10, kLeftButton, 4)},
      {"no window", nullptr, at(10, 10, kLeftButton, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(post_click(c.window, c.click));
  }
  EXPECT_EQ(recorded.received_until_now(), "");
}

}  // namespace
}  // namespace corvane::platform
