// Screenshot in process, on the fake bridge through the real loader: what is
// refused before the screen is read, and the geometry helpers of the platform
// seam. The fake bridge names the X display a test tells it to: none (the
// capture's own failure), bad names (refused unread), or the DISPLAY of the
// test run, whose pictures show the clipping; the pictures' contents are
// checked end to end on the Swing test application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "server/jab_service.h"
#include "server/service_assembly.h"
#include "server/waiting.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/screenshot/png_decode.h"
#include "tests/support/service_fixture.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

// Handles that SetUp registers with the fake bridge. Keep 0x999 out of them: a test uses it as a
// handle no window has.
constexpr std::uint64_t kMainWindow = 0x100;
constexpr std::uint64_t kNotJavaWindow = 0x200;
constexpr std::uint64_t kHiddenWindow = 0x300;

Element element(std::u16string role, std::u16string name, std::u16string states, std::int32_t x, std::int32_t y,
                std::int32_t width, std::int32_t height) {
  return test_support::placed(test_support::element(std::move(role), std::move(name), std::move(states)), x, y, width,
                              height);
}

// With the default timeout of 0 a selector that matches nothing fails at once instead of holding
// up the test.
jab::ScreenshotRequest of_element(const std::string& selector, std::uint64_t timeout_ms = 0) {
  jab::ScreenshotRequest request;
  request.mutable_locator()->set_selector(selector);
  request.mutable_locator()->set_timeout_ms(timeout_ms);
  return request;
}

jab::ScreenshotRequest of_window(std::uint64_t hwnd) {
  jab::ScreenshotRequest request;
  request.mutable_window()->set_hwnd(hwnd);
  return request;
}

class ScreenshotServiceTest : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    root_ = fake_bridge::add_element(element(u"frame", u"Main", u"enabled,visible,showing", 10, 20, 640, 480));
    add(element(u"panel", u"shown", u"enabled,visible,showing", 30, 40, 100, 50));
    // Java reports the states of a component that is not on the screen
    // without "showing", and its location as -1 when it has none.
    add(element(u"panel", u"hidden", u"enabled,visible", 30, 40, 100, 50));
    add(element(u"menu item", u"folded", u"enabled", -1, -1, 0, 0));
    add(element(u"panel", u"placeless", u"enabled,showing", -1, 40, 100, 50));
    add(element(u"panel", u"placeless y", u"enabled,showing", 30, -1, 100, 50));
    add(element(u"panel", u"flat", u"enabled,showing", 30, 40, 100, 0));
    add(element(u"panel", u"thin", u"enabled,showing", 30, 40, 0, 50));
    add(element(u"panel", u"negative", u"enabled,showing", 30, 40, -5, 50));
    fake_bridge::add_window({.hwnd = kMainWindow, .title = u"Main", .root = root_});
    fake_bridge::add_window({.hwnd = kNotJavaWindow,
                             .title = u"Notepad",
                             .is_java = false,
                             .root = fake_bridge::add_element(element(u"frame", u"np", u"showing", 0, 0, 9, 9))});
    fake_bridge::add_window(
        {.hwnd = kHiddenWindow,
         .title = u"Iconified",
         .root = fake_bridge::add_element(element(u"frame", u"Iconified", u"enabled", 0, 0, 300, 200))});
    ASSERT_NO_FATAL_FAILURE(start_service());
  }

  ElementId add(Element e) { return FakeServiceTest::add(root_, std::move(e)); }

  void select_main() {
    jab::WindowInfo window;
    window.set_hwnd(kMainWindow);
    jab::Empty empty;
    // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(service_->SelectWindow(window, &empty).ok());
  }

  // Calls the service object directly, without a gRPC channel. Tests that look only at the status
  // may leave out the response.
  grpc::Status shoot(const jab::ScreenshotRequest& request, jab::ScreenshotResponse* response = nullptr) {
    jab::ScreenshotResponse ignored;
    return service_->Screenshot(request, response != nullptr ? response : &ignored);
  }

  ElementId root_ = 0;
};

