// End to end: the real corvane-server process (which loads the Linux access
// bridge lying beside it) serving a real gRPC client over loopback, against the
// Swing test application under the X server named by DISPLAY. Skipped when
// DISPLAY is unset.
//
// Every test gets a private XDG_RUNTIME_DIR, so the server sees only the Java
// applications the test starts.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "proto/jab.grpc.pb.h"
#include "tests/support/swing_server_fixture.h"

namespace corvane {
namespace {

using test_support::kLongWait;
using testing::SwingApp;
using Clock = std::chrono::steady_clock;

class SwingEndToEndTest : public test_support::SwingServerTest {
 protected:
  void SetUp() override {
    SwingServerTest::SetUp();
    if (set_up_stopped()) return;
    ASSERT_NO_FATAL_FAILURE(start_app());
  }

  void TearDown() override {
    second_app_.reset();
    SwingServerTest::TearDown();
  }

  // Polls ListJavaWindows until a window with this title shows.
  std::optional<std::uint64_t> wait_for_window(const std::string& title,
                                               std::optional<std::uint64_t> not_this = std::nullopt) {
    const auto deadline = Clock::now() + testing::kStartTimeout;
    while (Clock::now() < deadline) {
      grpc::ClientContext context;
      jab::ListJavaWindowsResponse windows;
      if (stub_->ListJavaWindows(&context, jab::Empty(), &windows).ok()) {
        for (const auto& window : windows.windows()) {
          if (window.title() == title && window.hwnd() != not_this) return window.hwnd();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  grpc::Status select(std::uint64_t hwnd, const std::string& title) {
    grpc::ClientContext context;
    jab::WindowInfo window;
    window.set_hwnd(hwnd);
    window.set_title(title);
    jab::Empty empty;
    return stub_->SelectWindow(&context, window, &empty);
  }

  std::uint64_t select_main_window() {
    auto hwnd = wait_for_window(testing::kMainTitle);
    EXPECT_TRUE(hwnd.has_value());
    if (!hwnd) return 0;
    grpc::Status status = select(*hwnd, testing::kMainTitle);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return *hwnd;
  }

  std::vector<jab::ElementInfo> all(const std::string& selector) {
    grpc::ClientContext context;
    jab::GetInfoFromAllResponse response;
    grpc::Status status = stub_->GetInfoFromAll(&context, locator(selector), &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return {response.elements().begin(), response.elements().end()};
  }

  std::unique_ptr<SwingApp> second_app_;
};

TEST_F(SwingEndToEndTest, ReadsAndDrivesTheApplication) {
  const std::uint64_t hwnd = select_main_window();
  ASSERT_NE(hwnd, 0u);
  {
    grpc::ClientContext context;
    jab::GetSelectedWindowHwndResponse selected;
    ASSERT_TRUE(stub_->GetSelectedWindowHwnd(&context, jab::Empty(), &selected).ok());
    EXPECT_EQ(selected.hwnd(), hwnd);
  }
  {
    grpc::ClientContext context;
    jab::VersionInfo version;
    ASSERT_TRUE(stub_->GetVersionInfo(&context, jab::Empty(), &version).ok());
    EXPECT_FALSE(version.vm_version().empty());
  }

  auto buttons = all("frame push_button");
  std::vector<std::string> names;
  for (const auto& info : buttons) names.push_back(info.name());
  EXPECT_NE(std::find(names.begin(), names.end(), "Press Me"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Dynamic 0"), names.end());
  for (const auto& info : buttons) EXPECT_EQ(info.role(), "push_button");

  {
    grpc::ClientContext context;
    jab::GetTextResponse text;
    ASSERT_TRUE(stub_->GetText(&context, locator("text[name='Long Text']"), &text).ok());
    std::u16string expected = testing::swing_app_long_text();
    EXPECT_EQ(text.text().size(), 10000u + 10u /* ten é take two bytes */ + 2u /* the emoji takes four */);
    EXPECT_EQ(text.text().substr(0, 5), "abcde");
    EXPECT_NE(text.text().find("\xF0\x9F\x98\x80"), std::string::npos);
  }
  {
    grpc::ClientContext context;
    jab::GetActionsResponse actions;
    ASSERT_TRUE(stub_->GetActions(&context, locator("push_button[name='Press Me']"), &actions).ok());
    ASSERT_GE(actions.actions_size(), 1);
    EXPECT_EQ(actions.actions(0).name(), "click");
  }
  {
    grpc::ClientContext context;
    jab::DoActionRequest request;
    *request.mutable_locator() = locator("push_button[name='Press Me']");
    request.mutable_action()->set_name("Click");
    jab::Empty empty;
    grpc::Status status = stub_->DoAction(&context, request, &empty);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(app_->wait_for_line("pressed 1"));
  }
  // A label's new text is no name-change event; the rebuild before failing
  // finds it.
  grpc::Status label = wait_for(locator("label[name='Pressed 1 times']", 0, true));
  EXPECT_TRUE(label.ok()) << label.error_message();
  // A new accessible name reaches the snapshot through the bridge's events.
  ASSERT_TRUE(app_->command("rename counter Renamed Counter"));
  grpc::Status renamed = wait_for(locator("label[name='Renamed Counter']"));
  EXPECT_TRUE(renamed.ok()) << renamed.error_message();
  {
    grpc::ClientContext context;
    jab::DoActionRequest request;
    *request.mutable_locator() = locator("push_button[name='Press Me']");
    request.mutable_action()->set_name("fly");
    jab::Empty empty;
    grpc::Status status = stub_->DoAction(&context, request, &empty);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_TRUE(status.error_message().starts_with("No \"fly\" action found. Available actions: ["))
        << status.error_message();
  }
}

// Watch over the wire: the label's first state, then its change as the application makes it, under
// the same element id; cancelling ends the stream and the server keeps serving.
TEST_F(SwingEndToEndTest, WatchFollowsALabelAsTheApplicationChangesIt) {
  select_main_window();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
  jab::WatchRequest request;
  request.set_selector("label[name='Pressed 0 times'], label[name='Watched Counter']");
  auto reader = stub_->Watch(&context, request);
  jab::WatchEvent added;
  ASSERT_TRUE(reader->Read(&added));
  EXPECT_EQ(added.kind(), jab::WatchEvent::ADDED);
  EXPECT_EQ(added.element().name(), "Pressed 0 times");
  EXPECT_EQ(added.element().role(), "label");
  jab::WatchEvent synced;
  ASSERT_TRUE(reader->Read(&synced));
  EXPECT_EQ(synced.kind(), jab::WatchEvent::SYNCED);

  ASSERT_TRUE(app_->command("rename counter Watched Counter"));
  jab::WatchEvent changed;
  ASSERT_TRUE(reader->Read(&changed));
  EXPECT_EQ(changed.kind(), jab::WatchEvent::CHANGED) << jab::WatchEvent::Kind_Name(changed.kind());
  EXPECT_EQ(changed.element_id(), added.element_id());
  EXPECT_EQ(changed.element().name(), "Watched Counter");

  context.TryCancel();
  while (reader->Read(&changed)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(wait_for(locator("label[name='Watched Counter']", 0)).ok());
}

// Watch over a tree while a row is expanded: the tree's reload keeps every row's element id (its
// rows are made anew on every read; the bridge tells them apart by their place in the tree's
// model), so the stream reports the rows that now show and the expanded row, and nothing else. A
// change after the expansion (the counter label) bounds what the expansion reported.
TEST_F(SwingEndToEndTest, WatchReportsOnlyTheRowsAnExpansionShowsAndTheExpandedRow) {
  select_main_window();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
  jab::WatchRequest request;
  request.set_selector(
      "tree[name='Test Tree'] *:require-state(showing), label[name='Pressed 0 times'], "
      "label[name='Expansion Seen']");
  auto reader = stub_->Watch(&context, request);
  std::map<std::string, std::uint64_t> ids;
  jab::WatchEvent event;
  while (reader->Read(&event) && event.kind() != jab::WatchEvent::SYNCED) {
    ASSERT_EQ(event.kind(), jab::WatchEvent::ADDED);
    ids[event.element().name()] = event.element_id();
  }
  ASSERT_EQ(event.kind(), jab::WatchEvent::SYNCED);
  EXPECT_EQ(ids.size(), 4u) << "Root, Fruits, Vegetables and the counter";
  ASSERT_TRUE(ids.contains("Vegetables"));

  // Vegetables is the last row: nothing below it moves.
  ASSERT_TRUE(app_->command("expand tree 2")) << app_->error_output();
  ASSERT_TRUE(app_->command("rename counter Expansion Seen"));
  std::multiset<std::string> seen;
  bool counter_changed = false;
  std::map<std::string, std::uint64_t> added;
  while (!counter_changed || seen.size() < 3) {
    ASSERT_TRUE(reader->Read(&event)) << "the stream ended";
    const std::string kind = jab::WatchEvent::Kind_Name(event.kind());
    if (event.element().name() == "Expansion Seen") {
      EXPECT_EQ(kind, "CHANGED");
      EXPECT_EQ(event.element_id(), ids["Pressed 0 times"]);
      counter_changed = true;
      continue;
    }
    seen.insert(kind + " " + event.element().name());
    if (event.kind() == jab::WatchEvent::ADDED) added[event.element().name()] = event.element_id();
    if (event.kind() == jab::WatchEvent::CHANGED) {
      EXPECT_EQ(event.element_id(), ids[event.element().name()]) << event.element().name();
      EXPECT_NE(std::find(event.element().states().begin(), event.element().states().end(), "expanded"),
                event.element().states().end());
    }
    if (seen.size() > 3) break;  // more than the expansion gives: the comparison below shows it
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"ADDED Carrot", "ADDED Potato", "CHANGED Vegetables"}));
  for (const auto& [name, id] : added) {
    for (const auto& [old_name, old_id] : ids) EXPECT_NE(id, old_id) << name << " took " << old_name << "'s id";
  }
  context.TryCancel();
  while (reader->Read(&event)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(SwingEndToEndTest, RefreshTreeSeesWhatTheApplicationChanged) {
  ASSERT_NE(select_main_window(), 0u);
  ASSERT_TRUE(app_->command("add Refreshed"));
  ASSERT_TRUE(app_->command("sync"));
  grpc::ClientContext context;
  jab::Empty empty;
  ASSERT_TRUE(stub_->RefreshTree(&context, jab::Empty(), &empty).ok());
  // Right after the rebuild, without waiting.
  EXPECT_EQ(all("push_button[name='Refreshed']").size(), 1u);
  EXPECT_TRUE(wait_for(locator("push_button[name='Refreshed']", 0)).ok());
}

TEST_F(SwingEndToEndTest, WaitForAndRaceSeeAnElementCreatedAfterTheCall) {
  ASSERT_NE(select_main_window(), 0u);
  auto waited = std::async(std::launch::async, [&] { return wait_for(locator("push_button[name='Late One']")); });
  auto raced = std::async(std::launch::async, [&] {
    grpc::ClientContext context;
    jab::RaceRequest request;
    request.add_selectors("dialog[name='never']");
    request.add_selectors("panel[name='Dynamic Panel'] > push_button[name='Late One']");
    request.set_timeout_ms(kLongWait);
    jab::RaceResponse response;
    grpc::Status status = stub_->Race(&context, request, &response);
    return std::make_pair(status, response.index());
  });
  // Both calls are under way (the element does not exist yet).
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  const auto added = Clock::now();
  ASSERT_TRUE(app_->command("add Late One"));
  grpc::Status status = waited.get();
  EXPECT_TRUE(status.ok()) << status.error_message();
  auto [race_status, index] = raced.get();
  EXPECT_TRUE(race_status.ok()) << race_status.error_message();
  EXPECT_EQ(index, 1u);
  EXPECT_LT(Clock::now() - added, std::chrono::milliseconds(kLongWait));
}

constexpr const char* kClosed = "The selected window has closed. Call SelectWindow to select another.";

// A change the application makes on its own reaches the snapshot through the
// bridge's events: a wait that never refreshes sees it. Each case names what
// must not match before the command and matches only once the change is in.
TEST_F(SwingEndToEndTest, WaitsWithoutRefreshSeeWhatTheApplicationChanged) {
  ASSERT_NE(select_main_window(), 0u);
  struct Case {
    const char* what;
    const char* command;
    const char* scope;     // dumped when the wait fails
    const char* selector;  // matches only after the command
  };
  const Case cases[] = {
      {"a label's new text", "settext counter Counted Anew", "label", "label[name='Counted Anew']"},
      {"a tree row expanded: its children appear", "expand tree 1", "tree[name='Test Tree']",
       "tree[name='Test Tree'] [name='Fruits']:require-state(expanded) [name='Cherry']:require-state(showing)"},
      {"the tree row collapsed: its children go", "collapse tree 1", "tree[name='Test Tree']",
       "tree[name='Test Tree']:has([name='Fruits']:require-state(collapsed))"
       ":not(:has([name='Apple']:require-state(showing)))"},
      {"a list item selected", "select-item list 2", "list[name='Test List']",
       "list[name='Test List'] > label[name='Three']:require-state(selected)"},
      {"another list item selected", "select-item list 4", "list[name='Test List']",
       "list[name='Test List']:has(> label[name='Five']:require-state(selected))"
       ":not(:has(> label[name='Three']:require-state(selected)))"},
      {"a table row selected", "select-item table 1", "table[name='Data Table']",
       "table[name='Data Table'] > [name='r1c0']:require-state(selected) + [name='r1c1']:require-state(selected)"},
      {"a table cell's new data", "setcell table 2 1 Changed Cell", "table[name='Data Table']",
       "table[name='Data Table'] > [name='r2c0'] + [name='Changed Cell']"},
      {"a combo box's popup opened: its entries show", "popup combo show", "combo_box",
       "combo_box:require-state(expanded) list > label[name='Beta']:require-state(showing)"},
      // The combo box keeps its (empty) name: the entry shows as selected.
      {"a combo box's entry changed", "select-item combo 2", "combo_box",
       "combo_box list > label[name='Gamma']:require-state(selected)"},
      // (The Order Corner's combo box, named, stays collapsed throughout.)
      {"the combo box's popup closed", "popup combo hide", "combo_box", "combo_box[name='']:require-state(collapsed)"},
  };
  for (const Case& change : cases) {
    SCOPED_TRACE(change.what);
    EXPECT_TRUE(all(change.selector).empty()) << "matches before the change";
    ASSERT_TRUE(app_->command(change.command)) << app_->error_output();
    grpc::Status status = wait_for(locator(change.selector, kLongWait, false));
    if (!status.ok()) {
      std::string dump;
      std::vector<jab::ElementInfo> elements = all(change.scope);
      for (const auto& element : all(std::string(change.scope) + " *")) elements.push_back(element);
      for (const auto& element : elements) {
        dump += "\n  " + element.role() + " '" + element.name() + "' depth " + std::to_string(element.depth()) + ":";
        for (const auto& state : element.states()) dump += " " + state;
      }
      ADD_FAILURE() << status.error_message() << "; under " << change.scope << ":" << dump;
    }
  }

  // A slider's value is no part of an element's information nor of a
  // selector: the snapshot's slider is read through the bridge at once.
  ASSERT_TRUE(app_->command("setvalue slider 80"));
  {
    grpc::ClientContext context;
    jab::ValueResponse value;
    grpc::Status status = stub_->GetValue(&context, locator("slider[name='Test Slider']", 0), &value);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(value.current(), "80");
  }

  // A dialog closed by its own button: a wait on the selected dialog ends
  // with the closed-window status, not at its time-out.
  const auto click = [&](const std::string& selector) {
    grpc::ClientContext context;
    jab::DoActionRequest request;
    *request.mutable_locator() = locator(selector, kLongWait, false);
    request.mutable_action()->set_name("click");
    jab::Empty empty;
    return stub_->DoAction(&context, request, &empty);
  };
  grpc::Status opened = click("push_button[name='Open Dialog']");
  ASSERT_TRUE(opened.ok()) << opened.error_message();
  auto dialog = wait_for_window("Test Dialog");
  ASSERT_TRUE(dialog.has_value());
  ASSERT_TRUE(select(*dialog, "Test Dialog").ok());
  auto waiting = std::async(std::launch::async, [&] { return wait_for(locator("dialog[name='never']")); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  grpc::Status ok = click("push_button[name='OK']");
  ASSERT_TRUE(ok.ok()) << ok.error_message();
  EXPECT_TRUE(app_->wait_for_line("dialog ok Test Dialog"));
  grpc::Status ended = waiting.get();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << ended.error_message();
  EXPECT_EQ(ended.error_message(), kClosed);

  // A window hidden and kept for reuse, as applications keep their search
  // dialogs, has closed for the wait as well.
  ASSERT_TRUE(app_->command("open-dialog Kept Dialog"));
  auto kept = wait_for_window("Kept Dialog");
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(select(*kept, "Kept Dialog").ok());
  auto hidden_wait = std::async(std::launch::async, [&] { return wait_for(locator("dialog[name='never']")); });
  EXPECT_EQ(hidden_wait.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  ASSERT_TRUE(app_->command("hide Kept Dialog"));
  grpc::Status hidden = hidden_wait.get();
  EXPECT_EQ(hidden.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << hidden.error_message();
  EXPECT_EQ(hidden.error_message(), kClosed);
}

// Closing the frame makes Swing report it neither visible nor showing, which
// the bridge forwards as a state change of its root.
TEST_F(SwingEndToEndTest, AClosedWindowEndsAWaitAndIsReportedClosed) {
  ASSERT_TRUE(app_->command("open-frame Second Frame"));
  auto second = wait_for_window("Second Frame");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(select(*second, "Second Frame").ok());
  EXPECT_TRUE(wait_for(locator("push_button[name='Close']", 0)).ok());
  // A wait under way when the window closes ends then, not at its time-out.
  auto waiting = std::async(std::launch::async, [&] { return wait_for(locator("dialog[name='never']")); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  const auto closed_at = Clock::now();
  ASSERT_TRUE(app_->command("close Second Frame"));
  grpc::Status ended = waiting.get();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << ended.error_message();
  EXPECT_EQ(ended.error_message(), kClosed);
  EXPECT_LT(Clock::now() - closed_at, std::chrono::milliseconds(kLongWait / 2));
  {
    grpc::ClientContext hwnd_context;
    jab::GetSelectedWindowHwndResponse hwnd;
    grpc::Status status = stub_->GetSelectedWindowHwnd(&hwnd_context, jab::Empty(), &hwnd);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), kClosed);
    grpc::ClientContext refresh_context;
    jab::Empty empty;
    grpc::Status refreshed = stub_->RefreshTree(&refresh_context, jab::Empty(), &empty);
    EXPECT_EQ(refreshed.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(refreshed.error_message(), kClosed);
    grpc::ClientContext all_context;
    jab::GetInfoFromAllResponse all;
    grpc::Status listed = stub_->GetInfoFromAll(&all_context, locator("*"), &all);
    EXPECT_EQ(listed.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(listed.error_message(), kClosed);
  }
  // Another window of the same application can be selected again.
  ASSERT_NE(select_main_window(), 0u);
  EXPECT_TRUE(wait_for(locator("push_button[name='Press Me']", 0)).ok());
}

// The bridge reports the end of the killed JVM's connection as its shutdown.
TEST_F(SwingEndToEndTest, AKilledApplicationEndsAWaitAndTheServerKeepsServing) {
  ASSERT_NE(select_main_window(), 0u);
  auto killed_wait = std::async(std::launch::async, [&] { return wait_for(locator("dialog[name='never']")); });
  EXPECT_EQ(killed_wait.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  const auto killed_at = Clock::now();
  app_->kill_now();
  grpc::Status ended = killed_wait.get();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::FAILED_PRECONDITION) << ended.error_message();
  EXPECT_EQ(ended.error_message(), kClosed);
  EXPECT_LT(Clock::now() - killed_at, std::chrono::milliseconds(kLongWait / 2));
  {
    grpc::ClientContext context;
    jab::ElementInfo info;
    grpc::Status status = stub_->GetInfo(&context, locator("push_button", 0), &info);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), kClosed);
  }

  // The server still serves, and another application's window can be selected.
  std::string error;
  second_app_ = SwingApp::start_test_app(&error);
  ASSERT_NE(second_app_, nullptr) << error;
  const auto deadline = Clock::now() + testing::kStartTimeout;
  std::optional<std::uint64_t> fresh;
  while (!fresh && Clock::now() < deadline) {
    grpc::ClientContext context;
    jab::ListJavaWindowsResponse windows;
    ASSERT_TRUE(stub_->ListJavaWindows(&context, jab::Empty(), &windows).ok());
    for (const auto& window : windows.windows()) {
      if (window.title() == testing::kMainTitle &&
          static_cast<std::int32_t>(window.hwnd() >> 32) == second_app_->vm_id()) {
        fresh = window.hwnd();
      }
    }
    if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fresh.has_value());
  grpc::Status selected = select(*fresh, testing::kMainTitle);
  ASSERT_TRUE(selected.ok()) << selected.error_message();
  EXPECT_TRUE(wait_for(locator("push_button[name='Press Me']")).ok());
}

// Stops a process until destroyed, which continues it whatever the test's outcome.
class StoppedProcess {
 public:
  // SIGSTOP is delivered on its own time: wait until the kernel shows the process stopped ("T").
  explicit StoppedProcess(pid_t pid) : pid_(pid) {
    ::kill(pid_, SIGSTOP);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (state() != 'T' && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  ~StoppedProcess() { resume(); }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  // The state letter of /proc/PID/stat, which follows the parenthesised command name.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  }

  pid_t pid_;
};

// A stopped application is not a closed window: RefreshTree answers
// UNAVAILABLE saying the application does not respond, the snapshot is still
// read, and once the application is continued the same selection refreshes
// and is driven as before.
TEST_F(SwingEndToEndTest, AStoppedApplicationIsUnavailableNotClosedUntilItIsContinued) {
  ASSERT_NE(select_main_window(), 0u);
  const std::string kNotResponding = "The selected window's application does not respond (JAB call ";
  auto refresh = [&] {
    grpc::ClientContext context;
    jab::Empty empty;
    return stub_->RefreshTree(&context, jab::Empty(), &empty);
  };
  auto get_info = [&](const std::string& selector) {
    grpc::ClientContext context;
    jab::ElementInfo info;
    return stub_->GetInfo(&context, locator(selector, 0), &info);
  };
  {
    StoppedProcess stopped(app_->pid());
    // The first call to reach the stopped application waits out the bridge's call time-out: this
    // refresh, or the tree updater applying events the application sent just before it stopped.
    // Either way readers still get the snapshot.
    auto first = std::async(std::launch::async, refresh);
    grpc::Status read_meanwhile = get_info("push_button[name='Press Me']");
    EXPECT_TRUE(read_meanwhile.ok()) << read_meanwhile.error_message();
    grpc::Status first_refresh = first.get();
    EXPECT_EQ(first_refresh.error_code(), grpc::StatusCode::UNAVAILABLE) << first_refresh.error_message();
    // Later ones fail at once.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      grpc::Status refreshed = refresh();
      EXPECT_EQ(refreshed.error_code(), grpc::StatusCode::UNAVAILABLE) << refreshed.error_message();
      EXPECT_EQ(refreshed.error_message().rfind(kNotResponding, 0), 0u) << refreshed.error_message();
      grpc::Status read = get_info("push_button[name='Press Me']");
      EXPECT_TRUE(read.ok()) << read.error_message();
    }
  }
  // Continued, the JVM answers again: the selection was kept and refreshes.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kLongWait);
  grpc::Status refreshed = refresh();
  while (!refreshed.ok() && refreshed.error_code() == grpc::StatusCode::UNAVAILABLE && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    refreshed = refresh();
  }
  ASSERT_TRUE(refreshed.ok()) << refreshed.error_message();
  grpc::Status read = get_info("push_button[name='Press Me']");
  EXPECT_TRUE(read.ok()) << read.error_message();
  EXPECT_TRUE(wait_for(locator("push_button[name='Press Me']")).ok());
}

// An application whose event thread is busy for longer than the agent waits for it has not
// closed its window: RefreshTree answers UNAVAILABLE, keeps the snapshot, and refreshes once the
// event thread is free again.
TEST_F(SwingEndToEndTest, ABusyApplicationIsUnavailableNotClosed) {
  ASSERT_NE(select_main_window(), 0u);
  auto refresh = [&] {
    grpc::ClientContext context;
    jab::Empty empty;
    return stub_->RefreshTree(&context, jab::Empty(), &empty);
  };
  // Longer than the two reads of the root that a refresh may make, each given up by the agent.
  ASSERT_TRUE(app_->send("sleep 20000"));
  ASSERT_TRUE(app_->wait_for_line("sleeping"));
  grpc::Status busy = refresh();
  EXPECT_EQ(busy.error_code(), grpc::StatusCode::UNAVAILABLE) << busy.error_message();
  EXPECT_EQ(busy.error_message().rfind("The selected window's application does not respond", 0), 0u)
      << busy.error_message();
  grpc::ClientContext context;
  jab::ElementInfo info;
  grpc::Status read = stub_->GetInfo(&context, locator("push_button[name='Press Me']", 0), &info);
  EXPECT_TRUE(read.ok()) << read.error_message();
  ASSERT_TRUE(app_->wait_for_line("done sleep", std::chrono::seconds(60)));
  grpc::Status refreshed = refresh();
  EXPECT_TRUE(refreshed.ok()) << refreshed.error_message();
  EXPECT_TRUE(wait_for(locator("push_button[name='Press Me']")).ok());
}

// A text read while the application's event thread is busy is no text: asked to report bridge
// errors, GetText answers UNAVAILABLE; asked plainly, the empty text. Nothing of it is kept: once
// the event thread is free, the real text comes without a refresh.
TEST_F(SwingEndToEndTest, ATextReadDuringAStallFailsAndTheNextReadAnswersTheText) {
  ASSERT_NE(select_main_window(), 0u);
  const std::string kField = "text:require-state(single_line)";
  auto read = [&](bool report, std::string* text) {
    grpc::ClientContext context;
    jab::Locator request = locator(kField, 0);
    request.set_report_bridge_errors(report);
    jab::GetTextResponse response;
    grpc::Status status = stub_->GetText(&context, request, &response);
    *text = response.text();
    return status;
  };
  // Each read below is given up by the agent after its wait; the stall outlasts both with room.
  ASSERT_TRUE(app_->send("sleep 30000"));
  ASSERT_TRUE(app_->wait_for_line("sleeping"));
  std::string text = "unset";
  grpc::Status reported = read(true, &text);
  EXPECT_EQ(reported.error_code(), grpc::StatusCode::UNAVAILABLE) << reported.error_message();
  EXPECT_EQ(reported.error_message().rfind("The selected window's application does not respond (JAB call ", 0), 0u)
      << reported.error_message();
  grpc::Status plain = read(false, &text);
  EXPECT_TRUE(plain.ok()) << plain.error_message();
  EXPECT_EQ(text, "");
  ASSERT_TRUE(app_->wait_for_line("done sleep", std::chrono::seconds(90)));
  for (bool report : {false, true}) {
    SCOPED_TRACE(report ? "reporting" : "plain");
    grpc::Status status = read(report, &text);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(text, "Field text");
  }
}

// A method beyond the twelve reports a stopped application as UNAVAILABLE with RefreshTree's text,
// not as an internal error, and works again once the application is continued.
TEST_F(SwingEndToEndTest, AStoppedApplicationsValueIsUnavailable) {
  ASSERT_NE(select_main_window(), 0u);
  auto value = [&](jab::ValueResponse* response) {
    grpc::ClientContext context;
    return stub_->GetValue(&context, locator("slider[name='Test Slider']", 0), response);
  };
  {
    StoppedProcess stopped(app_->pid());
    jab::ValueResponse response;
    grpc::Status status = value(&response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
    EXPECT_EQ(status.error_message().rfind("The selected window's application does not respond (JAB call ", 0), 0u)
        << status.error_message();
    EXPECT_TRUE(status.error_message().ends_with(". Call RefreshTree once it responds again."))
        << status.error_message();
  }
  // Continued, the JVM answers again once a call has reached it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kLongWait);
  jab::ValueResponse response;
  grpc::Status status = value(&response);
  while (status.error_code() == grpc::StatusCode::UNAVAILABLE && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = value(&response);
  }
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(response.current(), "50");
}

// GetInfoFromAll lists a pre-order walk of the window: read back as a tree
// (each element's parent is the closest earlier element one level up), every
// element has exactly its reported number of children, in ascending child
// index; one-element methods take the first match of that order.
TEST_F(SwingEndToEndTest, ResultsComeInDocumentOrder) {
  ASSERT_NE(select_main_window(), 0u);
  // A subtree replaced after the selection (fresh ids) must not change the order.
  ASSERT_TRUE(app_->command("add Ordered"));
  ASSERT_TRUE(wait_for(locator("push_button[name='Ordered']")).ok());
  const std::vector<jab::ElementInfo> everything = all("*");
  ASSERT_GT(everything.size(), 20u);
  EXPECT_EQ(everything.front().depth(), 0);
  std::vector<std::size_t> open;  // the chain of ancestors of the current element
  std::vector<int> children_seen(everything.size(), 0);
  std::vector<int> last_index(everything.size(), -1);
  for (std::size_t i = 0; i < everything.size(); ++i) {
    const jab::ElementInfo& info = everything[i];
    ASSERT_LE(static_cast<std::size_t>(info.depth()), open.size()) << i << " " << info.name();
    open.resize(static_cast<std::size_t>(info.depth()));
    if (!open.empty()) {
      const std::size_t parent = open.back();
      ++children_seen[parent];
      if (info.index_in_parent() >= 0) {
        EXPECT_GT(info.index_in_parent(), last_index[parent]) << info.role() << " " << info.name();
        last_index[parent] = info.index_in_parent();
      }
    }
    open.push_back(i);
  }
  for (std::size_t i = 0; i < everything.size(); ++i) {
    EXPECT_EQ(children_seen[i], everything[i].children_count()) << everything[i].role() << " " << everything[i].name();
  }

  auto same = [](const jab::ElementInfo& a, const jab::ElementInfo& b) {
    return a.name() == b.name() && a.role() == b.role() && a.depth() == b.depth() &&
           a.index_in_parent() == b.index_in_parent() && a.x() == b.x() && a.y() == b.y();
  };
  for (const std::string role : {"push_button", "label", "menu"}) {
    SCOPED_TRACE(role);
    std::vector<jab::ElementInfo> expected;
    for (const auto& info : everything) {
      if (info.role() == role) expected.push_back(info);
    }
    ASSERT_FALSE(expected.empty());
    const std::vector<jab::ElementInfo> found = all(role);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(same(found[i], expected[i])) << found[i].name();
    grpc::ClientContext context;
    jab::ElementInfo first;
    ASSERT_TRUE(stub_->GetInfo(&context, locator(role, 0), &first).ok());
    EXPECT_TRUE(same(first, expected.front())) << first.name() << " instead of " << expected.front().name();
  }
}

}  // namespace
}  // namespace corvane
