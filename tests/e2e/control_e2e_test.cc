// End to end: the methods that fill, select, read values and tables, handle
// windows and press keys, from a real gRPC client through the real
// corvane-server and the Linux access bridge to the Swing test application's
// "Order Form" (and SwingSet2's table demo), under the X server named by
// DISPLAY. Skipped when DISPLAY is unset.
//
// Every test gets a private XDG_RUNTIME_DIR, so the server sees only the Java
// applications the test starts.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "tests/support/swing_server_fixture.h"

namespace corvane {
namespace {

using test_support::kLongWait;
using testing::SwingApp;

constexpr const char* kFormTitle = "Order Form";
constexpr const char* kSwingSet2Jar = "/usr/share/doc/openjdk-17-jre-headless/demo/jfc/SwingSet2/SwingSet2.jar";

class ControlEndToEndTest : public test_support::SwingServerTest {
 protected:
  // Starts the test application and opens its form; selects the form.
  void open_form() { open_window("open-form", kFormTitle); }

  // Starts the test application and opens "Twin Pages" (two tab pages with
  // controls of the same names, the first page showing); selects it.
  void open_twins() { open_window("open-twins", "Twin Pages"); }

  grpc::Status focus(const jab::Locator& where) {
    grpc::ClientContext context;
    jab::Empty empty;
    return stub_->Focus(&context, where, &empty);
  }

  grpc::Status info(const jab::Locator& where, jab::ElementInfo* response) {
    grpc::ClientContext context;
    return stub_->GetInfo(&context, where, response);
  }

  // Hands back the status unchecked, so a test can also examine a refusal.
  grpc::Status set_text(const std::string& selector, const std::string& text) {
    grpc::ClientContext context;
    jab::SetTextRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_text(text);
    jab::Empty empty;
    return stub_->SetText(&context, request, &empty);
  }

