// Record, the second streaming method: the service with the fake bridge behind the real gRPC
// server, read by a real client over loopback. The user's input (fired as the bridge reports it)
// becomes one step per act on the element it touched: a click, a typed text as one growing
// SET_TEXT, a choice in a list, a window that opened and closed; acts elsewhere are left out. The
// input handlers are registered only while a recording runs, one recording runs at a time, and
// every reference the events carried is released.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/jab.grpc.pb.h"
#include "server/grpc_server.h"
#include "server/service_assembly.h"
#include "server/socket_address.h"
#include "server/status_texts.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/server/loopback_options.h"
#include "tests/server/raw_client.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;
using fake_bridge::kDefaultVmId;

constexpr std::uint64_t kMainWindow = 0x100;
constexpr std::uint64_t kOtherWindow = 0x200;
constexpr std::uint64_t kDialog = 0x300;
constexpr auto kPatience = std::chrono::seconds(120);

Element element(std::u16string role, std::u16string name, std::u16string states = u"enabled,visible,showing") {
  Element made;
  made.role = made.role_en_US = std::move(role);
  made.name = std::move(name);
  made.states = made.states_en_US = std::move(states);
  return made;
}

template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class Recording {
 public:
  explicit Recording(jab::JabService::Stub& stub) {
    context_.set_deadline(std::chrono::system_clock::now() + kPatience);
    reader_ = stub.Record(&context_, jab::RecordRequest{});
  }
  jab::RecordedStep next() {
    jab::RecordedStep step;
    EXPECT_TRUE(reader_->Read(&step)) << "the stream ended: " << finish().error_message();
    return step;
  }
  grpc::Status finish() {
    jab::RecordedStep step;
    while (reader_->Read(&step)) {
    }
    return reader_->Finish();
  }
  void cancel() { context_.TryCancel(); }

 private:
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReader<jab::RecordedStep>> reader_;
};

std::string kind_name(const jab::RecordedStep& step) { return jab::RecordedStep::Kind_Name(step.kind()); }

class RecordOverGrpc : public ::testing::Test {
 protected:
  void SetUp() override {
    silence_grpc_logging();
    fake_bridge::reset();
    root_ = fake_bridge::add_element(element(u"frame", u"Main"));
    ok_ = add(root_, element(u"push button", u"OK"));
    add(root_, element(u"label", u"Name:"));
    Element field = element(u"text", u"", u"enabled,visible,showing,focusable,editable");
    field.accessible_text = true;
    field.text = u"old";
    field_ = add(root_, std::move(field));
    Element list = element(u"list", u"Fruits");
    list.accessible_selection = true;
    list_ = add(root_, std::move(list));
    add(list_, element(u"label", u"Apple"));
    banana_ = add(list_, element(u"label", u"Banana"));
    fake_bridge::add_window({.hwnd = kMainWindow, .title = u"Main", .root = root_});
    const ElementId other = fake_bridge::add_element(element(u"frame", u"Other"));
    elsewhere_ = add(other, element(u"push button", u"Elsewhere"));
    fake_bridge::add_window({.hwnd = kOtherWindow, .title = u"Other", .root = other});
    baseline_references_ = fake_bridge::live_references();

    auto service = assemble_service(CORVANE_FAKE_BRIDGE_PATH);
    ASSERT_TRUE(service.has_value());
    service_ = std::move(*service);
    auto started =
        JabGrpcServer::start(*parse_socket_address("127.0.0.1:0"), *service_, testing_support::loopback_test_options());
    ASSERT_TRUE(started.has_value());
    server_ = std::move(*started);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(server_->port()), grpc::InsecureChannelCredentials());
    stub_ = jab::JabService::NewStub(channel_);
  }
  void TearDown() override {
    stub_.reset();
    channel_.reset();
    server_.reset();
    service_.reset();
    EXPECT_EQ(fake_bridge::live_references(), baseline_references_);
    EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  }

  static ElementId add(ElementId parent, Element child) {
    const ElementId id = fake_bridge::add_element(std::move(child));
    fake_bridge::add_child(parent, id);
    return id;
  }
  grpc::Status select(std::uint64_t hwnd) {
    grpc::ClientContext context;
    jab::WindowInfo window;
    window.set_hwnd(hwnd);
    jab::Empty empty;
    return stub_->SelectWindow(&context, window, &empty);
  }
  // "role name" of every element a selector matches now.
  std::vector<std::string> matches(const std::string& selector) {
    grpc::ClientContext context;
    jab::Locator locator;
    locator.set_selector(selector);
    jab::GetInfoFromAllResponse response;
    EXPECT_TRUE(stub_->GetInfoFromAll(&context, locator, &response).ok()) << selector;
    std::vector<std::string> found;
    for (const jab::ElementInfo& info : response.elements()) found.push_back(info.role() + " " + info.name());
    return found;
  }
  static void type(ElementId field, const std::u16string& text) {
    fake_bridge::update_element(field, [&](Element& e) { e.text = text; });
    ASSERT_TRUE(fake_bridge::fire_caret_change(field, 0, static_cast<std::int32_t>(text.size())).delivered);
  }

  ElementId root_ = 0, ok_ = 0, field_ = 0, list_ = 0, banana_ = 0, elsewhere_ = 0;
  std::size_t baseline_references_ = 0;
  std::unique_ptr<JabServiceImpl> service_;
  std::unique_ptr<JabGrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<jab::JabService::Stub> stub_;
};