TEST_F(ScreenshotServiceTest, ElementsWithoutAPlaceOnTheScreenAreRefused) {
  ASSERT_NO_FATAL_FAILURE(select_main());
  // A match that is not showing, or shows without a place, is no target: with nothing else
  // matching, the time-out ends in why.
  const std::string not_showing = "element is not showing (1 element matched selector ";
  const std::string no_place = "element has no place on the screen (1 element matched selector ";
  const std::string none_showing = "; none of them is showing on the screen)";
  const std::string none_placed = "; the ones showing have no bounds on the screen)";
  const struct {
    const char* selector;
    std::string message;
  } cases[] = {
      {"panel[name='hidden']", not_showing + "panel[name='hidden']" + none_showing},
      {"menu_item[name='folded']", not_showing + "menu_item[name='folded']" + none_showing},
      {"panel[name='placeless']", no_place + "panel[name='placeless']" + none_placed},
      {"panel[name='placeless y']", no_place + "panel[name='placeless y']" + none_placed},
      {"panel[name='flat']", no_place + "panel[name='flat']" + none_placed},
      {"panel[name='thin']", no_place + "panel[name='thin']" + none_placed},
      {"panel[name='negative']", no_place + "panel[name='negative']" + none_placed},
  };
  for (const auto& item : cases) {
    jab::ScreenshotResponse response;
    SCOPED_TRACE(item.selector);
    EXPECT_STATUS(shoot(of_element(item.selector), &response), FAILED_PRECONDITION, item.message);
    EXPECT_EQ(response.ByteSizeLong(), 0u) << item.selector;
  }
}

TEST_F(ScreenshotServiceTest, BoundsAreReadWhenThePictureIsTakenNotFromTheSnapshot) {
  ASSERT_NO_FATAL_FAILURE(select_main());
  // No event tells the snapshot: the element was hidden after the selection.
  const ElementId shown = fake_bridge::element(root_).children[0];
  fake_bridge::update_element(shown, [](Element& e) { e.states_en_US = u"enabled,visible"; });
  EXPECT_STATUS(shoot(of_element("panel[name='shown']")), FAILED_PRECONDITION,
                "element is not showing (1 element matched selector panel[name='shown']; none of them is showing "
                "on the screen)");
  fake_bridge::update_element(shown, [](Element& e) {
    e.states_en_US = u"showing";
    e.x = -1;
  });
  EXPECT_STATUS(shoot(of_element("panel[name='shown']")), FAILED_PRECONDITION,
                "element has no place on the screen (1 element matched selector panel[name='shown']; the ones "
                "showing have no bounds on the screen)");
}

