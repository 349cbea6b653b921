// End to end: Click from a real gRPC client through the real corvane-server
// and the Linux access bridge to the Swing test application's "Click Pad"
// (a canvas with no accessible children that logs the mouse events it gets,
// and a JButton), under the X server named by DISPLAY. Skipped when DISPLAY
// is unset.
//
// Every test gets a private XDG_RUNTIME_DIR, so the server sees only the Java
// application the test starts.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "tests/support/swing_server_fixture.h"

namespace corvane {
namespace {

using test_support::kLongWait;

constexpr const char* kPadTitle = "Click Pad";
constexpr const char* kCanvas = "panel[name='Click Pad Canvas']";

class ClickEndToEndTest : public test_support::SwingServerTest {
 protected:
  void SetUp() override {
    SwingServerTest::SetUp();
    if (set_up_stopped()) return;
    ASSERT_NO_FATAL_FAILURE(open_window("open-click-pad", kPadTitle));
    canvas_ = info(kCanvas);
    ASSERT_GT(canvas_.width(), 0);
    ASSERT_EQ(canvas_.children_count(), 0);
  }

  grpc::Status click(const jab::ClickRequest& request) {
    grpc::ClientContext context;
    jab::Empty empty;
    return stub_->Click(&context, request, &empty);
  }

  // Waits for the canvas to describe the gesture it logged as `expected`;
  // on a time-out shows what it logged instead.
  void expect_gesture(const std::string& expected) {
    grpc::ClientContext context;
    jab::Empty empty;
    const std::string selector = std::string(kCanvas) + "[description='" + expected + "']";
    if (stub_->WaitFor(&context, locator(selector), &empty).ok()) return;
    EXPECT_EQ(info(kCanvas).description(), expected);
  }

  jab::ElementInfo canvas_;
};

jab::ClickRequest at_canvas(std::optional<std::pair<int, int>> offset = std::nullopt) {
  jab::ClickRequest request;
  *request.mutable_locator() = test_support::locator(kCanvas, kLongWait);
  if (offset) {
    request.mutable_offset()->set_x(offset->first);
    request.mutable_offset()->set_y(offset->second);
  }
  return request;
}

// One application, clicked again and again: each gesture's log shows the
// events, in order, that the canvas received for that click alone.
TEST_F(ClickEndToEndTest, ClicksLandOnTheCanvasAsTheToolkitDeliversThem) {
  auto changed = [](jab::ClickRequest request, const std::function<void(jab::ClickRequest&)>& change) {
    change(request);
    return request;
  };
  const int centre_x = canvas_.width() / 2, centre_y = canvas_.height() / 2;
  const std::string centre = std::to_string(centre_x) + "," + std::to_string(centre_y);
  jab::ClickRequest on_screen;
  on_screen.mutable_screen_point()->set_x(canvas_.x() + 100);
  on_screen.mutable_screen_point()->set_y(canvas_.y() + 50);
  on_screen.add_modifiers("alt");
  on_screen.add_modifiers("Meta");
  struct Case {
    const char* what;
    jab::ClickRequest request;
    std::string gesture;
  };
  const Case cases[] = {
      // The first click brings the pointer into the canvas.
      {"left at an offset", at_canvas(std::pair{10, 20}),
       "entered 10,20; moved 10,20; pressed 10,20 left 1 none; released 10,20 left 1 none; "
       "clicked 10,20 left 1 none"},
      // AWT's retargeting to a lightweight component turns the right button's old-style mask on its
      // release and click, which is also the old-style Meta mask, into Meta: real clicks show it too.
      {"right: the press is the popup trigger",
       changed(at_canvas(std::pair{30, 40}), [](auto& r) { r.set_button(jab::BUTTON_RIGHT); }),
       "moved 30,40; pressed 30,40 right 1 none popup; released 30,40 right 1 Meta; clicked 30,40 right 1 Meta"},
      {"double click at the centre", changed(at_canvas(), [](auto& r) { r.set_click_count(2); }),
       "moved " + centre + "; pressed " + centre + " left 1 none; released " + centre + " left 1 none; clicked " +
           centre + " left 1 none; pressed " + centre + " left 2 none; released " + centre + " left 2 none; clicked " +
           centre + " left 2 none"},
      {"middle with Shift and Ctrl",
       changed(at_canvas(std::pair{5, 6}),
               [](auto& r) {
                 r.set_button(jab::BUTTON_MIDDLE);
                 r.add_modifiers("Shift");
                 r.add_modifiers("ctrl");
               }),
       "moved 5,6; pressed 5,6 middle 1 Shift+Ctrl; released 5,6 middle 1 Shift+Ctrl; "
       "clicked 5,6 middle 1 Shift+Ctrl"},
      // The middle button's old-style mask is the old Alt mask: with no key held, AWT reports Alt.
      {"middle alone", changed(at_canvas(std::pair{8, 9}), [](auto& r) { r.set_button(jab::BUTTON_MIDDLE); }),
       "moved 8,9; pressed 8,9 middle 1 none; released 8,9 middle 1 Alt; clicked 8,9 middle 1 Alt"},
      {"a screen point, with Alt and Meta", on_screen,
       "moved 100,50; pressed 100,50 left 1 Alt+Meta; released 100,50 left 1 Alt+Meta; "
       "clicked 100,50 left 1 Alt+Meta"},
      {"triple click", changed(at_canvas(std::pair{0, 0}), [](auto& r) { r.set_click_count(3); }),
       "moved 0,0; pressed 0,0 left 1 none; released 0,0 left 1 none; clicked 0,0 left 1 none; "
       "pressed 0,0 left 2 none; released 0,0 left 2 none; clicked 0,0 left 2 none; "
       "pressed 0,0 left 3 none; released 0,0 left 3 none; clicked 0,0 left 3 none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const grpc::Status status = click(c.request);
    ASSERT_TRUE(status.ok()) << status.error_message();
    expect_gesture(c.gesture);
  }
}

TEST_F(ClickEndToEndTest, AClickOnAButtonFiresItsAction) {
  jab::ClickRequest request;
  *request.mutable_locator() = locator("push_button[name='Pad Button']");
  ASSERT_TRUE(click(request).ok());
  EXPECT_TRUE(app_->wait_for_line("pad button 1")) << app_->error_output();
  grpc::ClientContext context;
  jab::Empty empty;
  const grpc::Status shown = stub_->WaitFor(&context, locator("label[name='Pad button pressed 1 times']"), &empty);
  EXPECT_TRUE(shown.ok()) << shown.error_message();
  // The right button does not press a button.
  request.set_button(jab::BUTTON_RIGHT);
  ASSERT_TRUE(click(request).ok());
  request.set_button(jab::BUTTON_LEFT);
  ASSERT_TRUE(click(request).ok());
  EXPECT_TRUE(app_->wait_for_line("pad button 2")) << app_->error_output();
  // The label's new name reaches the snapshot with its event, on its own time.
  grpc::ClientContext again;
  const grpc::Status twice = stub_->WaitFor(&again, locator("label[name='Pad button pressed 2 times']"), &empty);
  EXPECT_TRUE(twice.ok()) << twice.error_message();
  EXPECT_EQ(info("label[name^='Pad button pressed']").name(), "Pad button pressed 2 times");
}

TEST_F(ClickEndToEndTest, PointsOutsideTheirTargetAreRefused) {
  jab::ClickRequest outside_canvas = at_canvas(std::pair{canvas_.width(), 0});
  grpc::Status status = click(outside_canvas);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << status.error_message();
  const jab::ElementInfo window = info("frame");
  jab::ClickRequest beside_window;
  beside_window.mutable_screen_point()->set_x(window.x() + window.width());
  beside_window.mutable_screen_point()->set_y(window.y());
  status = click(beside_window);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << status.error_message();
  // Nothing reached the canvas.
  EXPECT_EQ(info(kCanvas).description(), "");
}

}  // namespace
}  // namespace corvane
