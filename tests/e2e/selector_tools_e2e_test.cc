// End to end: what reaches beyond the snapshot and the windows' comings and
// goings, from a real gRPC client through the real corvane-server and the
// Linux access bridge to the Swing test application, under the X server named
// by DISPLAY (skipped when DISPLAY is unset): SuggestSelectors at a point of a
// table's cell, which the bridge hands out afresh on every request and so is
// never the snapshot's own object; WaitForWindowGone for a window that closes
// and one that stays; window titles without regard to case.
//
// Every test gets a private XDG_RUNTIME_DIR, so the server sees only the Java
// applications the test starts.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "tests/support/swing_server_fixture.h"

namespace corvane {
namespace {

constexpr const char* kMainTitle = "Corvane Swing Test";
constexpr const char* kTable = "table[name='Data Table']";

class SelectorToolsEndToEndTest : public test_support::SwingServerTest {
 protected:
  void SetUp() override {
    SwingServerTest::SetUp();
    if (set_up_stopped()) return;
    ASSERT_NO_FATAL_FAILURE(open_window("", kMainTitle));
    main_ = window_;
  }

  using SwingServerTest::wait_for_window;
  grpc::Status wait_for_window(const std::string& title, jab::TitleMatch match, bool ignore_case,
                               std::uint64_t timeout_ms, jab::WindowInfo* window) {
    grpc::ClientContext context;
    jab::WindowLocator request;
    request.set_title(title);
    request.set_match(match);
    request.set_ignore_case(ignore_case);
    request.set_timeout_ms(timeout_ms);
    return stub_->WaitForWindow(&context, request, window);
  }

  grpc::Status wait_for_window_gone(const std::string& title, std::uint64_t timeout_ms) {
    grpc::ClientContext context;
    jab::WindowLocator request;
    request.set_title(title);
    request.set_timeout_ms(timeout_ms);
    jab::Empty empty;
    return stub_->WaitForWindowGone(&context, request, &empty);
  }

  std::optional<jab::WindowInfo> main_;
};

// The table's cells (4 rows of 3, "r<row>c<column>") are in the snapshot, and
// the cell the bridge finds at a point, a new object each time, is told as the
// same cell by its place in the table: the suggestion is the cell's own, and
// its selector reads the same cell back.
TEST_F(SelectorToolsEndToEndTest, PickAtATableCellAnswersTheCellWithASelectorForIt) {
  for (const auto& [row, column] : std::vector<std::pair<int, int>>{{1, 2}, {0, 0}, {3, 1}}) {
    const std::string name = "r" + std::to_string(row) + "c" + std::to_string(column);
    SCOPED_TRACE(name);
    const jab::ElementInfo cell = info(std::string(kTable) + " > label[name='" + name + "']");
    ASSERT_GT(cell.width(), 2);
    ASSERT_GT(cell.height(), 2);
    grpc::ClientContext context;
    jab::SuggestRequest request;
    request.mutable_point()->set_x(cell.x() + cell.width() / 2);
    request.mutable_point()->set_y(cell.y() + cell.height() / 2);
    jab::SuggestResponse response;
    const grpc::Status status = stub_->SuggestSelectors(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.element().role(), "label");
    EXPECT_EQ(response.element().name(), name);
    EXPECT_EQ(response.element().index_in_parent(), row * 3 + column);
    EXPECT_FALSE(response.has_inner());
    ASSERT_FALSE(response.selectors().empty());
    const jab::ElementInfo picked = info(response.selectors(0));
    EXPECT_EQ(picked.name(), name);
    EXPECT_EQ(picked.index_in_parent(), row * 3 + column);
  }
}

TEST_F(SelectorToolsEndToEndTest, WaitForWindowGoneEndsWhenTheWindowClosesAndTimesOutWhileItStays) {
  ASSERT_TRUE(app_->command("open-frame Corvane Going")) << app_->error_output();
  auto going = wait_for_window("corvane GOING", jab::EXACT, true);
  ASSERT_TRUE(going.has_value());
  EXPECT_EQ(going->title(), "Corvane Going");
  jab::WindowInfo none;
  EXPECT_EQ(wait_for_window("corvane GOING", jab::EXACT, false, 0, &none).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);

  const grpc::Status stays = wait_for_window_gone("Corvane Going", 0);
  EXPECT_EQ(stays.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(stays.error_message(),
            "A Java window with a title equal to \"Corvane Going\" was still open after timeout of 0ms: \"Corvane "
            "Going\" (hwnd " +
                std::to_string(going->hwnd()) + ")");

  auto waiting = std::async(std::launch::async, [&] { return wait_for_window_gone("Corvane Going", 120000); });
  ASSERT_TRUE(app_->command("close Corvane Going")) << app_->error_output();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const grpc::Status gone = waiting.get();
  EXPECT_TRUE(gone.ok()) << gone.error_message();
  // The main window stays, and nothing that matched is left.
  EXPECT_EQ(wait_for_window_gone(kMainTitle, 0).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(wait_for_window_gone("Corvane Going", 0).ok());
}

}  // namespace
}  // namespace corvane