TEST_F(ScreenshotServiceTest, LocatorRulesApply) {
  jab::ScreenshotResponse response;
  // Without a selection an element is waited for like in every element method; the selected
  // window does not exist.
  EXPECT_STATUS(shoot(of_element("panel")), DEADLINE_EXCEEDED,
                "No element matched selector panel within timeout of 0ms");
  EXPECT_STATUS(shoot(jab::ScreenshotRequest()), FAILED_PRECONDITION, kNoWindowSelected);
  ASSERT_NO_FATAL_FAILURE(select_main());
  EXPECT_EQ(shoot(of_element("panel[")).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_STATUS(shoot(of_element("dialog", 0)), DEADLINE_EXCEEDED,
                "No element matched selector dialog within timeout of 0ms");
  fake_bridge::fail_always("getAccessibleContextInfo");
  EXPECT_STATUS(shoot(of_element("panel[name='shown']")), INTERNAL, "JAB call GetAccessibleContextInfo failed");
  fake_bridge::clear_failures();
}

TEST_F(ScreenshotServiceTest, WindowsAreCheckedLikeSelectWindowAndReleased) {
  // Nothing is selected in this test: a window named by its handle needs no selection. The count
  // taken here is the one to return to after the three refusals.
  const std::size_t before = fake_bridge::live_references();
  // The message prints the handle in decimal, 0x200 as 512 and 0x999 as 2457. The title is empty
  // because of_window sets only the handle.
  EXPECT_STATUS(shoot(of_window(kNotJavaWindow)), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 512, title: \"\" } does not contain a hwnd to a valid Java window");
  EXPECT_STATUS(shoot(of_window(0x999)), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 2457, title: \"\" } does not contain a hwnd to a valid Java window");
  EXPECT_STATUS(shoot(of_window(kHiddenWindow)), FAILED_PRECONDITION,
                "The window is not showing on the screen, so it has no picture");
  // The window's own context was opened for its bounds and let go again.
  EXPECT_EQ(fake_bridge::live_references(), before);
}

TEST_F(ScreenshotServiceTest, ACaptureWithoutAKnownDisplayFailsWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(select_main());
  if (platform::kWindowsBridge) GTEST_SKIP() << "Windows reads its one desktop";
  // No display name has been set since the reset, so the capture itself fails. The element, the
  // selected window and the window named by handle must all pass their own checks and end in this
  // same message.
  const std::string expected = "Screen capture failed: the application's X display is not known";
  EXPECT_STATUS(shoot(of_element("panel[name='shown']")), INTERNAL, expected);
  EXPECT_STATUS(shoot(jab::ScreenshotRequest()), INTERNAL, expected);
  EXPECT_STATUS(shoot(of_window(kMainWindow)), INTERNAL, expected);
}

TEST_F(ScreenshotServiceTest, OnlyALocalDisplayNameIsEverConnectedTo) {
  ASSERT_NO_FATAL_FAILURE(select_main());
  if (platform::kWindowsBridge) GTEST_SKIP() << "Windows reads its one desktop";
  const std::string refused =
      "Screen capture failed: the application reports a display name that is not a local X display";
  for (const char* name : {"", "remote.example:0", "/tmp/.X11-unix/X0", ":0; touch /tmp/owned", "unix:0", ":0.0.0"}) {
    fake_bridge::set_display_name(name);
    SCOPED_TRACE(name);
    EXPECT_STATUS(shoot(of_element("panel[name='shown']")), INTERNAL, refused);
  }
  // Cut to the buffer: a prefix of a long name could name another display.
  fake_bridge::set_display_name(":1" + std::string(300, '0'));
  EXPECT_STATUS(shoot(of_element("panel[name='shown']")), INTERNAL,
                "Screen capture failed: the application's X display is not known");
  fake_bridge::set_display_name(":987654321");
  EXPECT_STATUS(shoot(of_element("panel[name='shown']")), INTERNAL,
                "Screen capture failed: cannot connect to the X display :987654321");
}

// Reads the X server named by DISPLAY, as the application's (scripts/test.sh
// starts a private Xvfb).
TEST_F(ScreenshotServiceTest, PicturesAreClippedToTheScreen) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || !platform::is_local_display_name(display)) GTEST_SKIP() << "no local X display";
  fake_bridge::set_display_name(std::string(display));
  const ElementId shown = fake_bridge::element(root_).children[0];
  ASSERT_NO_FATAL_FAILURE(select_main());
  jab::ScreenshotResponse response;
  grpc::Status status = shoot(of_element("panel[name='shown']"), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.x(), 30);
  EXPECT_EQ(response.y(), 40);
  EXPECT_EQ(response.width(), 100);
  EXPECT_EQ(response.height(), 50);
  auto picture = testing::decode_png(response.png());
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 100u);
  EXPECT_EQ(picture->height, 50u);

  // Far larger than any screen: the whole screen.
  fake_bridge::update_element(shown, [](Element& e) {
    e.x = 0;
    e.y = 0;
    e.width = 1000000;
    e.height = 1000000;
  });
  ASSERT_TRUE(shoot(of_element("panel[name='shown']"), &response).ok());
  const std::int32_t screen_width = response.width();
  const std::int32_t screen_height = response.height();
  ASSERT_GT(screen_width, 20);
  ASSERT_GT(screen_height, 20);
  ASSERT_LT(screen_width, 1000000);

  // Reaching past the bottom right corner, and past the top left one.
  fake_bridge::update_element(shown, [&](Element& e) {
    e.x = screen_width - 15;
    e.y = screen_height - 10;
    e.width = 40;
    e.height = 40;
  });
  ASSERT_TRUE(shoot(of_element("panel[name='shown']"), &response).ok());
  EXPECT_EQ(response.x(), screen_width - 15);
  EXPECT_EQ(response.y(), screen_height - 10);
  EXPECT_EQ(response.width(), 15);
  EXPECT_EQ(response.height(), 10);
  picture = testing::decode_png(response.png());
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 15u);
  EXPECT_EQ(picture->height, 10u);
  fake_bridge::update_element(shown, [&](Element& e) {
    e.x = -30;
    e.y = -5;
    e.width = 40;
    e.height = 20;
  });
  ASSERT_TRUE(shoot(of_element("panel[name='shown']"), &response).ok());
  EXPECT_EQ(response.x(), 0);
  EXPECT_EQ(response.y(), 0);
  EXPECT_EQ(response.width(), 10);
  EXPECT_EQ(response.height(), 15);

  fake_bridge::update_element(shown, [&](Element& e) { e.x = screen_width + 100; });
  EXPECT_STATUS(
      shoot(of_element("panel[name='shown']")), FAILED_PRECONDITION,
      "The element lies outside the screen (x " + std::to_string(screen_width + 100) + ", y -5, width 40, height 20)");
}

