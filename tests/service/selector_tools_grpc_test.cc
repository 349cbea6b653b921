// Explain and SuggestSelectors behind the real gRPC server with the fake
// bridge, called by a real client over loopback: the reports and
// suggestions, their refusals, and the bridge references they take (each
// released once).
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "server/call_cancellation.h"
#include "server/grpc_server.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "server/status_texts.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"
#include "tests/support/service_fixture.h"
#include "wrapper/selector/explain.h"
#include "wrapper/selector/parser.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

Element element(std::u16string role, std::u16string name, int x, int y, int width, int height) {
  return test_support::placed(test_support::element(std::move(role), std::move(name), u""), x, y, width, height);
}

//   frame "Main"             0,0 400x300
//   +- panel "form"          0,0 400x100
//   |    push button "OK"    10,10 80x30
//   |    push button "OK"    100,10 80x30
//   +- panel ""              0,100 400x200
//        text ""             10,110 200x30
class SelectorToolsOverGrpc : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    root_ = fake_bridge::add_element(element(u"frame", u"Main", 0, 0, 400, 300));
    form_ = add(root_, element(u"panel", u"form", 0, 0, 400, 100));
    first_ok_ = add(form_, element(u"push button", u"OK", 10, 10, 80, 30));
    second_ok_ = add(form_, element(u"push button", u"OK", 100, 10, 80, 30));
    lower_ = add(root_, element(u"panel", u"", 0, 100, 400, 200));
    field_ = add(lower_, element(u"text", u"", 10, 110, 200, 30));
    fake_bridge::add_window({.hwnd = 0x100, .title = u"Main", .root = root_});
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_NO_FATAL_FAILURE(start_grpc_server());
    jab::WindowInfo window;
    window.set_hwnd(0x100);
    jab::Empty empty;
    grpc::ClientContext context;
    const grpc::Status selected = stub_->SelectWindow(&context, window, &empty);
    ASSERT_TRUE(selected.ok()) << selected.error_message();
    snapshot_references_ = fake_bridge::live_references();
  }
  void TearDown() override {
    // Every reference a call took was released.
    expect_references_released();
    FakeServiceTest::TearDown();
  }

  // A ClientContext serves a single call, so each request makes its own.
  grpc::Status explain(const std::string& selector, jab::ExplainResponse* response) {
    grpc::ClientContext context;
    jab::Locator locator;
    locator.set_selector(selector);
    return stub_->Explain(&context, locator, response);
  }

  grpc::Status suggest(const jab::SuggestRequest& request, jab::SuggestResponse* response) {
    grpc::ClientContext context;
    return stub_->SuggestSelectors(&context, request, response);
  }

  // Asking for the mutable point already makes it the target, even where a coordinate is 0.
  jab::SuggestRequest at(int x, int y) {
    jab::SuggestRequest request;
    request.mutable_point()->set_x(x);
    request.mutable_point()->set_y(y);
    return request;
  }

  // Every selector finds, through GetInfoFromAll, exactly one element: the one answered.
  void expect_each_designates(const jab::SuggestResponse& response) {
    // Without this check an empty answer would pass, as the loop below would test nothing.
    ASSERT_FALSE(response.selectors().empty());
    for (const std::string& selector : response.selectors()) {
      grpc::ClientContext context;
      jab::Locator locator;
      locator.set_selector(selector);
      jab::GetInfoFromAllResponse all;
      ASSERT_TRUE(stub_->GetInfoFromAll(&context, locator, &all).ok()) << selector;
      ASSERT_EQ(all.elements_size(), 1) << selector;
      // The serialized forms cover all the reported fields. The two OK buttons differ in x, 10
      // against 100, so a selector that finds the wrong one is caught.
      EXPECT_EQ(all.elements(0).SerializeAsString(), response.element().SerializeAsString()) << selector;
    }
  }

  ElementId root_ = 0, form_ = 0, first_ok_ = 0, second_ok_ = 0, lower_ = 0, field_ = 0;
};

