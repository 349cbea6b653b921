// How the service reports a bridge failure, in process on the fake bridge
// through the real loader: GetText and GetActions answer the empty value, or
// with report_bridge_errors the failure's status, and never keep a failed
// fetch; the methods beyond the original twelve always answer the one shared
// mapping (a JVM that does not answer, one that has ended, a refusal of a live
// one).
//
// The fake desktop: a Java window 0x100 whose frame holds an editable text
// field with actions, a list of two items with the first selected, a slider
// and a table of two rows, all showing on the screen but the slider.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/jab_service.h"
#include "server/service_assembly.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/support/service_fixture.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

constexpr std::uint64_t kWindow = 0x100;
constexpr const char* kClosed = "The selected window has closed. Call SelectWindow to select another.";

std::string not_responding(const std::string& failed_call) {
  return "The selected window's application does not respond" +
         (failed_call.empty() ? std::string() : " (" + failed_call + ")") +
         ". Call RefreshTree once it responds again.";
}

// Every element has a place on the screen; it shows unless its states leave "showing" out.
Element element(std::u16string role, std::u16string name, std::u16string states = u"enabled,showing") {
  return test_support::placed(test_support::element(std::move(role), std::move(name), std::move(states)), 10, 10, 100,
                              20);
}

jab::Locator locator(const std::string& selector, bool report_bridge_errors = false) {
  jab::Locator result = test_support::locator(selector);
  return report_bridge_errors ? test_support::reporting_bridge_errors(result) : result;
}

class BridgeFailureTest : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    const ElementId root = fake_bridge::add_element(element(u"frame", u"Form"));
    Element field = element(u"text", u"customer", u"enabled,focusable,editable,showing");
    field.accessible_text = true;
    field.text = u"Ada Lovelace";
    field.actions = {u"Paste", u"Select All"};
    add(root, field);
    Element fruits = element(u"list", u"fruits", u"enabled,focusable,showing");
    fruits.accessible_selection = true;
    fruits.selected_children = {0};
    const ElementId list = add(root, fruits);
    add(list, element(u"list item", u"apple", u"enabled,selectable,showing"));
    add(list, element(u"list item", u"banana", u"enabled,selectable,showing"));
    Element slider = element(u"slider", u"volume", u"enabled");
    slider.accessible_interfaces = jabapi::cAccessibleValueInterface;
    slider.value = fake_bridge::ValueModel{u"5", u"0", u"10"};
    add(root, slider);
    Element table = element(u"table", u"people");
    table.accessible_interfaces = jabapi::cAccessibleTableInterface;
    table.table = fake_bridge::TableModel{.rows = 2, .columns = 1, .cells = {u"Ada", u"Grace"}};
    add(root, table);
    fake_bridge::add_window({.hwnd = kWindow, .title = u"Form", .root = root});

    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_TRUE(select_window(kWindow).ok());
  }

  grpc::Status text(const jab::Locator& request, std::string* out) {
    jab::GetTextResponse response;
    grpc::Status status = service_->GetText(request, &response);
    *out = response.text();
    return status;
  }

  grpc::Status actions(const jab::Locator& request, std::vector<std::string>* out) {
    jab::GetActionsResponse response;
    grpc::Status status = service_->GetActions(request, &response);
    out->clear();
    for (const auto& action : response.actions()) out->push_back(action.name());
    return status;
  }
};

// One way the bridge fails a read: the JVM's state while it fails, and the
// entry that fails when the JVM itself answers.
struct ReadFailure {
  const char* name;
  std::optional<std::int32_t> vm_state;
  grpc::StatusCode code;
  std::string text_message, actions_message;
};

// A failed read is the empty value without report_bridge_errors, its status
// with it; either way nothing is kept, and once the bridge answers again the
// real values come back without a refresh.
TEST_F(BridgeFailureTest, ReadsAnswerEmptyOrTheirFailureAndNeverKeepIt) {
  const ReadFailure cases[] = {
      {"the JVM does not answer", jabapi::kCorvaneVmNotAnswering, grpc::StatusCode::UNAVAILABLE,
       not_responding("JAB call GetAccessibleTextInfo failed"), not_responding("JAB call getAccessibleActions failed")},
      {"the JVM has ended", jabapi::kCorvaneVmGone, grpc::StatusCode::FAILED_PRECONDITION, kClosed, kClosed},
      {"the live JVM refuses, with its record", jabapi::kCorvaneVmAnswering, grpc::StatusCode::INTERNAL,
       "JAB call GetAccessibleTextInfo failed", "JAB call getAccessibleActions failed"},
      {"the live JVM refuses, asked by a call", std::nullopt, grpc::StatusCode::INTERNAL,
       "JAB call GetAccessibleTextInfo failed", "JAB call getAccessibleActions failed"},
  };
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bridge::set_vm_state(c.vm_state);
    fake_bridge::fail_always("getAccessibleTextInfo");
    fake_bridge::fail_always("getAccessibleActions");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::string got_text = "unset";
      std::vector<std::string> got_actions = {"unset"};
      grpc::Status reported = text(locator("text", true), &got_text);
      EXPECT_EQ(reported.error_code(), c.code);
      EXPECT_EQ(reported.error_message(), c.text_message);
      reported = actions(locator("text", true), &got_actions);
      EXPECT_EQ(reported.error_code(), c.code);
      EXPECT_EQ(reported.error_message(), c.actions_message);
      EXPECT_TRUE(got_actions.empty());
      ASSERT_TRUE(text(locator("text"), &got_text).ok());
      EXPECT_EQ(got_text, "");
      ASSERT_TRUE(actions(locator("text"), &got_actions).ok());
      EXPECT_TRUE(got_actions.empty());
    }
    fake_bridge::clear_failures();
    fake_bridge::set_vm_state(std::nullopt);
    fake_bridge::clear_calls();
    for (bool report : {false, true}) {
      std::string got_text;
      std::vector<std::string> got_actions;
      ASSERT_TRUE(text(locator("text", report), &got_text).ok());
      EXPECT_EQ(got_text, "Ada Lovelace");
      ASSERT_TRUE(actions(locator("text", report), &got_actions).ok());
      EXPECT_EQ(got_actions, (std::vector<std::string>{"paste", "select_all"}));
    }
    // Fetched once, kept since; no refresh was made.
    EXPECT_EQ(fake_bridge::call_count("getAccessibleTextInfo"), 1u);
    EXPECT_EQ(fake_bridge::call_count("getAccessibleActions"), 1u);
    EXPECT_EQ(fake_bridge::call_count("getAccessibleChildFromContext"), 0u);
    // The next case reads afresh.
    jab::Empty empty;
    ASSERT_TRUE(service_->RefreshTree(empty, &empty).ok());
  }
  expect_references_released();
}

// An element without accessible text has the empty text even when reporting: the bridge's refusal
// is its answer.
TEST_F(BridgeFailureTest, AnElementWithoutTextIsNoFailure) {
  std::string got = "unset";
  ASSERT_TRUE(text(locator("slider", true), &got).ok());
  EXPECT_EQ(got, "");
}

// A method beyond the twelve, with the entry that fails it in a live JVM and
// the texts of its failures.
struct MethodCase {
  const char* name;
  std::function<grpc::Status(JabServiceImpl&)> call;
  const char* refused_entry;       // failed in a JVM that answers
  std::string refused_error;       // the INTERNAL text then
  std::string silent_failed_call;  // the call named when the JVM does not answer ("" for none)
  // What it answers once the bridge answers: OK, or a refusal that needs the bridge's answer.
  std::string working_refusal = "";
};

std::vector<MethodCase> method_cases() {
  auto set_text = [](JabServiceImpl& service) {
    jab::SetTextRequest request;
    *request.mutable_locator() = locator("text");
    request.set_text("Grace");
    jab::Empty out;
    return service.SetText(request, &out);
  };
  auto select = [](JabServiceImpl& service) {
    jab::SelectRequest request;
    *request.mutable_locator() = locator("list_item[name='banana']");
    request.set_mode(jab::ADD);
    jab::Empty out;
    return service.Select(request, &out);
  };
  auto table = [](JabServiceImpl& service) {
    jab::TableRequest request;
    *request.mutable_locator() = locator("table");
    jab::TableResponse out;
    return service.GetTable(request, &out);
  };
  auto keys = [](std::optional<std::string> on) {
    return [on](JabServiceImpl& service) {
      fake_bridge::set_focused(std::nullopt);
      jab::KeysRequest request;
      request.add_keys("Enter");
      if (on) *request.mutable_locator() = locator(*on);
      jab::Empty out;
      return service.PressKeys(request, &out);
    };
  };
  auto screenshot = [](JabServiceImpl& service) {
    jab::ScreenshotRequest request;
    *request.mutable_locator() = locator("slider");
    jab::ScreenshotResponse out;
    return service.Screenshot(request, &out);
  };
  return {
      // An act reads first whether its element shows: that is the call a silent JVM fails.
      {"SetText", set_text, "setTextContents", "JAB call setTextContents failed",
       "JAB call GetAccessibleContextInfo failed"},
      {"Focus",
       [](JabServiceImpl& service) {
         fake_bridge::set_focused(std::nullopt);  // the focus has to move, so it is asked for
         jab::Empty out;
         return service.Focus(locator("text"), &out);
       },
       "requestFocus", "JAB call requestFocus failed", "JAB call GetAccessibleContextInfo failed"},
      {"Select", select, "addAccessibleSelectionFromContext",
       "JAB call addAccessibleSelectionFromContext failed (child 1 is not selected)",
       "JAB call GetAccessibleContextInfo failed"},
      {"ClearSelection",
       [](JabServiceImpl& service) {
         jab::Empty out;
         return service.ClearSelection(locator("list"), &out);
       },
       // apple, and banana, which the Select case added
       "clearAccessibleSelectionFromContext",
       "JAB call clearAccessibleSelectionFromContext failed (2 children still selected)",
       "JAB call GetAccessibleContextInfo failed"},
      {"GetSelection",
       [](JabServiceImpl& service) {
         jab::GetInfoFromAllResponse out;
         return service.GetSelection(locator("list"), &out);
       },
       "getAccessibleSelectionCountFromContext", "JAB call getAccessibleSelectionCountFromContext failed",
       "JAB call getAccessibleSelectionCountFromContext failed"},
      {"GetValue",
       [](JabServiceImpl& service) {
         jab::ValueResponse out;
         return service.GetValue(locator("slider"), &out);
       },
       "getCurrentAccessibleValueFromContext", "JAB call getCurrentAccessibleValueFromContext failed",
       "JAB call getAccessibleContextInfo failed"},
      {"GetTable", table, "getAccessibleTableInfo", "JAB call getAccessibleTableInfo failed",
       "JAB call getAccessibleContextInfo failed"},
      {"PressKeys on an element", keys("text"), "requestFocus", "JAB call requestFocus failed",
       "JAB call GetAccessibleContextInfo failed"},
      {"PressKeys to the window", keys(std::nullopt), "corvanePostKeys",
       "the key strokes could not be sent to the window", ""},
      // The fake's slider is not on the screen: it is refused once its bounds have been read.
      {"Screenshot of an element", screenshot, "getAccessibleContextInfo", "JAB call GetAccessibleContextInfo failed",
       "JAB call GetAccessibleContextInfo failed",
       "element is not showing (1 element matched selector slider; none of them is showing on the screen)"},
  };
}

// Every newer method answers a bridge failure alike: UNAVAILABLE with
// RefreshTree's text when the JVM does not answer, the closed window when it
// has ended, INTERNAL with the bridge's text when a live JVM refused the call
// (whether the bridge keeps a record of its JVMs or the JVM is asked).
TEST_F(BridgeFailureTest, NewerMethodsShareOneMappingOfBridgeFailures) {
  for (const MethodCase& method : method_cases()) {
    SCOPED_TRACE(method.name);
    fake_bridge::set_vm_state(jabapi::kCorvaneVmNotAnswering);
    EXPECT_STATUS(method.call(*service_), UNAVAILABLE, not_responding(method.silent_failed_call));
    fake_bridge::set_vm_state(jabapi::kCorvaneVmGone);
    EXPECT_STATUS(method.call(*service_), FAILED_PRECONDITION, kClosed);
    for (std::optional<std::int32_t> state :
         {std::optional(jabapi::kCorvaneVmAnswering), std::optional<std::int32_t>()}) {
      SCOPED_TRACE(state ? "bridge record" : "JVM asked");
      fake_bridge::set_vm_state(state);
      ASSERT_TRUE(fake_bridge::fail_always(method.refused_entry));
      EXPECT_STATUS(method.call(*service_), INTERNAL, method.refused_error);
      fake_bridge::clear_failures();
    }
    // And once the bridge answers, the method works.
    fake_bridge::set_vm_state(std::nullopt);
    grpc::Status again = method.call(*service_);
    EXPECT_EQ(again.error_message(), method.working_refusal);
    EXPECT_EQ(again.ok(), method.working_refusal.empty());
  }
  expect_references_released();
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// While the selected window's application does not answer, a window wait that runs out and the
// question where the focus is answer UNAVAILABLE, not that nothing was there.
TEST_F(BridgeFailureTest, AWindowWaitAndTheFocusOfAnApplicationThatDoesNotAnswerAreUnavailable) {
  jab::WindowLocator nowhere;
  nowhere.set_title("Nowhere");
  nowhere.set_timeout_ms(0);
  jab::SuggestRequest focused;
  focused.set_focused(true);
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "not answering" : "answering");
    fake_bridge::set_vm_state(silent ? std::optional(jabapi::kCorvaneVmNotAnswering) : std::nullopt);
    ASSERT_TRUE(fake_bridge::fail_always("getAccessibleContextWithFocus"));
    jab::WindowInfo window;
    const grpc::Status waited = service_->WaitForWindow(nowhere, &window);
    jab::SuggestResponse suggestion;
    const grpc::Status asked = service_->SuggestSelectors(focused, &suggestion);
    fake_bridge::clear_failures();
    const std::string appeared = "No Java window with a title equal to \"Nowhere\" appeared within timeout of 0ms";
    if (silent) {
      EXPECT_STATUS(waited, UNAVAILABLE,
                    "The selected window's application does not respond (" + appeared +
                        "). Call WaitForWindow again once it responds.");
      EXPECT_STATUS(asked, UNAVAILABLE, not_responding("JAB call getAccessibleContextWithFocus failed"));
    } else {
      EXPECT_STATUS(waited, DEADLINE_EXCEEDED, appeared);
      EXPECT_STATUS(asked, NOT_FOUND, "No element of the selected window has the keyboard focus");
    }
  }
  fake_bridge::set_vm_state(std::nullopt);
  expect_references_released();
}