TEST_F(RecordOverGrpc, EachActBecomesOneStepOnTheElementItTouched) {
  ASSERT_TRUE(select(kMainWindow).ok());
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kMouseClicked));
  Recording recording(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kMouseClicked); }));

  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  jab::RecordedStep click = recording.next();
  EXPECT_EQ(kind_name(click), "CLICK");
  EXPECT_EQ(matches(click.selector()), (std::vector<std::string>{"push_button OK"}));
  EXPECT_EQ(click.element().name(), "OK");

  // The focus comes with the text as it was, and a caret moved without typing is no step (the
  // click after them shows they were heard: the steps come in the order of the acts).
  ASSERT_TRUE(fake_bridge::fire_focus_gained(field_).delivered);
  ASSERT_TRUE(fake_bridge::fire_caret_change(field_, 0, 3).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(field_).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(kind_name(recording.next()), "CLICK");
  type(field_, u"n");
  jab::RecordedStep first = recording.next();
  EXPECT_EQ(kind_name(first), "SET_TEXT");
  EXPECT_EQ(matches(first.selector()), (std::vector<std::string>{"text "}));
  EXPECT_EQ(first.text(), "n");
  EXPECT_FALSE(first.replaces_previous());
  type(field_, u"ne");
  type(field_, u"new");
  // Each key's step replaces the one before (unread ones are one already).
  for (jab::RecordedStep grown = recording.next();; grown = recording.next()) {
    ASSERT_EQ(kind_name(grown), "SET_TEXT");
    EXPECT_TRUE(grown.replaces_previous());
    ASSERT_NE(grown.text(), "") << "a text of none of the keys";
    if (grown.text() == "new") break;
  }

  // A click on a list chooses what it selected.
  fake_bridge::update_element(banana_,
                              [](Element& e) { e.states = e.states_en_US = u"enabled,visible,showing,selected"; });
  ASSERT_TRUE(fake_bridge::fire_selection_change(list_).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(list_).delivered);
  jab::RecordedStep chosen = recording.next();
  EXPECT_EQ(kind_name(chosen), "SELECT");
  EXPECT_EQ(chosen.element().name(), "Banana");
  EXPECT_EQ(matches(chosen.selector()), (std::vector<std::string>{"label Banana"}));

  // A window that came and went, and the act in it, after the window's step, named in that
  // window; another application's act is left out.
  const ElementId dialog = fake_bridge::add_element(element(u"dialog", u"Dialog"));
  const ElementId go = add(dialog, element(u"push button", u"Go"));
  fake_bridge::add_window({.hwnd = kDialog, .title = u"Dialog", .root = dialog});
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_, kDefaultVmId + 1).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(go).delivered);
  jab::RecordedStep opened = recording.next();
  EXPECT_EQ(kind_name(opened), "WAIT_FOR_WINDOW");
  EXPECT_EQ(opened.text(), "Dialog");
  EXPECT_TRUE(opened.selector().empty());
  jab::RecordedStep in_dialog = recording.next();
  EXPECT_EQ(kind_name(in_dialog), "CLICK");
  EXPECT_EQ(in_dialog.window(), "Dialog");
  EXPECT_EQ(in_dialog.element().name(), "Go");
  ASSERT_TRUE(fake_bridge::close_window(kDialog).delivered);
  jab::RecordedStep closed = recording.next();
  EXPECT_EQ(kind_name(closed), "WINDOW_CLOSED");
  EXPECT_EQ(closed.text(), "Dialog");
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(recording.next().element().name(), "OK");

  recording.cancel();
  EXPECT_EQ(recording.finish().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(eventually([] { return !fake_bridge::has_handler(fake_bridge::EventKind::kMouseClicked); }))
      << "the input handlers stay only while a recording runs";
}