// The name 'Ok!' fits no button, so the chain fails at its right end. Compounds are reported from
// right to left: number 0 is the push button with no combinator, number 1 the panel joined to it
// by ">".
TEST_F(SelectorToolsOverGrpc, ExplainReportsTheBreakAndTheNearMisses) {
  jab::ExplainResponse response;
  ASSERT_TRUE(explain("panel[name='form'] > push_button[name='Ok!']", &response).ok());
  EXPECT_EQ(response.matches(), 0u);
  // The frame, two panels, two buttons and the text.
  EXPECT_EQ(response.nodes_in_snapshot(), 6u);
  EXPECT_EQ(response.nodes_visited(), 2u);  // the push buttons, from the role index
  ASSERT_EQ(response.alternatives_size(), 1);
  const jab::ExplainAlternative& alternative = response.alternatives(0);
  EXPECT_EQ(alternative.breaks_at(), 0);
  ASSERT_EQ(alternative.compounds_size(), 2);
  EXPECT_EQ(alternative.compounds(0).compound(), "push_button[name='Ok!']");
  EXPECT_EQ(alternative.compounds(0).combinator(), "");
  // "alone" counts the nodes that fit a compound without regard to the rest of the chain: no
  // button is named 'Ok!', while one panel is named form.
  EXPECT_EQ(alternative.compounds(0).alone(), 0u);
  EXPECT_EQ(alternative.compounds(1).combinator(), ">");
  EXPECT_EQ(alternative.compounds(1).alone(), 1u);
  // Both buttons have the right role and the wrong name, which makes them the near misses.
  ASSERT_EQ(alternative.compounds(0).candidates_size(), 2);
  EXPECT_EQ(alternative.compounds(0).candidates(0).name(), "OK");
  EXPECT_EQ(alternative.compounds(0).candidates(0).differs(), "name differs");
  EXPECT_NE(response.summary().find("nothing is push_button[name='Ok!']"), std::string::npos) << response.summary();
  EXPECT_NE(response.text().find("the chain breaks here"), std::string::npos) << response.text();

  // Both buttons lie under the form panel, so the descendant chain holds for each; -1 says that
  // nothing breaks.
  ASSERT_TRUE(explain("panel push_button", &response).ok());
  EXPECT_EQ(response.matches(), 2u);
  EXPECT_EQ(response.alternatives(0).breaks_at(), -1);
}

TEST_F(SelectorToolsOverGrpc, AnExplainWhoseCallEndedStopsWithItsStatus) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool cancelled;
    std::optional<Clock::duration> deadline_from_now;
    grpc::StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"running", false, std::chrono::hours(1), grpc::StatusCode::OK, ""},
      {"client gone", true, std::nullopt, grpc::StatusCode::CANCELLED, kCallCancelled},
      {"client gone before its deadline", true, std::chrono::hours(1), grpc::StatusCode::CANCELLED, kCallCancelled},
      {"deadline passed", true, -std::chrono::milliseconds(1), grpc::StatusCode::DEADLINE_EXCEEDED,
       kCallDeadlinePassed},
  };
  jab::Locator locator;
  locator.set_selector("dialog push_button, panel > text[name='Zip']");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallCancellation call;
    if (c.deadline_from_now) call.set_deadline(Clock::now() + *c.deadline_from_now);
    if (c.cancelled) call.cancel();
    const CallCancellation::CurrentScope current(call);
    jab::ExplainResponse response;
    const grpc::Status status = service_->Explain(locator, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_EQ(response.alternatives_size(), c.code == grpc::StatusCode::OK ? 2 : 0);
  }
}

TEST_F(SelectorToolsOverGrpc, ExplainOfTwentyThousandAlternativesAnswersWithinTheMessageLimits) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += (i == 0 ? "" : ", ") + std::string("push_button[name='missing ") + std::to_string(i) + "']";
  jab::ExplainResponse response;
  const grpc::Status status = explain(text, &response);
  ASSERT_TRUE(status.ok()) << status.error_message().substr(0, 200);
  EXPECT_EQ(response.alternatives_size(), static_cast<int>(selector::kMaxExplainedAlternatives));
  EXPECT_NE(response.summary().find("19900 more alternatives are counted"), std::string::npos) << response.summary();
}

// The expected text comes from calling the parser directly, so a change in its wording does not
// upset the test.
TEST_F(SelectorToolsOverGrpc, ExplainRefusesASelectorThatDoesNotParseWithTheParsersText) {
  jab::ExplainResponse response;
  const grpc::Status status = explain("push_button[name=", &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), selector::parse_selector("push_button[name=").error().message);
}