// A window whose application does not answer cannot say that it is a Java window: that is no
// refusal of the handle, and the selection is kept.
TEST_F(BridgeFailureTest, SelectingAWindowOfAnApplicationThatDoesNotAnswerIsUnavailable) {
  jab::WindowInfo window;
  window.set_hwnd(kWindow);
  jab::Empty empty;
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "not answering" : "answering");
    fake_bridge::set_vm_state(silent ? std::optional(jabapi::kCorvaneVmNotAnswering) : std::nullopt);
    if (!silent) {
      ASSERT_TRUE(fake_bridge::fail_always("isJavaWindow"));
    }
    const grpc::Status selected = service_->SelectWindow(window, &empty);
    fake_bridge::clear_failures();
    const std::string named = window_info_debug_text(window);
    if (silent) {
      EXPECT_STATUS(selected, UNAVAILABLE,
                    "The application of " + named +
                        " does not respond (JAB call IsJavaWindow failed). Call SelectWindow again once it responds.");
    } else {
      EXPECT_STATUS(selected, INVALID_ARGUMENT, named + " does not contain a hwnd to a valid Java window");
    }
  }
  fake_bridge::set_vm_state(std::nullopt);
  jab::GetSelectedWindowHwndResponse hwnd;
  ASSERT_TRUE(service_->GetSelectedWindowHwnd(empty, &hwnd).ok());
  EXPECT_EQ(hwnd.hwnd(), kWindow);
  expect_references_released();
}

// Selecting another application's window while the selected one's JVM takes nothing (stopped): the
// old snapshot's releases wait for that JVM, but nothing else does meanwhile (the new snapshot is
// read and the readers answer from it), and once the JVM goes on its references are all released.
TEST_F(BridgeFailureTest, ReleasesThatWaitForAStoppedJvmHoldUpNoReaderOfTheNextSelection) {
  constexpr std::uint64_t kOtherWindow = 0x200;
  constexpr std::int32_t kOtherVm = 2;
  const ElementId other_root = fake_bridge::add_element(element(u"frame", u"Elsewhere"));
  add(other_root, element(u"push button", u"Go"));
  fake_bridge::add_window({.hwnd = kOtherWindow, .title = u"Elsewhere", .root = other_root, .vm_id = kOtherVm});
  const std::size_t before = fake_bridge::live_references();

  ASSERT_TRUE(fake_bridge::hold_calls("releaseJavaObject"));
  grpc::Status selected = grpc::Status(grpc::StatusCode::UNKNOWN, "not answered");
  std::thread selecting([&] {
    jab::WindowInfo window;
    window.set_hwnd(kOtherWindow);
    jab::Empty empty;
    selected = service_->SelectWindow(window, &empty);
  });
  ASSERT_TRUE(fake_bridge::wait_for_held_call(std::chrono::seconds(60)));
  // The old snapshot's first release waits; the new one is in place and answers readers.
  jab::ElementInfo info;
  EXPECT_TRUE(service_->GetInfo(test_support::locator("push_button[name='Go']", 0), &info).ok());
  EXPECT_EQ(info.name(), "Go");
  jab::GetSelectedWindowHwndResponse current;
  EXPECT_TRUE(service_->GetSelectedWindowHwnd(jab::Empty(), &current).ok());
  EXPECT_EQ(current.hwnd(), kOtherWindow);
  fake_bridge::release_held_calls();
  selecting.join();
  EXPECT_TRUE(selected.ok()) << selected.error_message();
  // The form's snapshot went back whole; the new one holds what it read.
  EXPECT_TRUE(test_support::eventually([&] { return fake_bridge::live_references() < before; }));
  ASSERT_TRUE(select_window(kWindow).ok());
  expect_references_released();
}

}  // namespace
}  // namespace corvane