// Enter, Escape and Tab (the keys no text change shows) are PRESS_KEYS steps on the element that
// had the focus, with the modifiers held; a key the recorder does not keep is no step, and a key
// ends a typed text's run (what is typed after it is a step of its own, after the key).
TEST_F(RecordOverGrpc, EnterEscapeAndTabArePressKeysStepsOnTheFocusedElement) {
  ASSERT_TRUE(select(kMainWindow).ok());
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kKeyPressed));
  Recording recording(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kKeyPressed); }));

  struct Case {
    const char* name;
    std::int32_t virtual_key, modifiers;
    const char* chord;
  };
  const Case cases[] = {
      {"Enter", 0x0D, 0, "Enter"},
      {"Escape", 0x1B, 0, "Escape"},
      {"Tab", 0x09, 0, "Tab"},
      {"Shift+Tab", 0x09, jabapi::kCorvaneShift, "Shift+Tab"},
      {"every modifier", 0x0D,
       jabapi::kCorvaneShift | jabapi::kCorvaneControl | jabapi::kCorvaneAlt | jabapi::kCorvaneMeta,
       "Ctrl+Alt+Shift+Meta+Enter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A key the recorder does not keep comes first: the step read is the case's own.
    ASSERT_TRUE(fake_bridge::fire_key_pressed(ok_, 0x41).delivered);
    ASSERT_TRUE(fake_bridge::fire_key_pressed(ok_, c.virtual_key, c.modifiers).delivered);
    jab::RecordedStep step = recording.next();
    EXPECT_EQ(kind_name(step), "PRESS_KEYS");
    EXPECT_EQ(step.keys(), c.chord);
    EXPECT_EQ(matches(step.selector()), (std::vector<std::string>{"push_button OK"}));
    EXPECT_EQ(step.element().name(), "OK");
    EXPECT_TRUE(step.text().empty());
  }

  // Typed, Enter, typed again: three steps, the second text not replacing the first.
  // (The click after the focus shows it was heard before the text changes.)
  ASSERT_TRUE(fake_bridge::fire_focus_gained(field_).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(kind_name(recording.next()), "CLICK");
  type(field_, u"a");
  jab::RecordedStep typed = recording.next();
  EXPECT_EQ(kind_name(typed), "SET_TEXT");
  EXPECT_EQ(typed.text(), "a");
  ASSERT_TRUE(fake_bridge::fire_key_pressed(field_, 0x0D).delivered);
  jab::RecordedStep enter = recording.next();
  EXPECT_EQ(kind_name(enter), "PRESS_KEYS");
  EXPECT_EQ(enter.keys(), "Enter");
  EXPECT_EQ(matches(enter.selector()), (std::vector<std::string>{"text "}));
  type(field_, u"ab");
  jab::RecordedStep again = recording.next();
  EXPECT_EQ(kind_name(again), "SET_TEXT");
  EXPECT_EQ(again.text(), "ab");
  EXPECT_FALSE(again.replaces_previous()) << "it would replace the text before the key";

  // A key in another window's element (the window "Other", known from the start) is a step
  // there; another application's key is left out.
  ASSERT_TRUE(fake_bridge::fire_key_pressed(elsewhere_, 0x1B).delivered);
  jab::RecordedStep escape = recording.next();
  EXPECT_EQ(kind_name(escape), "PRESS_KEYS");
  EXPECT_EQ(escape.window(), "Other");
  EXPECT_EQ(escape.element().name(), "Elsewhere");
  ASSERT_TRUE(fake_bridge::fire_key_pressed(ok_, 0x1B, 0, kDefaultVmId + 1).delivered);
  ASSERT_TRUE(fake_bridge::fire_key_pressed(ok_, 0x1B).delivered);
  EXPECT_EQ(recording.next().element().name(), "OK");

  recording.cancel();
  EXPECT_EQ(recording.finish().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(eventually([] { return !fake_bridge::has_handler(fake_bridge::EventKind::kKeyPressed); }))
      << "the key handler stays only while a recording runs";
}

// A window that closes is a step even when nothing else happens then: the bridge tells a
// window's closing only to whoever holds its root, as the Linux bridge does, so the recording holds
// the root of each window it knows of (a dialog closed by its own button sent no other event).
TEST_F(RecordOverGrpc, AWindowClosedWithoutAnyOtherEventIsAStep) {
  ASSERT_TRUE(select(kMainWindow).ok());
  Recording recording(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kMouseClicked); }));
  const ElementId dialog = fake_bridge::add_element(element(u"dialog", u"Confirm"));
  add(dialog, element(u"push button", u"Send"));
  fake_bridge::add_window({.hwnd = kDialog, .title = u"Confirm", .root = dialog});
  // The second click's step comes once the batch of the first has been looked at to its end.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
    EXPECT_EQ(kind_name(recording.next()), "CLICK");
  }
  ASSERT_TRUE(fake_bridge::close_window_told_to_holders(kDialog).delivered)
      << "nobody held the window's root: its closing was told to no one";
  // It opened before the closing was told, after the acts heard before.
  jab::RecordedStep opened = recording.next();
  EXPECT_EQ(kind_name(opened), "WAIT_FOR_WINDOW");
  EXPECT_EQ(opened.text(), "Confirm");
  jab::RecordedStep closed = recording.next();
  EXPECT_EQ(kind_name(closed), "WINDOW_CLOSED");
  EXPECT_EQ(closed.text(), "Confirm");
  recording.cancel();
  EXPECT_EQ(recording.finish().error_code(), grpc::StatusCode::CANCELLED);
}

