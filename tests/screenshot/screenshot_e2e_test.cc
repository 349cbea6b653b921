// Screenshots end to end: the real corvane-server (with the Linux access bridge
// beside it) photographs the Swing test application under the X server named
// by DISPLAY, over loopback gRPC. Skipped when DISPLAY is unset.
//
// The test application's "Colour Swatch" panel is painted in one known colour:
// every pixel of its picture must be that colour; a window's picture has the
// window's size.
#include <dlfcn.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bridge/jab_api.h"
#include "proto/jab.grpc.pb.h"
#include "tests/screenshot/png_decode.h"
#include "tests/support/swing_server_fixture.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSwatchColour = 0x1E90C8;  // SWATCH_RGB of SwingTestApp.java
constexpr int kFrameWidth = 1100, kFrameHeight = 500;

class ScreenshotEndToEndTest : public test_support::SwingServerTest {
 protected:
  void SetUp() override {
    SwingServerTest::SetUp();
    if (set_up_stopped()) return;
    ASSERT_NO_FATAL_FAILURE(start_app());
    hwnd_ = select_main_window();
  }

  std::uint64_t select_main_window() {
    const auto deadline = Clock::now() + testing::kStartTimeout;
    while (Clock::now() < deadline) {
      grpc::ClientContext context;
      jab::ListJavaWindowsResponse windows;
      if (stub_->ListJavaWindows(&context, jab::Empty(), &windows).ok()) {
        for (const auto& window : windows.windows()) {
          if (window.title() != testing::kMainTitle) continue;
          grpc::ClientContext select_context;
          jab::Empty empty;
          grpc::Status status = stub_->SelectWindow(&select_context, window, &empty);
          EXPECT_TRUE(status.ok()) << status.error_message();
          return window.hwnd();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the main window never showed";
    return 0;
  }

  grpc::Status shoot(const jab::ScreenshotRequest& request, jab::ScreenshotResponse* response) {
    grpc::ClientContext context;
    return stub_->Screenshot(&context, request, response);
  }

  std::uint64_t hwnd_ = 0;
};

TEST_F(ScreenshotEndToEndTest, AnElementsPictureShowsItsPixels) {
  ASSERT_NE(hwnd_, 0u);
  const jab::ElementInfo swatch = info("panel[name='Colour Swatch']");
  ASSERT_GT(swatch.width(), 0);
  ASSERT_GT(swatch.height(), 0);
  jab::ScreenshotRequest request;
  *request.mutable_locator() = locator("panel[name='Colour Swatch']");
  // The application paints on its own time after its window shows: take the
  // picture again until the swatch is painted, or the time runs out.
  jab::ScreenshotResponse response;
  std::size_t wrong = 0;
  std::uint32_t first_wrong = 0;
  const auto until = Clock::now() + std::chrono::seconds(60);
  do {
    grpc::Status status = shoot(request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.x(), swatch.x());
    EXPECT_EQ(response.y(), swatch.y());
    EXPECT_EQ(response.width(), swatch.width());
    EXPECT_EQ(response.height(), swatch.height());
    auto picture = testing::decode_png(response.png());
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, static_cast<std::uint32_t>(response.width()));
    ASSERT_EQ(picture->height, static_cast<std::uint32_t>(response.height()));
    wrong = 0;
    for (std::uint32_t y = 0; y < picture->height; ++y) {
      for (std::uint32_t x = 0; x < picture->width; ++x) {
        if (picture->pixel(x, y) != kSwatchColour && wrong++ == 0) first_wrong = picture->pixel(x, y);
      }
    }
    if (wrong != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (wrong != 0 && Clock::now() < until);
  EXPECT_EQ(wrong, 0u) << "e.g. " << std::hex << first_wrong;

  // A button next to it is not one colour: the picture is of the element, not of a colour.
  jab::ScreenshotRequest button;
  *button.mutable_locator() = locator("push_button[name='Press Me']");
  ASSERT_TRUE(shoot(button, &response).ok());
  auto picture = testing::decode_png(response.png());
  ASSERT_TRUE(picture.has_value());
  bool varied = false;
  for (std::uint32_t y = 0; y < picture->height && !varied; ++y) {
    for (std::uint32_t x = 0; x < picture->width && !varied; ++x) varied = picture->pixel(x, y) != picture->pixel(0, 0);
  }
  EXPECT_TRUE(varied);
}

TEST_F(ScreenshotEndToEndTest, AWindowsPictureHasTheWindowsSize) {
  ASSERT_NE(hwnd_, 0u);
  jab::ScreenshotRequest by_handle;
  by_handle.mutable_window()->set_hwnd(hwnd_);
  const jab::ElementInfo swatch = info("panel[name='Colour Swatch']");
  for (const jab::ScreenshotRequest& request : {jab::ScreenshotRequest(), by_handle}) {
    // The swatch lies inside the frame, so its colour is in the window's picture at its place, once the
    // application (which paints on its own time) has painted it.
    std::uint32_t at_swatch = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    do {
      jab::ScreenshotResponse response;
      grpc::Status status = shoot(request, &response);
      ASSERT_TRUE(status.ok()) << status.error_message();
      ASSERT_EQ(response.width(), kFrameWidth);
      ASSERT_EQ(response.height(), kFrameHeight);
      auto picture = testing::decode_png(response.png());
      ASSERT_TRUE(picture.has_value());
      ASSERT_EQ(picture->width, static_cast<std::uint32_t>(kFrameWidth));
      ASSERT_EQ(picture->height, static_cast<std::uint32_t>(kFrameHeight));
      at_swatch = picture->pixel(static_cast<std::uint32_t>(swatch.x() + swatch.width() / 2 - response.x()),
                                 static_cast<std::uint32_t>(swatch.y() + swatch.height() / 2 - response.y()));
      if (at_swatch != kSwatchColour) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (at_swatch != kSwatchColour && Clock::now() < until);
    EXPECT_EQ(at_swatch, kSwatchColour);
  }
}

TEST_F(ScreenshotEndToEndTest, AnElementThatIsNotShowingIsRefused) {
  ASSERT_NE(hwnd_, 0u);
  // The items of a closed menu are in the tree but not on the screen: the picture waits for one
  // to show, and says why there was none.
  jab::ScreenshotRequest request;
  *request.mutable_locator() = locator("menu_item[name='Copy']");
  request.mutable_locator()->set_timeout_ms(300);
  jab::ScreenshotResponse response;
  grpc::Status status = shoot(request, &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << status.error_message();
  EXPECT_EQ(status.error_message(),
            "element is not showing (1 element matched selector menu_item[name='Copy']; none of them is showing on "
            "the screen)");
}

// The bridge library answers the display the JVM reported in its greeting.
TEST_F(ScreenshotEndToEndTest, TheBridgeKnowsTheDisplayOfEachJvm) {
  void* library = ::dlopen(testing::kLinuxBridgeLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto display_name = reinterpret_cast<jabapi::CorvaneGetDisplayNameFn>(::dlsym(library, "corvaneGetDisplayName"));
  ASSERT_NE(display_name, nullptr);
  const std::string expected = ::getenv("DISPLAY");
  char buffer[64];
  ASSERT_EQ(display_name(static_cast<jabapi::VmId>(app_->pid()), buffer, sizeof buffer),
            static_cast<jabapi::jint>(expected.size()));
  EXPECT_EQ(std::string(buffer), expected);
  // A short buffer gets what fits and the whole length, so the caller sees the cut.
  char tiny[2];
  EXPECT_EQ(display_name(static_cast<jabapi::VmId>(app_->pid()), tiny, sizeof tiny),
            static_cast<jabapi::jint>(expected.size()));
  EXPECT_EQ(tiny[1], '\0');
  EXPECT_EQ(display_name(static_cast<jabapi::VmId>(app_->pid()) + 1000000, buffer, sizeof buffer), -1);
  ::dlclose(library);
}

}  // namespace
}  // namespace corvane