TEST(ScreenGeometry, ClippingKeepsWhatLiesOnTheScreen) {
  using platform::ScreenRect;
  const ScreenRect screen{0, 0, 1024, 768};
  struct Case {
    ScreenRect rect, clipped;
  };
  // Right and bottom edges are exclusive. The second rectangle ends at x 70 and y 10, which leaves
  // 70 x 10 at the origin; the third keeps 1024 - 1000 = 24 by 768 - 700 = 68. One that starts at
  // 1024, or ends at 0, keeps nothing. In the row starting at 2147483600, x plus width is
  // 4294967247, more than 32 signed bits hold, so the edges need wider arithmetic.
  const Case cases[] = {
      {{10, 20, 100, 50}, {10, 20, 100, 50}},
      {{-30, -40, 100, 50}, {0, 0, 70, 10}},
      {{1000, 700, 100, 100}, {1000, 700, 24, 68}},
      {{-10, -10, 2000, 2000}, {0, 0, 1024, 768}},
      {{1024, 0, 10, 10}, {1024, 0, 0, 0}},
      {{0, -50, 10, 50}, {0, 0, 0, 0}},
      {{2147483600, 5, 2147483647, 5}, {2147483600, 5, 0, 0}},
      {{-2147483647, 0, 2147483647, 10}, {0, 0, 0, 0}},
  };
  for (const Case& item : cases) {
    const ScreenRect got = platform::clip_to_screen(item.rect, screen);
    EXPECT_EQ(got.width, item.clipped.width) << item.rect.x << "," << item.rect.y;
    EXPECT_EQ(got.height, item.clipped.height) << item.rect.x << "," << item.rect.y;
    // An empty result has no meaningful position, so only its size is compared.
    if (item.clipped.width > 0) {
      EXPECT_EQ(got.x, item.clipped.x);
      EXPECT_EQ(got.y, item.clipped.y);
    }
  }
  // A screen that does not start at 0 (a monitor left of the primary one).
  const ScreenRect wide{-1920, 0, 3840, 1080};
  // The rectangle spans x from -2000 to -1800 and the screen starts at -1920, so 120 columns are
  // left. Clipping to 0 instead of the screen's own edge would leave none.
  const ScreenRect got = platform::clip_to_screen({-2000, 100, 200, 50}, wide);
  EXPECT_EQ(got.x, -1920);
  EXPECT_EQ(got.width, 120);
}

TEST(ScreenGeometry, OnlyLocalDisplayNamesAreAccepted) {
  for (const char* good : {":0", ":1", ":99", ":0.0", ":12.3", ":123456789"}) {
    EXPECT_TRUE(platform::is_local_display_name(good)) << good;
  }
  for (const char* bad : {"",
                          ":",
                          "0",
                          ":a",
                          ":0.",
                          ":.0",
                          ":0.0.0",
                          "host:0",
                          "localhost:10.0",
                          "/tmp/.X11-unix/X0",
                          "unix:0",
                          ":0 ",
                          " :0",
                          ":0;rm",
                          ":$(id)",
                          ":1234567890",
                          "::0",
                          ":0\n",
                          ":-1",
                          "/run/user/1000/x:0"}) {
    EXPECT_FALSE(platform::is_local_display_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane
