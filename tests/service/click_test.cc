// Click in process on the fake bridge through the real loader: which
// requests are refused and how, where an accepted click lands (the point,
// button, count and modifiers the platform is handed), and the failures of
// the bridge.
//
// The fake desktop: a Java window 0x100 "Map" at (10, 20), 400 x 300, whose
// frame holds a canvas at (60, 70), 200 x 100, a panel that is not showing, a
// showing panel without bounds, and a showing panel whose centre lies below
// the window (scrolled out of view).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/jab_service.h"
#include "server/service_assembly.h"
#include "server/status_texts.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/service_fixture.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

// Drives Click against a fake window with known bounds and compares the service's answer with what
// the bridge was handed to post. A test builds its request from an element or a screen point,
// adjusts it, and sends it through the fixture, which calls the service directly. The fake bridge
// records the clicks it accepts, so a refused or failed request must leave that record as it was.
// Some tests also change the fake's elements, failures or JVM state after the window was selected,
// to show which answers come from live reads.
constexpr std::uint64_t kMapWindow = 0x100;

// Bounds are in screen coordinates, not relative to the parent, so the expected landing points
// follow directly from them.
Element element(std::u16string role, std::u16string name, std::u16string states, std::int32_t x, std::int32_t y,
                std::int32_t width, std::int32_t height) {
  return test_support::placed(test_support::element(std::move(role), std::move(name), std::move(states)), x, y, width,
                              height);
}

using test_support::locator;

// Leaves offset, button and click count unset, so a case that adds nothing also checks the
// defaults: the centre, button 1, one click.
jab::ClickRequest at_element(const std::string& selector) {
  jab::ClickRequest request;
  *request.mutable_locator() = locator(selector);
  return request;
}

jab::ClickRequest at_point(std::int32_t x, std::int32_t y) {
  jab::ClickRequest request;
  request.mutable_screen_point()->set_x(x);
  request.mutable_screen_point()->set_y(y);
  return request;
}

// Calling mutable_offset makes the offset present even when both values are 0. An offset of (0, 0)
// therefore means the top left corner, while no offset means the centre. The request is taken by
// value, so the caller's copy is not changed.
jab::ClickRequest with_offset(jab::ClickRequest request, std::int32_t x, std::int32_t y) {
  request.mutable_offset()->set_x(x);
  request.mutable_offset()->set_y(y);
  return request;
}

// Puts the whole click in one string, so that a single comparison covers every part and a mismatch
// prints them together.
std::string dump(const platform::MouseClick& click) {
  return "(" + std::to_string(click.x) + ", " + std::to_string(click.y) + ") button " + std::to_string(click.button) +
         " count " + std::to_string(click.count) + " modifiers " + std::to_string(click.modifiers);
}

class ClickTest : public test_support::FakeServiceTest {
 protected:
  // The fake desktop has to be complete before the service starts and selects the window, because
  // the selection takes the snapshot that the tests search.
  void SetUp() override {
    FakeServiceTest::SetUp();
    const ElementId root = fake_bridge::add_element(element(u"frame", u"Map", kShowing, 10, 20, 400, 300));
    canvas_ = add(root, element(u"panel", u"canvas", kShowing, 60, 70, 200, 100));
    // Has usable bounds inside the window and lacks only the "showing" state, so a refusal can
    // come from nothing but that state.
    add(root, element(u"panel", u"hidden", u"enabled,visible", 60, 70, 50, 50));
    // The reverse of the hidden panel: it counts as showing, but has an empty size and no
    // position.
    add(root, element(u"panel", u"unplaced", kShowing, -1, -1, 0, 0));
    // Its centre is (10 + 100/2, 400 + 50/2) = (60, 425), while the window's last row is 20 + 300
    // - 1 = 319.
    add(root, element(u"panel", u"below", kShowing, 10, 400, 100, 50));
    fake_bridge::add_window({.hwnd = kMapWindow, .title = u"Map", .root = root});

    // A fatal failure inside a helper returns only from that helper; the macro makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_TRUE(select_window(kMapWindow).ok());
  }

  grpc::Status click(const jab::ClickRequest& request) {
    jab::Empty empty;
    return service_->Click(request, &empty);
  }

  static constexpr const char16_t* kShowing = u"enabled,visible,showing";
  // Kept so that a test can move the canvas in the fake after the snapshot has been taken.
  ElementId canvas_ = 0;
};

TEST_F(ClickTest, RefusesBadRequestsAndUnclickableTargetsWithoutClicking) {
  struct Case {
    const char* what;
    jab::ClickRequest request;
    grpc::StatusCode code;
    // Empty when only the status code is to be compared.
    std::string message;
  };
  // Works on a copy and returns it, so a request can be altered inside the table's initialiser.
  auto changed = [](jab::ClickRequest request, const std::function<void(jab::ClickRequest&)>& change) {
    change(request);
    return request;
  };
  // Right and bottom edges are exclusive. The window covers x 10 to 409 and y 20 to 319, so the
  // rows try x 410 and y 19. Canvas offsets run from 0 to 199 and 0 to 99, so 200 and 100 are the
  // first ones refused.
  const std::string window = "(x 10, y 20, width 400, height 300)";
  const std::string canvas = "(x 60, y 70, width 200, height 100)";
  const Case cases[] = {
      {"no target", jab::ClickRequest(), grpc::StatusCode::INVALID_ARGUMENT, kClickTargetMissing},
      {"offset beside a screen point", with_offset(at_point(50, 50), 1, 1), grpc::StatusCode::INVALID_ARGUMENT,
       kClickOffsetWithoutLocator},
      {"unknown button",
       changed(at_element("panel[name='canvas']"), [](auto& r) { r.set_button(static_cast<jab::MouseButton>(7)); }),
       grpc::StatusCode::INVALID_ARGUMENT, "unknown mouse button 7"},
      {"four clicks", changed(at_element("panel[name='canvas']"), [](auto& r) { r.set_click_count(4); }),
       grpc::StatusCode::INVALID_ARGUMENT, "click_count must be at most 3, not 4"},
      // Arguments are checked before the element is looked for.
      {"too many clicks at nothing", changed(at_element("#nothing"), [](auto& r) { r.set_click_count(100); }),
       grpc::StatusCode::INVALID_ARGUMENT, "click_count must be at most 3, not 100"},
      {"unknown modifier",
       changed(at_element("panel[name='canvas']"),
               [](auto& r) {
                 // A valid name comes first, to show that one unknown modifier refuses the whole
                 // request and that the message names the unknown one.
                 r.add_modifiers("Shift");
                 r.add_modifiers("Hyper");
               }),
       grpc::StatusCode::INVALID_ARGUMENT, "unknown modifier \"Hyper\""},
      {"empty modifier", changed(at_point(50, 50), [](auto& r) { r.add_modifiers(""); }),
       grpc::StatusCode::INVALID_ARGUMENT, "unknown modifier \"\""},
      {"offset right of the element", with_offset(at_element("panel[name='canvas']"), 200, 0),
       grpc::StatusCode::INVALID_ARGUMENT, "offset (x 200, y 0) lies outside the element's bounds " + canvas},
      {"offset below the element", with_offset(at_element("panel[name='canvas']"), 0, 100),
       grpc::StatusCode::INVALID_ARGUMENT, "offset (x 0, y 100) lies outside the element's bounds " + canvas},
      {"negative offset", with_offset(at_element("panel[name='canvas']"), -1, 5), grpc::StatusCode::INVALID_ARGUMENT,
       "offset (x -1, y 5) lies outside the element's bounds " + canvas},
      {"point right of the window", at_point(410, 100), grpc::StatusCode::INVALID_ARGUMENT,
       "screen point (x 410, y 100) lies outside the selected window " + window},
      {"point above the window", at_point(100, 19), grpc::StatusCode::INVALID_ARGUMENT,
       "screen point (x 100, y 19) lies outside the selected window " + window},
      {"element not showing", at_element("panel[name='hidden']"), grpc::StatusCode::FAILED_PRECONDITION,
       "element is not showing (1 element matched selector panel[name='hidden']; none of them is showing on the "
       "screen)"},
      {"element without bounds", at_element("panel[name='unplaced']"), grpc::StatusCode::FAILED_PRECONDITION,
       "element has no place on the screen (1 element matched selector panel[name='unplaced']; the ones showing "
       "have no bounds on the screen)"},
      {"element's point outside the window", at_element("panel[name='below']"), grpc::StatusCode::FAILED_PRECONDITION,
       "element's click point (x 60, y 425) lies outside the selected window " + window +
           ", scrolled or moved out of view"},
      {"bad selector", at_element("panel[name="), grpc::StatusCode::INVALID_ARGUMENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const grpc::Status status = click(c.request);
    // Not fatal, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    // The selector's own parse error text is the parser's to test.
    if (!c.message.empty()) {
      EXPECT_EQ(status.error_message(), c.message);
    }
  }
  // Checked once after the loop: a click posted by any row would still be in the record.
  EXPECT_TRUE(fake_bridge::posted_clicks().empty());
}

TEST_F(ClickTest, LandsAtTheOffsetOrCentreWithTheButtonCountAndModifiers) {
  struct Case {
    const char* what;
    jab::ClickRequest request;
    std::string landed;
  };
  auto changed = [](jab::ClickRequest request, const std::function<void(jab::ClickRequest&)>& change) {
    change(request);
    return request;
  };
  // The expected masks are built from the platform's own flags, so the table does not depend on
  // their numeric values.
  constexpr int kShift = platform::kShift, kCtrl = platform::kControl, kAlt = platform::kAlt, kMeta = platform::kMeta;
  const Case cases[] = {
      {"centre", at_element("panel[name='canvas']"), "(160, 120) button 1 count 1 modifiers 0"},
      {"offset at the corner", with_offset(at_element("panel[name='canvas']"), 0, 0),
       "(60, 70) button 1 count 1 modifiers 0"},
      {"offset at the last pixel", with_offset(at_element("panel[name='canvas']"), 199, 99),
       "(259, 169) button 1 count 1 modifiers 0"},
      {"right button",
       changed(with_offset(at_element("panel[name='canvas']"), 10, 20),
               [](auto& r) { r.set_button(jab::BUTTON_RIGHT); }),
       "(70, 90) button 3 count 1 modifiers 0"},
      {"middle button, count 0",
       changed(at_element("panel[name='canvas']"),
               [](auto& r) {
                 r.set_button(jab::BUTTON_MIDDLE);
                 // A count of 0 is accepted and lands as a single click.
                 r.set_click_count(0);
               }),
       "(160, 120) button 2 count 1 modifiers 0"},
      {"double click", changed(at_element("panel[name='canvas']"), [](auto& r) { r.set_click_count(2); }),
       "(160, 120) button 1 count 2 modifiers 0"},
      {"triple click", changed(at_element("panel[name='canvas']"), [](auto& r) { r.set_click_count(3); }),
       "(160, 120) button 1 count 3 modifiers 0"},
      {"modifiers in any case",
       changed(at_element("panel[name='canvas']"),
               [](auto& r) {
                 r.add_modifiers("shift");
                 r.add_modifiers("CTRL");
               }),
       "(160, 120) button 1 count 1 modifiers " + std::to_string(kShift | kCtrl)},
      {"the other modifiers and aliases",
       changed(at_point(100, 100),
               [](auto& r) {
                 r.add_modifiers("Alt");
                 // "Win" is expected as kMeta, and "Control" as the same flag that "CTRL" gives in
                 // the row above.
                 r.add_modifiers("Win");
                 r.add_modifiers("Control");
               }),
       "(100, 100) button 1 count 1 modifiers " + std::to_string(kAlt | kMeta | kCtrl)},
      {"the window's first pixel", at_point(10, 20), "(10, 20) button 1 count 1 modifiers 0"},
      {"the window's last pixel", at_point(409, 319), "(409, 319) button 1 count 1 modifiers 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record grows from row to row, so each row compares with the size before it. A double or
    // triple click must add one entry carrying its count, not several entries.
    const std::size_t before = fake_bridge::posted_clicks().size();
    const grpc::Status status = click(c.request);
    ASSERT_TRUE(status.ok()) << status.error_message();
    const auto posted = fake_bridge::posted_clicks();
    // Fatal, because back() on an empty record would be undefined.
    ASSERT_EQ(posted.size(), before + 1);
    EXPECT_EQ(posted.back().hwnd, kMapWindow);
    EXPECT_EQ(dump(posted.back().click), c.landed);
  }
  // The count must be back at the snapshot's own references; a click that kept one it had acquired
  // would raise it.
  EXPECT_EQ(fake_bridge::live_references(), snapshot_references_);
}

TEST_F(ClickTest, ReadsTheElementsBoundsLiveNotFromTheSnapshot) {
  // The canvas moves; the snapshot still has the old place.
  fake_bridge::update_element(canvas_, [](Element& e) {
    // Only the position changes and the size stays 200 x 100. Offset (5, 6) must then land at
    // (205, 156); the snapshot's old place would give (65, 76).
    e.x = 200;
    e.y = 150;
  });
  jab::ElementInfo info;
  ASSERT_TRUE(service_->GetInfo(locator("panel[name='canvas']"), &info).ok());
  // Proves that the snapshot is still the old one; without this, a refreshed snapshot could
  // explain the new landing point.
  EXPECT_EQ(info.x(), 60);
  ASSERT_TRUE(click(with_offset(at_element("panel[name='canvas']"), 5, 6)).ok());
  ASSERT_EQ(fake_bridge::posted_clicks().size(), 1u);
  EXPECT_EQ(dump(fake_bridge::posted_clicks()[0].click), "(205, 156) button 1 count 1 modifiers 0");
  // Its new centre lies outside the window: refused, not clicked beside it.
  fake_bridge::update_element(canvas_, [](Element& e) { e.y = 300; });
  // The canvas is now at (200, 300), so its centre is (300, 350), below the last row 319. Its top
  // left corner is still inside the window: the click point decides, not whether part of the
  // element can be seen.
  EXPECT_EQ(click(at_element("panel[name='canvas']")).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(fake_bridge::posted_clicks().size(), 1u);
}

TEST_F(ClickTest, BridgeFailures) {
  // The failure stays set until clear_failures, so each step clears its own before the next one
  // begins.
  fake_bridge::fail_always("corvanePostClick");
  grpc::Status status = click(at_element("panel[name='canvas']"));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), kClickNotSent);
  fake_bridge::clear_failures();

  // Uses a screen point to show that a click without a locator also depends on this bridge call.
  fake_bridge::fail_always("getAccessibleContextInfo");
  status = click(at_point(100, 100));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "JAB call GetAccessibleContextInfo failed");
  fake_bridge::clear_failures();

  fake_bridge::set_vm_state(jabapi::kCorvaneVmNotAnswering);
  status = click(at_element("panel[name='canvas']"));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // message is printed on a mismatch but not compared.
  EXPECT_EQ(status.error_message().rfind(kApplicationNotResponding, 0), 0u) << status.error_message();
  fake_bridge::set_vm_state(std::nullopt);
  // Covers the three failures above together: a post that the bridge refused is not recorded
  // either.
  EXPECT_TRUE(fake_bridge::posted_clicks().empty());
  EXPECT_EQ(fake_bridge::live_references(), snapshot_references_);
}

// A click at a locator waits for its element like every locator method; a
// click at a screen point has nothing to wait for and needs the window now.
TEST_F(ClickTest, AScreenPointNeedsASelectedWindow) {
  {
    // The inner braces release the exclusive lock before Click runs on this same thread, where
    // waiting for a mutex held here would never end.
    ExclusiveSnapshotLock lock(state_->mutex);
    // Dropping the tree puts the service in the state of having no selected window, although SetUp
    // selected one.
    state_->tree.reset();
  }
  const grpc::Status status = click(at_point(100, 100));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), kNoWindowSelected);
  EXPECT_TRUE(fake_bridge::posted_clicks().empty());
}

}  // namespace
}  // namespace corvane
