// The methods that change and read elements beyond their text and actions
// (SetText, Focus, Select, ClearSelection, GetSelection, GetValue, GetTable),
// the window methods (WaitForWindow, CloseWindow) and PressKeys, in process
// on the fake bridge through the real loader.
//
// The fake desktop: a Java window 0x100 "Order form" whose frame holds an
// editable text field, a read-only label, a multi-selection list of three
// fruits, a single-selection list of two sizes, a slider, a table of three
// people with column headers and a caption, and a plain panel; a non-Java
// window 0x200; a Java dialog 0x300 "Other dialog".
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/call_cancellation.h"
#include "server/jab_service.h"
#include "server/service_assembly.h"
#include "server/status_texts.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/service_fixture.h"
#include "wrapper/access/key_chords.h"
#include "wrapper/selector/parser.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

// The handles are written in hex here, but the service's messages print them in decimal: 0x300
// shows up below as hwnd 768.
constexpr std::uint64_t kFormWindow = 0x100;
constexpr std::uint64_t kNotJavaWindow = 0x200;
constexpr std::uint64_t kDialogWindow = 0x300;

// Every element shows on the screen unless a test hides it.
using test_support::locator;
using test_support::showing;

// Fixture that builds the fake desktop and wraps the longer requests in helpers. The helpers hand
// back the grpc::Status untouched, so that one helper serves both the tests of success and those
// of an exact refusal. The ids of the elements that tests look at or change are kept, because the
// fake is addressed by id while the service is addressed by selector.
class ControlMethodsTest : public test_support::FakeServiceTest {
 protected:
  // The order matters: the base fixture is set up first, then the elements and windows are made,
  // and only then is the service started and the form window selected. The snapshot is taken from
  // what exists at that moment, so a test that adds elements later has to call RefreshTree before
  // a selector can find them.
  void SetUp() override {
    FakeServiceTest::SetUp();
    root_ = fake_bridge::add_element(showing(u"frame", u"Order form"));
    Element field = showing(u"text", u"customer", u"enabled,focusable,editable");
    field.accessible_text = true;
    field.text = u"old name";
    field_ = add(root_, field);
    // The label has accessible text but neither the editable nor the focusable state. That makes
    // it the element that can be read, yet refuses SetText, Focus and PressKeys.
    Element label = showing(u"label", u"caption");
    label.accessible_text = true;
    label.text = u"read only";
    label_ = add(root_, label);

    // Selection is kept as child indices, not ids: {0} means that apple, added first below, starts
    // out selected. Several tests count on this starting state.
    Element fruits = showing(u"list", u"fruits", u"enabled,focusable,multiselectable");
    fruits.accessible_selection = true;
    fruits.accessible_interfaces = jabapi::cAccessibleSelectionInterface;
    fruits.selected_children = {0};
    fruits_ = add(root_, fruits);
    // The order of the names fixes the child indices that the tests check: apple 0, banana 1,
    // cherry 2.
    for (const char16_t* name : {u"apple", u"banana", u"cherry"}) {
      add(fruits_, showing(u"list item", name, u"enabled,selectable"));
    }
    // Nothing is selected here at the start, and single_selection makes the fake hold one child at
    // most. This list is what shows how ADD behaves when the container itself cannot keep two.
    Element sizes = showing(u"list", u"sizes");
    sizes.accessible_selection = true;
    sizes.single_selection = true;
    sizes_ = add(root_, sizes);
    add(sizes_, showing(u"list item", u"small"));
    add(sizes_, showing(u"list item", u"large"));

    Element slider = showing(u"slider", u"volume");
    slider.accessible_interfaces = jabapi::cAccessibleValueInterface;
    slider.value = fake_bridge::ValueModel{u"50", u"0", u"100"};
    add(root_, slider);

    // The caption is given no parent, so it is not part of the frame's tree and the selector
    // "label" still has one match. It is reached through the table model alone.
    const ElementId caption = fake_bridge::add_element(showing(u"label", u"People"));
    Element table = showing(u"table", u"people");
    table.accessible_interfaces = jabapi::cAccessibleTableInterface | jabapi::cAccessibleSelectionInterface;
    // Cells are stored row by row, so a cell's index is row * columns + column. Grace is row 1,
    // column 0: 1 * 2 + 0 = 2, and selected[2] is true. The selected flags use the same numbering,
    // which makes row 1 the selected row.
    table.table = fake_bridge::TableModel{
        .rows = 3,
        .columns = 2,
        .cells = {u"Ada", u"36", u"Grace", u"85", u"Linus", u"54"},
        .selected = {false, false, true, true},
        .column_headers = {u"Name", u"Age"},
        .caption = caption,
    };
    table_ = add(root_, table);
    add(root_, showing(u"panel", u"plain"));

    fake_bridge::add_window({.hwnd = kFormWindow, .title = u"Order form", .root = root_});
    // The title can be matched but the window is not Java. The tests use it to show that waiting
    // for a window and closing one both pass over such windows.
    fake_bridge::add_window({.hwnd = kNotJavaWindow,
                             .title = u"Notepad",
                             .is_java = false,
                             .root = fake_bridge::add_element(showing(u"frame", u"np"))});
    fake_bridge::add_window(
        {.hwnd = kDialogWindow, .title = u"Other dialog", .root = fake_bridge::add_element(showing(u"dialog", u"d"))});

    // A fatal assertion inside a helper ends only that helper. The wrapper makes SetUp stop as
    // well, so that no window is selected on a service that did not start.
    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_TRUE(select_window(kFormWindow).ok());
  }

  grpc::Status select(const std::string& selector, jab::SelectMode mode) {
    jab::SelectRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_mode(mode);
    jab::Empty empty;
    return service_->Select(request, &empty);
  }