// Acts on what shows only in a popup or a window that opened: a menu's entry (its bounds read while
// the menu was closed) is a CLICK after the menus of its path that the user did not click; a
// pick in a drop-down is a SELECT of its entry (opening it is no step); a dialog's button is a
// CLICK named in the dialog, after its WAIT_FOR_WINDOW, also when the click closed the dialog.
// Each selector matches exactly its element, in its window.
TEST_F(RecordOverGrpc, ActsInPopupsAndDialogsAreTheStepsTheUserMeant) {
  const ElementId bar = add(root_, element(u"menu bar", u""));
  const ElementId drinks = add(bar, element(u"menu", u"Drinks"));
  const ElementId tea = add(drinks, element(u"menu item", u"Tea"));
  const ElementId juice = add(drinks, element(u"menu", u"Juice"));
  const ElementId orange = add(juice, element(u"menu item", u"Orange"));
  const ElementId combo = add(root_, element(u"combo box", u"Cup Size"));
  const ElementId popup = add(combo, element(u"popup menu", u""));
  Element list = element(u"list", u"");
  list.accessible_selection = true;
  const ElementId cups = add(popup, std::move(list));
  add(cups, element(u"label", u"Small"));
  const ElementId large = add(cups, element(u"label", u"Large"));
  const ElementId dialog = fake_bridge::add_element(element(u"dialog", u"Confirm Order"));
  add(dialog, element(u"label", u"Send the order?"));
  const ElementId send = add(dialog, element(u"push button", u"Send"));
  ASSERT_TRUE(select(kMainWindow).ok());
  Recording recording(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kMouseClicked); }));
  // The popups show: their entries are somewhere else than the snapshot read them.
  for (ElementId shown : {tea, juice, orange, popup, cups, large}) {
    fake_bridge::update_element(shown, [](Element& e) {
      e.x = 300;
      e.y = 200;
      e.width = 80;
      e.height = 20;
    });
  }
  auto step_texts = [&](std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
      const jab::RecordedStep step = recording.next();
      if (!step.selector().empty() && step.window().empty()) {
        EXPECT_EQ(matches(step.selector()).size(), 1u) << step.selector();
      }
      texts.push_back(kind_name(step) + " " + step.element().role() + " " + step.element().name() +
                      (step.window().empty() ? "" : " in " + step.window()));
    }
    return texts;
  };

  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(drinks).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(tea).delivered);
  EXPECT_EQ(step_texts(2), (std::vector<std::string>{"CLICK menu Drinks", "CLICK menu_item Tea"}));
  // The pointer opened both menus without a click: the replay opens them.
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(orange).delivered);
  EXPECT_EQ(step_texts(3),
            (std::vector<std::string>{"CLICK menu Drinks", "CLICK menu Juice", "CLICK menu_item Orange"}));

  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(combo).delivered);
  fake_bridge::update_element(large,
                              [](Element& e) { e.states = e.states_en_US = u"enabled,visible,showing,selected"; });
  ASSERT_TRUE(fake_bridge::fire_selection_change(cups).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(cups).delivered);
  EXPECT_EQ(step_texts(1), (std::vector<std::string>{"SELECT label Large"}));

  // The dialog opens on a click; the click on Send closes it before the recording hears of it.
  fake_bridge::add_window({.hwnd = kDialog, .title = u"Confirm Order", .root = dialog});
  // (The second click's step comes once the batch of the first has been looked at to its end.)
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(step_texts(1), (std::vector<std::string>{"CLICK push_button OK"}));
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(step_texts(1), (std::vector<std::string>{"CLICK push_button OK"}));
  fake_bridge::set_window_live(kDialog, false);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(send).delivered);
  EXPECT_EQ(step_texts(3), (std::vector<std::string>{"WAIT_FOR_WINDOW  ", "CLICK push_button Send in Confirm Order",
                                                     "WINDOW_CLOSED  "}));
  recording.cancel();
  EXPECT_EQ(recording.finish().error_code(), grpc::StatusCode::CANCELLED);
}