// The point (120, 20) lies in the frame, the form and the second OK, which spans x 100 to 179 and
// y 10 to 39. The first OK ends at x 89, so the deepest element there is the one at x 100.
TEST_F(SelectorToolsOverGrpc, PickAtAPointSuggestsSelectorsForTheDeepestElementThere) {
  jab::SuggestResponse response;
  ASSERT_TRUE(suggest(at(120, 20), &response).ok());
  EXPECT_EQ(response.element().role(), "push_button");
  EXPECT_EQ(response.element().x(), 100);
  expect_each_designates(response);
  // Two buttons are named OK: the name alone does not do.
  for (const std::string& selector : response.selectors()) EXPECT_NE(selector, "push_button[name='OK']");

  // The point (20, 120) falls in the lower panel and its text. That text is the only one in the
  // window, so the bare role is enough and comes first among the suggestions.
  ASSERT_TRUE(suggest(at(20, 120), &response).ok());
  EXPECT_EQ(response.element().role(), "text");
  expect_each_designates(response);
  EXPECT_EQ(response.selectors(0), "text");

  // Beyond the frame's 400x300, so the refusal speaks of the point and not of the snapshot.
  const grpc::Status outside = suggest(at(1000, 1000), &response);
  EXPECT_EQ(outside.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(outside.error_message(), "No element of the selected window at (1000, 1000)");
}

// A point or the focus on an element the snapshot does not hold (the cells
// of a table, a panel added without an event) answers its nearest ancestor
// in the snapshot, and where the target lies in it.
TEST_F(SelectorToolsOverGrpc, PickBeyondTheSnapshotAnswersTheNearestAncestorAndThePlaceInIt) {
  // A table of 3 rows and 2 columns, 80x20 cells from 220,110; the snapshot
  // holds the table but none of its cells.
  Element table = element(u"table", u"people", 220, 110, 160, 60);
  table.accessible_interfaces = jabapi::cAccessibleTableInterface;
  table.table = fake_bridge::TableModel{.rows = 3, .columns = 2, .cells = {u"a", u"1", u"b", u"2", u"c", u"3"}};
  const ElementId table_id = add(lower_, table);
  {
    grpc::ClientContext context;
    jab::Empty empty;
    ASSERT_TRUE(stub_->RefreshTree(&context, jab::Empty(), &empty).ok());
  }
  snapshot_references_ = fake_bridge::live_references();
  std::vector<ElementId> cells;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 2; ++column) {
      Element cell = element(u"label",
                             std::u16string(1, static_cast<char16_t>(u'a' + row)) +
                                 std::u16string(1, static_cast<char16_t>(u'0' + column)),
                             220 + 80 * column, 110 + 20 * row, 80, 20);
      cell.index_in_parent = row * 2 + column;
      cells.push_back(add(table_id, cell));
    }
  }
  // Added without an event, two levels below the panel the snapshot holds.
  const ElementId late_panel = add(lower_, element(u"panel", u"late", 10, 200, 100, 50));
  const ElementId late_box = add(late_panel, element(u"check box", u"late", 20, 210, 50, 20));

  struct Case {
    const char* what;
    std::optional<std::pair<int, int>> point;  // else the focus, on `focused`
    ElementId focused;
    std::string ancestor_role, inner_role, inner_name;
    std::vector<std::int32_t> index_path;
    bool table_cell;
    std::int32_t row, column;
  };
  const Case cases[] = {
      {"cell at a point", std::pair{310, 155}, 0, "table", "label", "c1", {5}, true, 2, 1},
      {"first cell", std::pair{221, 111}, 0, "table", "label", "a0", {0}, true, 0, 0},
      {"focused cell", std::nullopt, cells[2], "table", "label", "b0", {2}, true, 1, 0},
      {"nested at a point", std::pair{25, 215}, 0, "panel", "check_box", "late", {2, 0}, false, 0, 0},
      {"nested focused", std::nullopt, late_box, "panel", "check_box", "late", {2, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jab::SuggestRequest request;
    if (c.point) {
      request = at(c.point->first, c.point->second);
    } else {
      fake_bridge::set_focused(c.focused);
      request.set_focused(true);
    }
    jab::SuggestResponse response;
    const grpc::Status status = suggest(request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.element().role(), c.ancestor_role);
    expect_each_designates(response);
    ASSERT_TRUE(response.has_inner());
    EXPECT_EQ(response.inner().element().role(), c.inner_role);
    EXPECT_EQ(response.inner().element().name(), c.inner_name);
    EXPECT_EQ(response.inner().element().depth(), response.element().depth() + static_cast<int>(c.index_path.size()));
    EXPECT_EQ(std::vector<std::int32_t>(response.inner().index_path().begin(), response.inner().index_path().end()),
              c.index_path);
    EXPECT_EQ(response.inner().table_cell(), c.table_cell);
    EXPECT_EQ(response.inner().row(), c.row);
    EXPECT_EQ(response.inner().column(), c.column);
    EXPECT_EQ(fake_bridge::live_references(), snapshot_references_) << "every parent reference was released";
  }

  // An element the snapshot holds answers itself, without an inner target.
  jab::SuggestResponse held;
  ASSERT_TRUE(suggest(at(20, 120), &held).ok());
  EXPECT_EQ(held.element().role(), "text");
  EXPECT_FALSE(held.has_inner());

  // Without the parents, nothing places the target.
  fake_bridge::fail_always("getAccessibleParentFromContext");
  jab::SuggestResponse response;
  const grpc::Status status = suggest(at(310, 155), &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(status.error_message(), "The element at (310, 155) is not in the snapshot; RefreshTree takes a new one");
  jab::SuggestRequest focused;
  focused.set_focused(true);
  const grpc::Status focus_status = suggest(focused, &response);
  EXPECT_EQ(focus_status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(focus_status.error_message(),
            "The element with the keyboard focus is not in the snapshot; RefreshTree takes a new one");
  fake_bridge::clear_failures();
}

// Focus is asked of the live window: the first request finds none, and after set_focused the same
// request succeeds without a new snapshot.
TEST_F(SelectorToolsOverGrpc, PickTheFocusedElement) {
  jab::SuggestRequest request;
  request.set_focused(true);
  jab::SuggestResponse response;
  const grpc::Status none = suggest(request, &response);
  EXPECT_EQ(none.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(none.error_message(), "No element of the selected window has the keyboard focus");

  fake_bridge::set_focused(first_ok_);
  ASSERT_TRUE(suggest(request, &response).ok());
  EXPECT_EQ(response.element().x(), 10);
  expect_each_designates(response);
  // One call for each of the two suggest requests; checking the suggestions adds none.
  EXPECT_EQ(fake_bridge::call_count("getAccessibleContextWithFocus"), 2u);
}

// The selector fits both buttons and the first in document order, at x 10, is taken. What is
// suggested must still single it out, so the selector given cannot simply come back.
TEST_F(SelectorToolsOverGrpc, PickTheFirstMatchOfASelector) {
  jab::SuggestRequest request;
  request.set_selector("push_button[name='OK']");
  jab::SuggestResponse response;
  ASSERT_TRUE(suggest(request, &response).ok());
  EXPECT_EQ(response.element().x(), 10);
  expect_each_designates(response);
}

TEST_F(SelectorToolsOverGrpc, PickRefusesBadTargets) {
  struct Case {
    const char* what;
    jab::SuggestRequest request;
    grpc::StatusCode code;
    std::string message;
  };
  jab::SuggestRequest unfocused;
  // A target that is present but false is refused with another text than a target that was left
  // out.
  unfocused.set_focused(false);
  jab::SuggestRequest bad_selector;
  // A combinator with nothing after it does not parse, whereas "slider" below parses and merely
  // finds nothing: hence INVALID_ARGUMENT for one and NOT_FOUND for the other.
  bad_selector.set_selector("a >");
  jab::SuggestRequest nothing;
  nothing.set_selector("slider");
  const Case cases[] = {
      {"no target", jab::SuggestRequest(), grpc::StatusCode::INVALID_ARGUMENT, "target argument must be specified"},
      {"focused false", unfocused, grpc::StatusCode::INVALID_ARGUMENT, "focused must be true when it is the target"},
      {"bad selector", bad_selector, grpc::StatusCode::INVALID_ARGUMENT,
       selector::parse_selector("a >").error().message},
      {"no match", nothing, grpc::StatusCode::NOT_FOUND, "No element matches slider"},
  };
  for (const Case& c : cases) {
    jab::SuggestResponse response;
    const grpc::Status status = suggest(c.request, &response);
    EXPECT_EQ(status.error_code(), c.code) << c.what;
    EXPECT_EQ(status.error_message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace corvane