  // A failed call returns an empty string, which would satisfy a comparison with "". The EXPECT is
  // what exposes the failure in that case.
  std::string text_of(const std::string& selector) {
    grpc::ClientContext context;
    jab::GetTextResponse response;
    grpc::Status status = stub_->GetText(&context, locator(selector), &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.text();
  }

  // The selector names the item to choose, not its container; selected() takes the container
  // instead.
  grpc::Status choose(const std::string& selector, jab::SelectMode mode = jab::REPLACE) {
    grpc::ClientContext context;
    jab::SelectRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_mode(mode);
    jab::Empty empty;
    return stub_->Select(&context, request, &empty);
  }

  std::vector<std::string> selected(const std::string& selector) {
    grpc::ClientContext context;
    jab::GetInfoFromAllResponse response;
    grpc::Status status = stub_->GetSelection(&context, locator(selector), &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<std::string> names;
    for (const auto& element : response.elements()) names.push_back(element.name());
    return names;
  }

  grpc::Status press(std::vector<std::string> keys, std::optional<std::string> selector = std::nullopt,
                     std::uint64_t timeout_ms = kLongWait) {
    grpc::ClientContext context;
    jab::KeysRequest request;
    if (selector) *request.mutable_locator() = locator(*selector, timeout_ms);
    for (const std::string& key : keys) request.add_keys(key);
    jab::Empty empty;
    return stub_->PressKeys(&context, request, &empty);
  }

  grpc::Status click(const std::string& selector) { return click(locator(selector)); }
  grpc::Status click(const jab::Locator& where) {
    grpc::ClientContext context;
    jab::DoActionRequest request;
    *request.mutable_locator() = where;
    request.mutable_action()->set_name("click");
    jab::Empty empty;
    return stub_->DoAction(&context, request, &empty);
  }
};

jab::Locator strict(const std::string& selector, std::uint64_t timeout_ms = kLongWait) {
  return test_support::strict(test_support::locator(selector, timeout_ms));
}

// A control's hidden twin on the other tab page comes first in document order;
// acts go to the one that shows, whichever page that is.
TEST_F(ControlEndToEndTest, ActsGoToTheTwinThatShows) {
  ASSERT_NO_FATAL_FAILURE(open_twins());
  ASSERT_TRUE(click("push_button[name='Apply']").ok());
  EXPECT_TRUE(app_->wait_for_line("apply first"));
  ASSERT_TRUE(app_->command("select-item twins-tabs 1"));
  ASSERT_TRUE(click("push_button[name='Apply']").ok());
  EXPECT_TRUE(app_->wait_for_line("apply second"));

  // SetText and Focus find the showing field too; the hidden one keeps its text.
  ASSERT_TRUE(set_text("text[name='Amount']", "42").ok());
  EXPECT_EQ(text_of("page_tab[name='Second'] text[name='Amount']"), "42");
  EXPECT_EQ(text_of("page_tab[name='First'] text[name='Amount']"), "1");
  EXPECT_TRUE(focus(locator("text[name='Amount']")).ok());

  // A strict read names the one showing; GetInfo without strict keeps the first match.
  jab::ElementInfo shown;
  ASSERT_TRUE(info(strict("push_button[name='Apply']"), &shown).ok());
  EXPECT_TRUE(std::find(shown.states().begin(), shown.states().end(), "showing") != shown.states().end());
  jab::ElementInfo first;
  ASSERT_TRUE(info(locator("push_button[name='Apply']"), &first).ok());
  EXPECT_TRUE(std::find(first.states().begin(), first.states().end(), "showing") == first.states().end());
}

TEST_F(ControlEndToEndTest, ActsOnlyOnAHiddenOrDisabledElementSayWhy) {
  ASSERT_NO_FATAL_FAILURE(open_twins());
  const std::string hidden = "page_tab[name='Second'] text[name='Amount']";
  grpc::Status refused = focus(locator(hidden, 300));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(refused.error_message(), "element is not showing (1 element matched selector " + hidden +
                                         "; none of them is showing on the screen)");
  // No key reaches anything: the showing field keeps its text.
  refused = press({"9"}, hidden, 300);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << refused.error_message();
  ASSERT_TRUE(app_->command("sync"));
  EXPECT_EQ(text_of("page_tab[name='First'] text[name='Amount']"), "1");
  EXPECT_EQ(text_of(hidden), "2");

  refused = focus(locator("push_button[name='Locked']", 300));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(refused.error_message(),
            "element is disabled (2 elements matched selector push_button[name='Locked']; the ones showing are "
            "disabled)");

  // WaitFor for an actionable match runs out as a wait does, with why.
  grpc::ClientContext context;
  jab::Locator waiting = locator(hidden, 300);
  waiting.set_actionable(true);
  jab::Empty empty;
  refused = stub_->WaitFor(&context, waiting, &empty);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(refused.error_message(), "No actionable element matched selector " + hidden +
                                         " within timeout of 300ms: element is not showing (1 element matched "
                                         "selector " +
                                         hidden + "; none of them is showing on the screen)");
}

TEST_F(ControlEndToEndTest, AnActWaitsUntilItsElementBecomesActionable) {
  ASSERT_NO_FATAL_FAILURE(open_twins());
  // The showing "Locked" is disabled: the click waits, and is done once the application enables it.
  std::future<grpc::Status> clicked =
      std::async(std::launch::async, [&] { return click("push_button[name='Locked']"); });
  EXPECT_EQ(clicked.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  ASSERT_TRUE(app_->command("enable twin-locked-first"));
  const grpc::Status status = clicked.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(app_->wait_for_line("locked first"));
}

TEST_F(ControlEndToEndTest, AStrictLocatorNamesEveryActionableMatchWithASelectorForIt) {
  ASSERT_NO_FATAL_FAILURE(open_twins());
  const std::string both = "text[name='Amount'], push_button[name='Apply']";
  const grpc::Status refused = click(strict(both));
  ASSERT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  const std::string& text = refused.error_message();
  EXPECT_EQ(text.rfind("strict locator matches more than one element: selector ", 0), 0u) << text;
  EXPECT_NE(text.find("matches 2 actionable elements"), std::string::npos) << text;
  // Each named selector picks exactly its element.
  std::size_t named = 0;
  for (std::size_t at = text.find("): "); at != std::string::npos; at = text.find("): ", at + 1)) {
    const std::size_t end = text.find("; ", at);
    const std::string pick = text.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    grpc::ClientContext context;
    jab::GetInfoFromAllResponse all;
    ASSERT_TRUE(stub_->GetInfoFromAll(&context, locator(pick), &all).ok()) << pick;
    EXPECT_EQ(all.elements_size(), 1) << pick;
    ++named;
  }
  EXPECT_EQ(named, 2u) << text;
  // One actionable match is what strict asks for.
  ASSERT_TRUE(click(strict("push_button[name='Apply']")).ok());
  EXPECT_TRUE(app_->wait_for_line("apply first"));
}

TEST_F(ControlEndToEndTest, WaitForGoneEndsWhenTheElementLeavesOrStopsShowing) {
  ASSERT_NO_FATAL_FAILURE(open_twins());
  auto gone = [&](const std::string& selector, bool actionable, std::uint64_t timeout_ms) {
    grpc::ClientContext context;
    jab::Locator request = locator(selector, timeout_ms);
    request.set_actionable(actionable);
    jab::Empty empty;
    return stub_->WaitForGone(&context, request, &empty);
  };
  const std::string first_apply = "page_tab[name='First'] push_button[name='Apply']";
  grpc::Status status = gone(first_apply, true, 300);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(status.error_message(), "An element still matched selector " + first_apply + " after timeout of 300ms");
  // Showing the other page hides the first page's button: it stays in the tree, but a user can no longer act on it.
  std::future<grpc::Status> hidden = std::async(std::launch::async, [&] { return gone(first_apply, true, kLongWait); });
  ASSERT_TRUE(app_->command("select-item twins-tabs 1"));
  status = hidden.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  status = gone(first_apply, false, 300);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << status.error_message();
  // Closing the window takes every element with it.
  std::future<grpc::Status> closed =
      std::async(std::launch::async, [&] { return gone(first_apply, false, kLongWait); });
  ASSERT_TRUE(app_->command("close Twin Pages"));
  status = closed.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
}

TEST_F(ControlEndToEndTest, FillsAFieldAndReadsItBack) {
  // A failed ASSERT inside open_form() returns only from open_form(). This wrapper stops the test
  // as well, instead of letting it go on without a selected window.
  ASSERT_NO_FATAL_FAILURE(open_form());
  ASSERT_TRUE(set_text("text[name='Customer']", "Ada Lovelace").ok());
  EXPECT_EQ(text_of("text[name='Customer']"), "Ada Lovelace");
  // Besides testing empty text, this clears the field, so that the letters typed later make
  // exactly "Lyon".
  ASSERT_TRUE(set_text("text[name='City']", "").ok());
  EXPECT_EQ(text_of("text[name='City']"), "");
  // A label can be found but not edited, so the call must fail on the element's abilities and not
  // as a missing element.
  grpc::Status refused = set_text("label", "x");
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(refused.error_message(), "element has no editable text");

  // Keys go to the focused field: typed characters land at the caret.
  grpc::ClientContext context;
  jab::Empty empty;
  ASSERT_TRUE(stub_->Focus(&context, locator("text[name='City']"), &empty).ok());
  ASSERT_TRUE(press({"L", "y", "o", "n"}, "text[name='City']").ok());
  ASSERT_TRUE(app_->command("sync"));
  // Typed keys reach the snapshot through the field's text events, which come
  // on their own time: wait for them.
  grpc::ClientContext waiting;
  // The attribute compares the entire text, so a field that has received only "Ly" does not end
  // the wait.
  const grpc::Status typed = stub_->WaitFor(&waiting, locator("text[name='City'][text='Lyon']"), &empty);
  ASSERT_TRUE(typed.ok()) << typed.error_message();
  EXPECT_EQ(text_of("text[name='City']"), "Lyon");
}

TEST_F(ControlEndToEndTest, SelectsListItemsAndComboEntries) {
  ASSERT_NO_FATAL_FAILURE(open_form());
  grpc::Status banana = choose("list[name='Fruits'] > label[name='Banana']");
  ASSERT_TRUE(banana.ok()) << banana.error_message();
  EXPECT_TRUE(app_->wait_for_line("list Banana"));
  EXPECT_EQ(selected("list[name='Fruits']"), std::vector<std::string>{"Banana"});
  {
    // The snapshot sees the selection at once, without a refresh.
    grpc::ClientContext context;
    jab::GetInfoFromAllResponse now;
    ASSERT_TRUE(
        stub_->GetInfoFromAll(&context, locator("list[name='Fruits'] > label:require-state(selected)"), &now).ok());
    ASSERT_EQ(now.elements_size(), 1);
    EXPECT_EQ(now.elements(0).name(), "Banana");
  }
  ASSERT_TRUE(choose("list[name='Fruits'] > label[name='Damson']", jab::ADD).ok());
  EXPECT_TRUE(app_->wait_for_line("list Banana,Damson"));
  EXPECT_EQ(selected("list[name='Fruits']"), (std::vector<std::string>{"Banana", "Damson"}));
  ASSERT_TRUE(choose("list[name='Fruits'] > label[name='Banana']", jab::REMOVE).ok());
  EXPECT_EQ(selected("list[name='Fruits']"), std::vector<std::string>{"Damson"});
  {
    grpc::ClientContext context;
    jab::Empty empty;
    ASSERT_TRUE(stub_->ClearSelection(&context, locator("list[name='Fruits']"), &empty).ok());
  }
  EXPECT_TRUE(selected("list[name='Fruits']").empty());

  // A list's items take their role from the renderer (a label here). A combo
  // box's entries sit in its drop-down list; choosing one sets the value.
  grpc::Status combo = choose("combo_box[name='Size'] label[name='Large']");
  ASSERT_TRUE(combo.ok()) << combo.error_message();
  EXPECT_TRUE(app_->wait_for_line("combo Large"));
}

TEST_F(ControlEndToEndTest, ReadsTheSliderValueAndATablePage) {
  ASSERT_NO_FATAL_FAILURE(open_form());
  {
    grpc::ClientContext context;
    jab::ValueResponse value;
    grpc::Status status = stub_->GetValue(&context, locator("slider[name='Volume']"), &value);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(value.current(), "40");
    EXPECT_EQ(value.minimum(), "0");
    EXPECT_EQ(value.maximum(), "100");
  }
  grpc::ClientContext context;
  jab::TableRequest request;
  *request.mutable_locator() = locator("table[name='People']");
  // Rows count from zero, so this asks for rows 10 to 14 of the 25.
  request.set_first_row(10);
  request.set_row_count(5);
  jab::TableResponse table;
  grpc::Status status = stub_->GetTable(&context, request, &table);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(table.row_count(), 25);
  EXPECT_EQ(table.column_count(), 3);
  EXPECT_EQ(std::vector<std::string>(table.column_headers().begin(), table.column_headers().end()),
            (std::vector<std::string>{"Name", "Age", "City"}));
  ASSERT_EQ(table.rows_size(), 5);
  for (int i = 0; i < 5; ++i) {
    // The cells are derived from the row's place in the whole table: for i = 2 the row is 12, with
    // name12, age 32 and city12. A page starting at the wrong row would therefore fail on content
    // as well as on the index.
    const int row = 10 + i;
    EXPECT_EQ(table.rows(i).index(), row);
    ASSERT_EQ(table.rows(i).cells_size(), 3);
    EXPECT_EQ(table.rows(i).cells(0).text(), "name" + std::to_string(row));
    EXPECT_EQ(table.rows(i).cells(1).text(), std::to_string(20 + row));
    EXPECT_EQ(table.rows(i).cells(2).text(), "city" + std::to_string(row));
  }
  // A table has no value.
  grpc::ClientContext value_context;
  jab::ValueResponse none;
  EXPECT_EQ(stub_->GetValue(&value_context, locator("table[name='People']"), &none).error_code(),
            grpc::StatusCode::FAILED_PRECONDITION);
}

TEST_F(ControlEndToEndTest, ClosesADialogWithoutButtons) {
  ASSERT_NO_FATAL_FAILURE(open_form());
  ASSERT_TRUE(click("push_button[name='About']").ok());
  // Matching by CONTAINS finds the dialog from part of its title. The form itself cannot match,
  // since "Order Form" does not contain "About".
  auto about = wait_for_window("About", jab::CONTAINS);
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->title(), "About Order Form");
  grpc::ClientContext context;
  jab::Empty empty;
  grpc::Status status = stub_->CloseWindow(&context, *about, &empty);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(app_->wait_for_line("closed About Order Form"));
  grpc::ClientContext again;
  // The handle is the same as before, but its window is gone, so a second close is refused as a
  // bad argument.
  EXPECT_EQ(stub_->CloseWindow(&again, *about, &empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(ControlEndToEndTest, EscapeClosesAnOpenMenu) {
  ASSERT_NO_FATAL_FAILURE(open_form());
  ASSERT_TRUE(click("menu[name='Options']").ok());
  // Escape must not be sent before the menu is really open, or it would have nothing to close. The
  // key is then pressed without a locator.
  ASSERT_TRUE(app_->wait_for_line("menu open Options"));
  ASSERT_TRUE(press({"Escape"}).ok());
  EXPECT_TRUE(app_->wait_for_line("menu closed Options"));
}

TEST_F(ControlEndToEndTest, ReadsSwingSet2sTableDemo) {
  // The demo is an optional system package, so its absence skips the test; TearDown still stops
  // the server that is already running.
  if (!std::filesystem::exists(kSwingSet2Jar)) GTEST_SKIP() << "SwingSet2 is not installed";
  std::string error;
  // Passes its own arguments to Java instead of starting the test application, so open_form() and
  // the commands it relies on do not apply here.
  app_ = SwingApp::start({"-jar", kSwingSet2Jar}, &error);
  ASSERT_NE(app_, nullptr) << error;
  auto window = wait_for_window("SwingSet", jab::CONTAINS);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(select(*window).ok());
  // The table demo is one of the toolbar's toggle buttons.
  grpc::Status opened = click("toggle_button[description*='JTable']");
  ASSERT_TRUE(opened.ok()) << opened.error_message();
  grpc::ClientContext context;
  jab::TableRequest request;
  *request.mutable_locator() = locator("table", 90000);
  // first_row keeps its default of 0. The locator's longer timeout covers the time the demo needs
  // to build its table after the click.
  request.set_row_count(3);
  jab::TableResponse table;
  grpc::Status status = stub_->GetTable(&context, request, &table);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The demo's data does not belong to these tests, so sizes are checked as lower bounds and cells
  // only for being filled. More than 3 rows in total shows that the page of 3 was really cut from
  // a larger table.
  EXPECT_GT(table.row_count(), 3);
  ASSERT_GE(table.column_count(), 4);
  EXPECT_EQ(table.column_headers(0), "First Name");
  EXPECT_EQ(table.column_headers(1), "Last Name");
  ASSERT_EQ(table.rows_size(), 3);
  for (const auto& row : table.rows()) {
    ASSERT_EQ(row.cells_size(), table.column_count());
    EXPECT_FALSE(row.cells(0).text().empty());
  }
}

}  // namespace
}  // namespace corvane