// A selector names nothing by a name that changed during the recording (a label that counts
// presses): the replay reaches the step before that name holds, or after it changed again.
TEST_F(RecordOverGrpc, SelectorsNameNothingByANameThatChanged) {
  const ElementId form = add(root_, element(u"panel", u""));
  const ElementId counter = add(form, element(u"label", u"Pressed 0 times"));
  Element first = element(u"text", u"", u"enabled,visible,showing,focusable,editable");
  first.accessible_text = true;
  const ElementId counted = add(form, first);
  add(form, element(u"label", u"Other:"));
  add(form, std::move(first));
  ASSERT_TRUE(select(kMainWindow).ok());
  Recording recording(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kCaret); }));
  // Before the change the label names the field well.
  type(counted, u"a");
  jab::RecordedStep before = recording.next();
  EXPECT_EQ(before.selector(), "label[name='Pressed 0 times'] + text");
  fake_bridge::update_element(counter, [](Element& e) { e.name = u"Pressed 1 times"; });
  ASSERT_TRUE(fake_bridge::fire_name_change(counter, u"Pressed 0 times", u"Pressed 1 times").delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(kind_name(recording.next()), "CLICK");
  type(counted, u"ab");
  jab::RecordedStep after = recording.next();
  EXPECT_EQ(after.text(), "ab");
  EXPECT_EQ(after.selector().find("Pressed"), std::string::npos) << after.selector();
  ASSERT_EQ(matches(after.selector()).size(), 1u) << after.selector();
  // It designates the counted field, not the other one.
  EXPECT_EQ(after.element().index_in_parent(), 1);
  recording.cancel();
  EXPECT_EQ(recording.finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(RecordOverGrpc, RefusesWithoutAWindowAndBesideAnotherRecordingAndEndsWhenTheWindowCloses) {
  {
    Recording unselected(*stub_);
    const grpc::Status status = unselected.finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), kNoWindowSelected);
  }
  EXPECT_TRUE(eventually([] { return !fake_bridge::has_handler(fake_bridge::EventKind::kCaret); }));
  ASSERT_TRUE(select(kMainWindow).ok());
  Recording first(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kCaret); }));
  {
    Recording second(*stub_);
    const grpc::Status status = second.finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), kRecordingRunning);
  }
  // The refused one took nothing from the first.
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  EXPECT_EQ(kind_name(first.next()), "CLICK");
  ASSERT_TRUE(fake_bridge::close_window(kMainWindow).delivered);
  const grpc::Status ended = first.finish();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(ended.error_message(), kSelectedWindowClosed);
  EXPECT_TRUE(eventually([] { return !fake_bridge::has_handler(fake_bridge::EventKind::kCaret); }));
}