  // Reads the selection back through GetSelection, so a test sees what a client would see and not
  // the fake's own list. The status is checked with EXPECT because gtest's fatal ASSERT macros
  // cannot be used in a function that returns a value; after a failed call the test is marked
  // failed and the names mean nothing.
  std::vector<std::string> selected_names(const std::string& container) {
    jab::GetInfoFromAllResponse response;
    grpc::Status status = service_->GetSelection(locator(container), &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<std::string> names;
    for (const auto& info : response.elements()) names.push_back(info.name());
    return names;
  }

  grpc::Status set_text(const std::string& selector, const std::string& text) {
    jab::SetTextRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_text(text);
    jab::Empty empty;
    return service_->SetText(request, &empty);
  }

  // A row_count of 0 does not ask for zero rows but for every row from first_row on, up to the
  // service's limit per request. Negative values are passed through as they are, so that the
  // refusals can be tested.
  grpc::Status table(std::int32_t first_row, std::int32_t row_count, jab::TableResponse* response,
                     const std::string& selector = "table") {
    jab::TableRequest request;
    *request.mutable_locator() = locator(selector);
    request.set_first_row(first_row);
    request.set_row_count(row_count);
    return service_->GetTable(request, response);
  }

  ElementId root_ = 0, field_ = 0, label_ = 0, fruits_ = 0, sizes_ = 0, table_ = 0;
};

TEST_F(ControlMethodsTest, SetTextReplacesTheTextAndGetTextAnswersIt) {
  // The accented letter checks the conversion in both directions: it is two bytes in the UTF-8 of
  // the request and one UTF-16 unit in the bridge. The fake's text is compared first, so that two
  // conversion errors which cancel each other out cannot pass unseen.
  ASSERT_TRUE(set_text("text", "Grace Hopper \u00e9").ok());
  EXPECT_EQ(fake_bridge::element(field_).text, u"Grace Hopper \u00e9");
  jab::GetTextResponse text;
  ASSERT_TRUE(service_->GetText(locator("text"), &text).ok());
  EXPECT_EQ(text.text(), "Grace Hopper \u00e9");
  // The empty text is a text too.
  ASSERT_TRUE(set_text("text", "").ok());
  ASSERT_TRUE(service_->GetText(locator("text"), &text).ok());
  // The reply object still held the earlier text before this call, so an empty result also shows
  // that the second answer replaced the first.
  EXPECT_EQ(text.text(), "");
  expect_references_released();
}

TEST_F(ControlMethodsTest, SetTextRefusals) {
  jab::Empty empty;
  EXPECT_STATUS(service_->SetText(jab::SetTextRequest(), &empty), INVALID_ARGUMENT,
                "locator argument must be specified");
  // The expected message is taken from the parser itself. The test then demands that the service
  // passes the parser's message on unchanged, without fixing its wording here.
  auto parse_error = selector::parse_selector("text[");
  EXPECT_STATUS(set_text("text[", "x"), INVALID_ARGUMENT, parse_error.error().message);
  // The label has text that cannot be edited and the list has no text at all; both get the same
  // refusal. The label's text is read afterwards to show that the refusal came before any change.
  EXPECT_STATUS(set_text("label", "x"), FAILED_PRECONDITION, "element has no editable text");
  EXPECT_STATUS(set_text("list", "x"), FAILED_PRECONDITION, "element has no editable text");
  EXPECT_EQ(fake_bridge::element(label_).text, u"read only");
  fake_bridge::fail_always("setTextContents");
  EXPECT_STATUS(set_text("text", "x"), INTERNAL, "JAB call setTextContents failed");
  EXPECT_EQ(fake_bridge::element(field_).text, u"old name");
  // A dialog does exist on the desktop, but in window 0x300. Selectors search the selected window
  // only, so this ends as a timeout.
  EXPECT_STATUS(set_text("dialog", "x"), DEADLINE_EXCEEDED, "No element matched selector dialog within timeout of 0ms");
  expect_references_released();
}

TEST_F(ControlMethodsTest, FocusRequestsTheFocusOfFocusableElementsOnly) {
  jab::Empty empty;
  ASSERT_TRUE(service_->Focus(locator("text"), &empty).ok());
  EXPECT_EQ(fake_bridge::focused_element(), field_);
  EXPECT_STATUS(service_->Focus(locator("label"), &empty), FAILED_PRECONDITION,
                "element cannot take the keyboard focus");
  fake_bridge::fail_always("requestFocus");
  // The focus is still on the text field from the first call, so the check after this one shows
  // that a failed request moved nothing.
  EXPECT_STATUS(service_->Focus(locator("list[name='fruits']"), &empty), INTERNAL, "JAB call requestFocus failed");
  EXPECT_EQ(fake_bridge::focused_element(), field_);
  expect_references_released();
}

// Twins of one control, in document order: which one an act goes to, or why none.
TEST_F(ControlMethodsTest, ActsGoToTheFirstActionableMatchOrSayWhyThereIsNone) {
  // Each kind but kShown lacks exactly one thing an act needs: kHidden is not showing, kPlaceless
  // has no width, kDisabled is not enabled. With one obstacle per twin, the reason in a refusal
  // can be traced to a single cause.
  enum Twin { kHidden, kPlaceless, kDisabled, kShown };
  auto twin = [](Twin kind) {
    Element e = showing(u"text", u"twin", kind == kDisabled ? u"focusable" : u"enabled,focusable");
    // Visible without showing is how an element looks when it is not itself hidden but cannot be
    // seen on the screen. Both state strings are replaced together, so the element tells the same
    // story whichever one is read.
    if (kind == kHidden) e.states = e.states_en_US = u"enabled,focusable,visible";
    if (kind == kPlaceless) e.width = 0;
    return e;
  };
  const std::string none_showing =
      "element is not showing (2 elements matched selector text[name='twin']; none of them is showing on the screen)";
  // The index counts within the twins, in document order: for {kHidden, kDisabled, kShown} the
  // focus goes to 2, since the first two are passed over. When none will do, the refusal speaks of
  // the twins that are showing, if there are any: {kDisabled, kHidden} is refused as disabled and
  // not as hidden, wherever the hidden twin stands.
  const struct {
    std::vector<Twin> twins;
    std::optional<std::size_t> focused;  // which twin gets the focus
    std::string refusal;                 // otherwise
  } cases[] = {
      {{kHidden, kShown}, 1, ""},
      {{kShown, kHidden, kShown}, 0, ""},
      {{kHidden, kDisabled, kShown}, 2, ""},
      {{kHidden, kHidden}, std::nullopt, none_showing},
      {{kHidden, kPlaceless},
       std::nullopt,
       "element has no place on the screen (2 elements matched selector text[name='twin']; the ones showing have no "
       "bounds on the screen)"},
      {{kDisabled, kHidden},
       std::nullopt,
       "element is disabled (2 elements matched selector text[name='twin']; the ones showing are disabled)"},
  };
  jab::Empty empty;
  for (const auto& item : cases) {
    SCOPED_TRACE(testing::PrintToString(item.twins));
    // Each case gets its own panel, which is removed at the end of the loop body. Twins left from
    // an earlier case would match the same selector and change both the count in the message and
    // the first match.
    const ElementId panel = add(root_, showing(u"panel", u"twins"));
    std::vector<ElementId> ids;
    for (Twin kind : item.twins) ids.push_back(add(panel, twin(kind)));
    // The snapshot was taken before this panel existed, so without a refresh the selector would
    // find no twins, or those of the case before.
    ASSERT_TRUE(service_->RefreshTree(jab::Empty(), &empty).ok());
    // The focus left by the case before could otherwise make a call that did nothing look right,
    // and the refusals below check that there is no focus at all.
    fake_bridge::set_focused(std::nullopt);
    const grpc::Status status = service_->Focus(locator("text[name='twin']"), &empty);
    if (item.focused) {
      EXPECT_TRUE(status.ok()) << status.error_message();
      EXPECT_EQ(fake_bridge::focused_element(), ids[*item.focused]);
    } else {
      EXPECT_STATUS(status, FAILED_PRECONDITION, item.refusal);
      EXPECT_EQ(fake_bridge::focused_element(), std::nullopt);
    }
    fake_bridge::remove_child(root_, panel);
  }
  // The last panel is gone from the fake but still held by the snapshot. The refresh brings the
  // snapshot back to the desktop of SetUp before the references are counted.
  ASSERT_TRUE(service_->RefreshTree(jab::Empty(), &empty).ok());
  expect_references_released();
}

TEST_F(ControlMethodsTest, ActsOnWhatTheBridgeReportsNowAndReportsItsFailures) {
  jab::Empty empty;
  // Hidden after the snapshot was taken, without an event: the live answer counts.
  fake_bridge::update_element(field_, [](Element& e) { e.states_en_US = u"enabled,focusable,editable"; });
  // The snapshot still records the field as showing, and the field is still found through it. The
  // refusal therefore proves that the states are asked for again just before the act.
  EXPECT_STATUS(service_->Focus(locator("text"), &empty), FAILED_PRECONDITION,
                "element is not showing (1 element matched selector text; none of them is showing on the screen)");
  fake_bridge::fail_always("getAccessibleContextInfo");
  EXPECT_STATUS(service_->Focus(locator("text"), &empty), INTERNAL, "JAB call GetAccessibleContextInfo failed");
  fake_bridge::clear_failures();
  // An action is done on the first match when none shows: a menu item's, say, without its menu open.
  jab::DoActionRequest act;
  *act.mutable_locator() = locator("text");
  act.mutable_action()->set_name("click");
  // The field is still without the showing state, so Focus would refuse it here. DoAction is less
  // strict, because an action needs no place on the screen.
  fake_bridge::update_element(field_, [](Element& e) { e.actions = {u"click"}; });
  EXPECT_TRUE(service_->DoAction(act, &empty).ok());
  EXPECT_EQ(std::u16string(fake_bridge::last_action_request().c_str()), u"click");
  expect_references_released();
}

TEST_F(ControlMethodsTest, AStrictLocatorRefusesSeveralActionableMatches) {
  jab::Empty empty;
  // The selector is a list of two alternatives, and each matches one element that can be acted on.
  // Without strict the first in document order would be taken; with strict the message must name
  // both, each with a selector of its own that the caller can use instead.
  jab::Locator both = locator("text, list[name='fruits']");
  both.set_strict(true);
  const grpc::Status refused = service_->Focus(both, &empty);
  EXPECT_STATUS(refused, FAILED_PRECONDITION,
                "strict locator matches more than one element: selector text, list[name='fruits'] matches 2 "
                "actionable elements; text \"customer\" at (10, 10): text; list \"fruits\" at (10, 10): "
                "list[name='fruits']");
  EXPECT_EQ(fake_bridge::focused_element(), std::nullopt);
  jab::ElementInfo info;
  // Strictness is not limited to acts: a call that only reads refuses the ambiguous locator with
  // the same code.
  EXPECT_EQ(service_->GetInfo(both, &info).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  // One actionable match among hidden ones is what strict asks for.
  fake_bridge::update_element(fruits_, [](Element& e) { e.states_en_US = u"enabled,focusable"; });
  EXPECT_TRUE(service_->Focus(both, &empty).ok());
  ASSERT_TRUE(service_->GetInfo(both, &info).ok());
  EXPECT_EQ(info.name(), "customer");
  EXPECT_EQ(fake_bridge::focused_element(), field_);
  expect_references_released();
}

// The fake's selection goes through these steps, as child indices: {0} at the start, {1} after
// REPLACE, {1, 2} after ADD, {2} after REMOVE. The last REMOVE, of child 0, leaves {2} as it was.
// The item is what the locator names; the selection that changes belongs to its parent.
TEST_F(ControlMethodsTest, SelectReplacesAddsAndRemovesWithinTheParent) {
  EXPECT_EQ(selected_names("list[name='fruits']"), std::vector<std::string>{"apple"});
  // REPLACE is the default mode.
  ASSERT_TRUE(select("list_item[name='banana']", jab::REPLACE).ok());
  EXPECT_EQ(selected_names("list[name='fruits']"), std::vector<std::string>{"banana"});
  ASSERT_TRUE(select("list_item[name='cherry']", jab::ADD).ok());
  EXPECT_EQ(selected_names("list[name='fruits']"), (std::vector<std::string>{"banana", "cherry"}));
  ASSERT_TRUE(select("list_item[name='banana']", jab::REMOVE).ok());
  EXPECT_EQ(selected_names("list[name='fruits']"), std::vector<std::string>{"cherry"});
  // Removing what is not selected is no error: the child ends unselected.
  ASSERT_TRUE(select("list_item[name='apple']", jab::REMOVE).ok());
  EXPECT_EQ(fake_bridge::element(fruits_).selected_children, std::vector<std::int32_t>{2});

  jab::Empty empty;
  ASSERT_TRUE(service_->ClearSelection(locator("list[name='fruits']"), &empty).ok());
  EXPECT_TRUE(selected_names("list[name='fruits']").empty());
  // A single-selection container keeps only the newest.
  ASSERT_TRUE(select("list_item[name='small']", jab::ADD).ok());
  ASSERT_TRUE(select("list_item[name='large']", jab::ADD).ok());
  EXPECT_EQ(selected_names("list[name='sizes']"), std::vector<std::string>{"large"});
  expect_references_released();
}

TEST_F(ControlMethodsTest, TheSnapshotSeesTheNewSelectionWithoutRefresh) {
  // Asks for the selected items by their state in a selector, not through GetSelection. The answer
  // thus depends on the states held in the snapshot, and there is no RefreshTree anywhere in this
  // test to bring them up to date.
  auto selected_in_snapshot = [&] {
    jab::GetInfoFromAllResponse response;
    EXPECT_TRUE(service_->GetInfoFromAll(locator("list_item:require-state(selected)"), &response).ok());
    std::vector<std::string> names;
    for (const auto& info : response.elements()) names.push_back(info.name());
    return names;
  };
  EXPECT_EQ(selected_in_snapshot(), std::vector<std::string>{"apple"});
  ASSERT_TRUE(select("list_item[name='banana']", jab::REPLACE).ok());
  EXPECT_EQ(selected_in_snapshot(), std::vector<std::string>{"banana"});
  // Selecting in the sizes list must leave the states of the fruits alone, so banana stays. The
  // result is in document order, where fruits come before sizes, and not in the order of
  // selecting.
  ASSERT_TRUE(select("list_item[name='small']", jab::ADD).ok());
  EXPECT_EQ(selected_in_snapshot(), (std::vector<std::string>{"banana", "small"}));
  jab::Empty empty;
  ASSERT_TRUE(service_->ClearSelection(locator("list[name='fruits']"), &empty).ok());
  // Clearing one container touches only its own children: banana loses the state, while small in
  // the other list keeps it.
  EXPECT_EQ(selected_in_snapshot(), std::vector<std::string>{"small"});
  expect_references_released();
}

TEST_F(ControlMethodsTest, GetSelectionAnswersElementInfosOfTheSelectedChildren) {
  jab::GetInfoFromAllResponse response;
  ASSERT_TRUE(select("list_item[name='cherry']", jab::ADD).ok());
  ASSERT_TRUE(service_->GetSelection(locator("list[name='fruits']"), &response).ok());
  // Apple is selected from SetUp and ADD keeps it, so there are two infos and cherry is the
  // second, at index 1 of the answer but index 2 in its parent.
  ASSERT_EQ(response.elements_size(), 2);
  EXPECT_EQ(response.elements(1).name(), "cherry");
  // The bridge's role is "list item"; the service answers it with an underscore, in the form that
  // selectors use.
  EXPECT_EQ(response.elements(1).role(), "list_item");
  EXPECT_EQ(response.elements(1).index_in_parent(), 2);
  // Depth counts from the window's root: the frame is 0, the list 1 and its item 2. The infos of
  // selected children carry their place in the window's tree, not one relative to the list.
  EXPECT_EQ(response.elements(1).depth(), 2);
  EXPECT_EQ(response.elements(1).states(1), "selectable");
  expect_references_released();
}

TEST_F(ControlMethodsTest, SelectionRefusals) {
  jab::Empty empty;
  EXPECT_STATUS(service_->Select(jab::SelectRequest(), &empty), INVALID_ARGUMENT, "locator argument must be specified");
  // A proto3 enum can carry a number that has no name, so a client is able to send 7. The service
  // has to refuse it by itself and must not treat it as one of the known modes.
  EXPECT_STATUS(select("list_item[name='banana']", static_cast<jab::SelectMode>(7)), INVALID_ARGUMENT,
                "unknown select mode 7");
  // The panel has a parent without a selection, the frame has no parent at all. Both end in the
  // same refusal.
  EXPECT_STATUS(select("panel", jab::ADD), FAILED_PRECONDITION, "element's parent offers no selection");
  EXPECT_STATUS(select("frame", jab::ADD), FAILED_PRECONDITION, "element's parent offers no selection");
  jab::GetInfoFromAllResponse response;
  EXPECT_STATUS(service_->ClearSelection(locator("panel"), &empty), FAILED_PRECONDITION, "element offers no selection");
  EXPECT_STATUS(service_->GetSelection(locator("panel"), &response), FAILED_PRECONDITION,
                "element offers no selection");
  EXPECT_EQ(fake_bridge::element(fruits_).selected_children, std::vector<std::int32_t>{0});

  // The selection calls answer nothing: a call without effect is found by reading the child back.
  fake_bridge::fail_always("addAccessibleSelectionFromContext");
  // Banana is child 1. The number in the message is the child index within the parent, and the
  // text tells the state found on reading back, which is the only sign of failure there is.
  EXPECT_STATUS(select("list_item[name='banana']", jab::ADD), INTERNAL,
                "JAB call addAccessibleSelectionFromContext failed (child 1 is not selected)");
  fake_bridge::fail_always("removeAccessibleSelectionFromContext");
  // Apple, child 0, is still selected from SetUp because the failed ADD changed nothing. Only a
  // selected child can show that a removal had no effect.
  EXPECT_STATUS(select("list_item[name='apple']", jab::REMOVE), INTERNAL,
                "JAB call removeAccessibleSelectionFromContext failed (child 0 is still selected)");
  fake_bridge::fail_always("clearAccessibleSelectionFromContext");
  EXPECT_STATUS(service_->ClearSelection(locator("list[name='fruits']"), &empty), INTERNAL,
                "JAB call clearAccessibleSelectionFromContext failed (1 children still selected)");
  fake_bridge::fail_always("getAccessibleSelectionCountFromContext");
  EXPECT_STATUS(service_->GetSelection(locator("list[name='fruits']"), &response), INTERNAL,
                "JAB call getAccessibleSelectionCountFromContext failed");
  // The reply must stay empty on failure, so that a caller cannot mistake a partial list for the
  // selection.
  EXPECT_EQ(response.elements_size(), 0);
  expect_references_released();
}

TEST_F(ControlMethodsTest, GetValueReadsTheThreeValues) {
  jab::ValueResponse value;
  // The three values are passed on as the strings the bridge gives, without turning them into
  // numbers.
  ASSERT_TRUE(service_->GetValue(locator("slider"), &value).ok());
  EXPECT_EQ(value.current(), "50");
  EXPECT_EQ(value.minimum(), "0");
  EXPECT_EQ(value.maximum(), "100");
  EXPECT_STATUS(service_->GetValue(locator("text"), &value), FAILED_PRECONDITION, "element has no value");
  fake_bridge::fail_always("getMaximumAccessibleValueFromContext");
  // Two of the three values can still be read here, yet the whole call fails: the caller gets all
  // three or an error.
  EXPECT_STATUS(service_->GetValue(locator("slider"), &value), INTERNAL,
                "JAB call getMaximumAccessibleValueFromContext failed");
  fake_bridge::fail_always("getAccessibleContextInfo");
  EXPECT_STATUS(service_->GetValue(locator("slider"), &value), INTERNAL, "JAB call getAccessibleContextInfo failed");
  expect_references_released();
}

TEST_F(ControlMethodsTest, GetTableReadsHeadersCaptionAndCellsThroughTheTableCalls) {
  jab::TableResponse response;
  ASSERT_TRUE(table(0, 0, &response).ok());
  EXPECT_EQ(response.row_count(), 3);
  EXPECT_EQ(response.column_count(), 2);
  EXPECT_EQ(response.caption(), "People");
  EXPECT_EQ(response.summary(), "");
  EXPECT_EQ(std::vector<std::string>(response.column_headers().begin(), response.column_headers().end()),
            (std::vector<std::string>{"Name", "Age"}));
  ASSERT_EQ(response.rows_size(), 3);
  EXPECT_EQ(response.rows(2).index(), 2);
  EXPECT_EQ(response.rows(2).cells(0).text(), "Linus");
  EXPECT_EQ(response.rows(1).cells(1).text(), "85");
  EXPECT_TRUE(response.rows(1).cells(0).selected());
  EXPECT_FALSE(response.rows(0).cells(0).selected());
  // The 3 rows of 2 cells make 6 calls and the 2 column headers make 2 more. The calls were not
  // cleared before the read, so the check is a lower bound.
  EXPECT_GE(fake_bridge::call_count("getAccessibleTableCellInfo"), 6u + 2u);
  expect_references_released();

  jab::TableResponse page;
  // Row 1 alone is asked for. It is the first entry of the page, but its index is still 1, its
  // place in the whole table, so a client can put pages together without counting.
  ASSERT_TRUE(table(1, 1, &page).ok());
  ASSERT_EQ(page.rows_size(), 1);
  EXPECT_EQ(page.rows(0).index(), 1);
  EXPECT_EQ(page.rows(0).cells(0).text(), "Grace");
  // A page past the end is clipped; one starting at the end is empty.
  jab::TableResponse clipped, empty;
  ASSERT_TRUE(table(2, 50, &clipped).ok());
  EXPECT_EQ(clipped.rows_size(), 1);
  // The table has 3 rows, so starting at 3 is allowed and gives an empty page that still tells the
  // full row count. Starting at 4 is out of range, as GetTableRefusals checks. A client that pages
  // in steps may thus end exactly on the table's end.
  ASSERT_TRUE(table(3, 0, &empty).ok());
  EXPECT_EQ(empty.rows_size(), 0);
  EXPECT_EQ(empty.row_count(), 3);
  expect_references_released();
}

TEST_F(ControlMethodsTest, GetTableRefusals) {
  jab::TableResponse response;
  jab::TableRequest no_locator;
  EXPECT_STATUS(service_->GetTable(no_locator, &response), INVALID_ARGUMENT, "locator argument must be specified");
  EXPECT_STATUS(table(-1, 0, &response), INVALID_ARGUMENT, "first_row must not be negative (got -1)");
  EXPECT_STATUS(table(0, -2, &response), INVALID_ARGUMENT, "row_count must not be negative (got -2)");
  // 1001 is one above the limit. A count that is too large is refused outright, although the table
  // has only 3 rows; a count within the limit that runs past the end is merely clipped.
  EXPECT_STATUS(table(0, 1001, &response), INVALID_ARGUMENT,
                "row_count 1001 is above the limit of 1000 rows per request; read the table in pages");
  EXPECT_STATUS(table(4, 0, &response), OUT_OF_RANGE, "first_row 4 is past the table's 3 rows");
  EXPECT_STATUS(table(0, 0, &response, "list[name='fruits']"), FAILED_PRECONDITION, "element is not a table");
  expect_references_released();
  // A cell the bridge refuses fails the read; the references taken until then are released.
  fake_bridge::fail_nth_call("getAccessibleTableCellInfo", 4);
  EXPECT_STATUS(table(0, 0, &response), INTERNAL, "JAB call getAccessibleTableCellInfo failed (row=0 column=1)");
  expect_references_released();
  fake_bridge::fail_always("getAccessibleTableInfo");
  EXPECT_STATUS(table(0, 0, &response), INTERNAL, "JAB call getAccessibleTableInfo failed");
  expect_references_released();
}

TEST_F(ControlMethodsTest, GetTableStopsReadingCellsWhenItsCallHasEnded) {
  struct Case {
    const char* name;
    bool deadline_passed;
    grpc::StatusCode code;
    const char* message;
  };
  // A whole read asks for the header cells too; the rows' 3 x 2 cells are what a stopped read leaves out.
  fake_bridge::clear_calls();
  jab::TableResponse whole;
  ASSERT_TRUE(table(0, 0, &whole).ok());
  const std::size_t whole_cell_calls = fake_bridge::calls_of("getAccessibleTableCellInfo").size();
  for (const Case c : {Case{"client gone", false, grpc::StatusCode::CANCELLED, kCallCancelled},
                       Case{"deadline passed", true, grpc::StatusCode::DEADLINE_EXCEEDED, kCallDeadlinePassed}}) {
    SCOPED_TRACE(c.name);
    CallCancellation call;
    // The deadline lies one millisecond in the past, so it has passed before the read begins and
    // the test does not have to sleep. Both cases then call cancel(); what sets them apart is the
    // deadline, which decides whether the call is answered as cancelled or as out of time.
    if (c.deadline_passed) call.set_deadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    call.cancel();
    // The request is made directly, without a grpc context, so the scope is what gives the service
    // the call to look at. It is declared after the call it refers to and is therefore destroyed
    // before it.
    const CallCancellation::CurrentScope current(call);
    fake_bridge::clear_calls();
    jab::TableResponse response;
    const grpc::Status status = table(0, 0, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_EQ(response.rows_size(), 0);
    // A stopped read still asks for the 2 header cells, so 8 - 2 = 6 calls are left out, one for
    // each row cell. The subtraction is unsigned: if the stopped read made more calls than the
    // whole one, the result would wrap to a huge number and fail here too.
    EXPECT_EQ(whole_cell_calls - fake_bridge::calls_of("getAccessibleTableCellInfo").size(), 6u);
    expect_references_released();
  }
}

TEST_F(ControlMethodsTest, GetTableReadsAtMostTheCapAndTellsTheWholeSize) {
  // The model's parts have to agree with one another: 1500 rows of 1 column need 1500 cells and
  // one header. The service's snapshot is not refreshed, so the new size in the answers shows that
  // the table is read from the bridge on each call.
  fake_bridge::update_element(table_, [](Element& e) {
    e.table->rows = 1500;
    e.table->columns = 1;
    e.table->cells.assign(1500, u"x");
    e.table->cells[1499] = u"last";
    e.table->column_headers = {u"Only"};
    e.table->selected.clear();
  });
  jab::TableResponse first;
  ASSERT_TRUE(table(0, 0, &first).ok());
  EXPECT_EQ(first.row_count(), 1500);
  // row_count 0 asks for everything, and here the limit cuts it at 1000 rows without an error. The
  // reported row_count of 1500 is how a client learns that there is more to fetch.
  EXPECT_EQ(first.rows_size(), 1000);
  jab::TableResponse rest;
  ASSERT_TRUE(table(1000, 0, &rest).ok());
  ASSERT_EQ(rest.rows_size(), 500);
  // The second page starts at 1000, so its last entry, 499, is row 1000 + 499 = 1499, the one cell
  // with a text of its own.
  EXPECT_EQ(rest.rows(499).index(), 1499);
  EXPECT_EQ(rest.rows(499).cells(0).text(), "last");
  expect_references_released();
}

TEST_F(ControlMethodsTest, WaitForWindowMatchesTitlesExactlyByPartAndByPattern) {
  struct Case {
    const char* title;
    jab::TitleMatch match;
    std::uint64_t hwnd;
  };
  // Both titles contain "r", so that case shows which window wins when several match. "^O.*g$"
  // needs both anchors: "Order form" also begins with O but ends in m.
  const Case cases[] = {
      {"Order form", jab::EXACT, kFormWindow},  {"Other dialog", jab::EXACT, kDialogWindow},
      {"dialog", jab::CONTAINS, kDialogWindow}, {"r", jab::CONTAINS, kFormWindow},  // the first in system order
      {"^O.*g$", jab::REGEX, kDialogWindow},    {"form", jab::REGEX, kFormWindow},  // a partial match
  };
  for (const Case& item : cases) {
    jab::WindowLocator request;
    request.set_title(item.title);
    request.set_match(item.match);
    // A timeout of 0 still looks once at the windows already open, and gives up without waiting if
    // none of them matches.
    request.set_timeout_ms(0);
    jab::WindowInfo found;
    grpc::Status status = service_->WaitForWindow(request, &found);
    ASSERT_TRUE(status.ok()) << item.title << ": " << status.error_message();
    EXPECT_EQ(found.hwnd(), item.hwnd) << item.title;
  }
  // No match mode is set, and the message then speaks of an equal title, so EXACT is the default.
  // The window is there with this very title but is not Java, and so does not count.
  jab::WindowLocator notepad;
  notepad.set_title("Notepad");
  notepad.set_timeout_ms(0);
  jab::WindowInfo found;
  EXPECT_STATUS(service_->WaitForWindow(notepad, &found), DEADLINE_EXCEEDED,
                "No Java window with a title equal to \"Notepad\" appeared within timeout of 0ms");
  notepad.set_match(jab::REGEX);
  notepad.set_title("(");
  EXPECT_EQ(service_->WaitForWindow(notepad, &found).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // Only the beginning of the message is compared, because what follows is the pattern library's
  // own explanation.
  EXPECT_TRUE(service_->WaitForWindow(notepad, &found).error_message().starts_with("invalid title pattern \"(\": "));
  notepad.set_title("");
  EXPECT_STATUS(service_->WaitForWindow(notepad, &found), INVALID_ARGUMENT, "title argument must be specified");
  notepad.set_title("x");
  notepad.set_match(static_cast<jab::TitleMatch>(9));
  EXPECT_STATUS(service_->WaitForWindow(notepad, &found), INVALID_ARGUMENT, "unknown title match 9");
}

TEST_F(ControlMethodsTest, WaitForWindowSeesAWindowThatAppearsLater) {
  auto waiting = std::async(std::launch::async, [&] {
    jab::WindowLocator request;
    request.set_title("About");
    request.set_match(jab::CONTAINS);
    // Longer than the 60 seconds the test waits below. If the new window does not wake the call,
    // the test fails at its own limit and does not get an answer from the call's timeout.
    request.set_timeout_ms(120000);
    jab::WindowInfo found;
    grpc::Status status = service_->WaitForWindow(request, &found);
    return std::make_pair(status, found);
  });
  // The window may be added only once the call is parked. Added earlier, it could be found by the
  // first look, and the test would pass without any waiting having taken place.
  ASSERT_TRUE(await_parked_calls(1));
  fake_bridge::add_window(
      {.hwnd = 0x400, .title = u"About JabRef", .root = fake_bridge::add_element(showing(u"dialog", u"about"))});
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto [status, found] = waiting.get();
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(found.hwnd(), 0x400u);
  EXPECT_EQ(found.title(), "About JabRef");
}

TEST_F(ControlMethodsTest, WindowTitlesWithoutRegardToCase) {
  fake_bridge::add_window({.hwnd = 0x500,
                           .title = u"Stra\u00dfe \u0130stanbul \u03a3\u039f\u03a6\u0399\u0391",
                           .root = fake_bridge::add_element(showing(u"frame", u"street"))});
  struct Case {
    const char* title;
    jab::TitleMatch match;
    bool ignore_case;
    std::optional<std::uint64_t> hwnd;  // nullopt: no window matches
  };
  // Most titles are tried with and without ignore_case, so that a match is known to come from the
  // folding. Ignoring case does not loosen the match mode: "order" and "straße" are whole-title
  // matches and fail, although the titles contain them.
  const Case cases[] = {
      {"order FORM", jab::EXACT, true, kFormWindow},
      {"order FORM", jab::EXACT, false, std::nullopt},
      {"order", jab::EXACT, true, std::nullopt},  // still the whole title
      {"DIALOG", jab::CONTAINS, true, kDialogWindow},
      {"DIALOG", jab::CONTAINS, false, std::nullopt},
      {"^other D.*G$", jab::REGEX, true, kDialogWindow},
      {"^other D.*G$", jab::REGEX, false, std::nullopt},
      {"STRASSE", jab::CONTAINS, true, 0x500},  // full folding: ß is ss
      {"σοφια", jab::CONTAINS, true, 0x500},    // Greek capitals, final sigma among them
      {"straße", jab::EXACT, true, std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.title) + (item.ignore_case ? " ignoring case" : ""));
    jab::WindowLocator request;
    request.set_title(item.title);
    request.set_match(item.match);
    request.set_ignore_case(item.ignore_case);
    request.set_timeout_ms(0);
    jab::WindowInfo found;
    const grpc::Status status = service_->WaitForWindow(request, &found);
    if (item.hwnd) {
      ASSERT_TRUE(status.ok()) << status.error_message();
      EXPECT_EQ(found.hwnd(), *item.hwnd);
    } else {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    }
    // WaitForWindowGone judges the same titles alike.
    jab::Empty empty;
    // The two calls are opposites at timeout 0: where WaitForWindow finds a window, that window is
    // still open and this call runs out of time; where nothing matches, there is nothing to wait
    // for and it succeeds at once.
    EXPECT_EQ(service_->WaitForWindowGone(request, &empty).error_code(),
              item.hwnd ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::OK);
  }
  jab::WindowLocator request;
  request.set_ignore_case(true);
  request.set_timeout_ms(0);
  request.set_title("notepad");
  jab::WindowInfo found;
  // Ignoring case makes the title fit, but the window is still not Java. The message states the
  // folding, so a caller can see which comparison was made.
  EXPECT_STATUS(service_->WaitForWindow(request, &found), DEADLINE_EXCEEDED,
                "No Java window with a title equal to \"notepad\" (ignoring case) appeared within timeout of 0ms");
  expect_references_released();
}

TEST_F(ControlMethodsTest, WaitForWindowGoneEndsWhenTheWindowCloses) {
  jab::Empty empty;
  jab::WindowLocator request;
  request.set_title("dialog");
  request.set_match(jab::CONTAINS);
  request.set_timeout_ms(0);
  EXPECT_STATUS(service_->WaitForWindowGone(request, &empty), DEADLINE_EXCEEDED,
                "A Java window with a title containing \"dialog\" was still open after timeout of 0ms: "
                "\"Other dialog\" (hwnd 768)");
  expect_references_released();
  request.set_title("Notepad");  // not a Java window: nothing to wait for
  EXPECT_TRUE(service_->WaitForWindowGone(request, &empty).ok());

  request.set_title("dialog");
  request.set_timeout_ms(120000);
  // The lambda holds request and empty by reference, so neither may be touched until the call has
  // ended. The next change to request comes only after waiting.get().
  auto waiting = std::async(std::launch::async, [&] { return service_->WaitForWindowGone(request, &empty); });
  // While it waits it holds the dialog's root, so that the bridge tells the dialog's closing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the waiting call holds one reference beyond those of the snapshot. Closing the
  // dialog before that would test a window that was already gone. The time limit keeps a call that
  // takes no reference from hanging the test, and the check after the loop then reports it.
  while (fake_bridge::live_references() != snapshot_references_ + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fake_bridge::live_references(), snapshot_references_ + 1);
  fake_bridge::close_window(kDialogWindow);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const grpc::Status status = waiting.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  expect_references_released();

  // A window that goes without a word is seen gone all the same.
  fake_bridge::add_window(
      {.hwnd = 0x400, .title = u"About", .root = fake_bridge::add_element(showing(u"dialog", u"about"))});
  request.set_title("About");
  request.set_match(jab::EXACT);
  auto silent = std::async(std::launch::async, [&] { return service_->WaitForWindowGone(request, &empty); });
  ASSERT_TRUE(await_parked_calls(1));
  // Unlike close_window, this takes the window away without an event. The call has to find out by
  // looking again, not by being told.
  fake_bridge::remove_window(0x400);
  ASSERT_EQ(silent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(silent.get().ok());
  expect_references_released();

  request.set_title("");
  // The timeout in the request is still 120 seconds, so these two answers also show that a bad
  // title is refused before any waiting starts.
  EXPECT_STATUS(service_->WaitForWindowGone(request, &empty), INVALID_ARGUMENT, "title argument must be specified");
  request.set_title("(");
  request.set_match(jab::REGEX);
  EXPECT_TRUE(
      service_->WaitForWindowGone(request, &empty).error_message().starts_with("invalid title pattern \"(\": "));
}

TEST_F(ControlMethodsTest, CloseWindowAsksJavaWindowsOnly) {
  jab::Empty empty;
  jab::WindowInfo dialog;
  dialog.set_hwnd(kDialogWindow);
  ASSERT_TRUE(service_->CloseWindow(dialog, &empty).ok());
  EXPECT_EQ(fake_bridge::closed_windows(), std::vector<std::uint64_t>{kDialogWindow});
  // Closed, it is no Java window any more.
  EXPECT_STATUS(service_->CloseWindow(dialog, &empty), INVALID_ARGUMENT,
                "WindowInfo { hwnd: 768, title: \"\" } does not contain a hwnd to a valid Java window");
  jab::WindowInfo notepad;
  notepad.set_hwnd(kNotJavaWindow);
  EXPECT_EQ(service_->CloseWindow(notepad, &empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // A default WindowInfo has hwnd 0, which is no window, and is refused like the handle of a
  // window that is not Java.
  EXPECT_EQ(service_->CloseWindow(jab::WindowInfo(), &empty).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  fake_bridge::fail_always("corvaneCloseWindow");
  jab::WindowInfo form;
  form.set_hwnd(kFormWindow);
  EXPECT_STATUS(service_->CloseWindow(form, &empty), INTERNAL, "the window could not be asked to close");
  // The failed request left no trace: the list still holds the dialog alone.
  EXPECT_EQ(fake_bridge::closed_windows(), std::vector<std::uint64_t>{kDialogWindow});
}

TEST_F(ControlMethodsTest, PressKeysSendsToTheSelectedWindowAfterFocusingTheElement) {
  jab::KeysRequest request;
  request.add_keys("Escape");
  request.add_keys("Ctrl+Shift+z");
  request.add_keys("A");
  jab::Empty empty;
  ASSERT_TRUE(service_->PressKeys(request, &empty).ok());
  auto posted = fake_bridge::posted_keys();
  // All three chords arrive in one post, in the order given, so that the keys of one request stay
  // together.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].hwnd, kFormWindow);
  ASSERT_EQ(posted[0].strokes.size(), 3u);
  EXPECT_EQ(posted[0].strokes[0].virtual_key, 0x1B);
  EXPECT_EQ(posted[0].strokes[1].virtual_key, 'Z');
  EXPECT_EQ(posted[0].strokes[1].modifiers, jabapi::kCorvaneControl | jabapi::kCorvaneShift);
  // With Ctrl held the key types nothing, so the character is 0 and only the virtual key and the
  // modifiers say what was pressed. The plain "A" below does carry its character.
  EXPECT_EQ(posted[0].strokes[1].character, 0);
  EXPECT_EQ(posted[0].strokes[2].character, u'A');
  // Without a locator the keys go to the selected window and the focus is left alone, wherever it
  // is. The second request names the field, and then the focus is moved to it as well.
  EXPECT_FALSE(fake_bridge::focused_element().has_value());

  *request.mutable_locator() = locator("text");
  ASSERT_TRUE(service_->PressKeys(request, &empty).ok());
  EXPECT_EQ(fake_bridge::focused_element(), field_);
  EXPECT_EQ(fake_bridge::posted_keys().size(), 2u);
  expect_references_released();
}

TEST_F(ControlMethodsTest, PressKeysRefusals) {
  jab::Empty empty;
  jab::KeysRequest request;
  EXPECT_STATUS(service_->PressKeys(request, &empty), INVALID_ARGUMENT, "keys argument must be specified");
  request.add_keys("Enter");
  request.add_keys("Ctrl+Frobnicate");
  EXPECT_STATUS(service_->PressKeys(request, &empty), INVALID_ARGUMENT,
                "unknown key name \"Frobnicate\" in \"Ctrl+Frobnicate\"");
  // "Enter" came first and was valid, yet nothing was sent. The whole list is checked before the
  // first key goes out, so a typing mistake cannot leave half a request typed into the window.
  EXPECT_TRUE(fake_bridge::posted_keys().empty());
  request.clear_keys();
  // 4097 is one more than the limit of 4096. Each "a" is a single stroke here; the limit counts
  // strokes, and a character beyond 16 bits takes two of them.
  for (int i = 0; i < 4097; ++i) request.add_keys("a");
  EXPECT_STATUS(service_->PressKeys(request, &empty), INVALID_ARGUMENT, "at most 4096 key strokes per request");
  request.clear_keys();
  request.add_keys("Tab");
  *request.mutable_locator() = locator("label");
  EXPECT_STATUS(service_->PressKeys(request, &empty), FAILED_PRECONDITION, "element cannot take the keyboard focus");
  fake_bridge::fail_always("corvanePostKeys");
  // The locator has to go, or the label would be refused for its focus before the failing send is
  // reached.
  request.clear_locator();
  EXPECT_STATUS(service_->PressKeys(request, &empty), INTERNAL, "the key strokes could not be sent to the window");
  fake_bridge::clear_failures();
  // Without a selected window there is nowhere to send them.
  {
    // The tree is dropped under the exclusive lock on the service's state. The braces matter: they
    // give the lock back before PressKeys is called on this same thread.
    ExclusiveSnapshotLock lock(state_->mutex);
    state_->tree.reset();
  }
  EXPECT_STATUS(service_->PressKeys(request, &empty), FAILED_PRECONDITION,
                "No window selected. Call SelectWindow first.");
  // Covers the whole test: none of the refused requests above, whatever the reason, sent a key.
  EXPECT_TRUE(fake_bridge::posted_keys().empty());
}

// The parser needs neither a service nor a desktop, so this test does without the fixture.
TEST(KeyChords, NamesModifiersAndCharacters) {
  struct Case {
    const char* chord;
    std::int32_t virtual_key, modifiers;
    char16_t character;
  };
  // A letter's virtual key is its capital, and its case tells whether Shift is held: "A" and
  // "Shift+a" give the same stroke. With Ctrl the case of the letter is ignored, so "Ctrl+S" has
  // no Shift, and the character is 0. A plus at the end is the key itself, as in "Ctrl++".
  // Function keys count up from 0x70 for F1: F5 is 0x70 + 4 = 0x74, F24 is 0x70 + 23 = 0x87.
  const Case cases[] = {
      {"Escape", 0x1B, 0, 0x1B},
      {"esc", 0x1B, 0, 0x1B},
      {"Enter", 0x0D, 0, 0x0D},
      {"Tab", 0x09, 0, 0x09},
      {"Shift+Tab", 0x09, jabapi::kCorvaneShift, 0x09},
      {"Up", 0x26, 0, 0},
      {"F5", 0x74, 0, 0},
      {"F24", 0x87, 0, 0},
      {"a", 'A', 0, u'a'},
      {"A", 'A', jabapi::kCorvaneShift, u'A'},
      {"Shift+a", 'A', jabapi::kCorvaneShift, u'A'},
      {"Ctrl+S", 'S', jabapi::kCorvaneControl, 0},
      {"ctrl+shift+Z", 'Z', jabapi::kCorvaneControl | jabapi::kCorvaneShift, 0},
      {"Alt+F4", 0x73, jabapi::kCorvaneAlt, 0},
      {"7", '7', 0, u'7'},
      {"+", 0, 0, u'+'},
      {"Ctrl++", 0xBB, jabapi::kCorvaneControl, 0},
      {"\u00e9", 0, 0, u'\u00e9'},
      {"Delete", 0x2E, 0, 0},
  };
  for (const Case& item : cases) {
    auto strokes = parse_key_chord(item.chord);
    ASSERT_TRUE(strokes.has_value()) << item.chord << ": " << strokes.error();
    ASSERT_EQ(strokes->size(), 1u) << item.chord;
    EXPECT_EQ((*strokes)[0].virtual_key, item.virtual_key) << item.chord;
    EXPECT_EQ((*strokes)[0].modifiers, item.modifiers) << item.chord;
    EXPECT_EQ(static_cast<char16_t>((*strokes)[0].character), item.character) << item.chord;
  }
  // U+1F600 does not fit into one UTF-16 unit and becomes the pair D83D, DE00. A single chord can
  // therefore give more than one stroke, which is why the parser returns a list.
  auto astral = parse_key_chord("\U0001F600");
  ASSERT_TRUE(astral.has_value());
  EXPECT_EQ(astral->size(), 2u);  // one typed unit per surrogate

  // F0 and F25 lie just outside the range F1 to F24. "Ctrl+" lacks its key, while "Ctrl++" above
  // is complete; "+a" has nothing before its plus, although "+" alone is a key. Each message
  // quotes the whole chord, so that the faulty one can be found in a long request.
  const std::pair<const char*, const char*> refused[] = {
      {"", "empty key chord"},
      {"Ctrl+", "missing key after \"Ctrl\" in \"Ctrl+\""},
      {"Hyper+a", "unknown modifier \"Hyper\" in \"Hyper+a\""},
      {"F25", "unknown key name \"F25\" in \"F25\""},
      {"F0", "unknown key name \"F0\" in \"F0\""},
      {"Ctrl+ab", "unknown key name \"ab\" in \"Ctrl+ab\""},
      {"+a", "empty key name in \"+a\""},
  };
  for (const auto& [chord, message] : refused) {
    auto strokes = parse_key_chord(chord);
    // This must be a fatal check, since reading error() from a result that holds a value is
    // undefined behaviour.
    ASSERT_FALSE(strokes.has_value()) << chord;
    EXPECT_EQ(strokes.error(), message);
  }
}

}  // namespace
}  // namespace corvane