TEST_F(RecordOverGrpc, OneRecordingRunsInTheServerAndASessionsRecordsItsOwnWindow) {
  ASSERT_TRUE(select(kMainWindow).ok());
  std::optional<SessionService> session = service_->open_session();
  ASSERT_TRUE(session.has_value());
  jab::WindowInfo other;
  other.set_hwnd(kOtherWindow);
  jab::Empty empty;
  ASSERT_TRUE(session->service->SelectWindow(other, &empty).ok());
  auto feed = session->service->Record(jab::RecordRequest{}, [] {});
  ASSERT_TRUE(feed.has_value()) << feed.error().error_message();
  {
    Recording shared(*stub_);
    const grpc::Status status = shared.finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), kRecordingRunning);
  }
  // The session's recording hears the input and records it in its own window: the click in the
  // shared selection's window is an act in another window of the application, named in that one.
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(elsewhere_).delivered);
  std::vector<jab::RecordedStep> steps;
  EXPECT_TRUE(eventually([&] {
    for (jab::RecordedStep& step : (*feed)->take().events) steps.push_back(std::move(step));
    return !steps.empty() && steps.back().element().name() == "Elsewhere";
  }));
  std::vector<std::string> clicks;
  for (const jab::RecordedStep& step : steps) {
    if (kind_name(step) == "CLICK") clicks.push_back(step.element().name() + " in '" + step.window() + "'");
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"OK in 'Main'", "Elsewhere in ''"}));
  // Its stop frees the server's one recording at once.
  (*feed)->stop();
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kCaret));
  Recording shared(*stub_);
  ASSERT_TRUE(eventually([] { return fake_bridge::has_handler(fake_bridge::EventKind::kCaret); }));
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(ok_).delivered);
  const jab::RecordedStep step = shared.next();
  EXPECT_EQ(kind_name(step), "CLICK");
  EXPECT_EQ(step.element().name(), "OK");
  EXPECT_TRUE((*feed)->take().events.empty());
  shared.cancel();
  EXPECT_EQ(shared.finish().error_code(), grpc::StatusCode::CANCELLED);
  feed->reset();
  session.reset();
}

}  // namespace
}  // namespace corvane
