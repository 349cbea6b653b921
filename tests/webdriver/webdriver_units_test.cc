// The WebDriver endpoint's translations, as tables: the protocol's keys to the service's key
// requests, the service's statuses to the protocol's errors, element references, XML names; and
// the side endpoints' registry of what they run, which their stop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "server/call_cancellation.h"

#include "server/command_line.h"
#include "server/startup.h"
#include "server/status_texts.h"
#include "webdriver/element_refs.h"
#include "webdriver/key_input.h"
#include "webdriver/page_source.h"
#include "webdriver/running_calls.h"
#include "webdriver/wire_errors.h"

namespace corvane::webdriver {
namespace {

// A request list as text: "keys[Ctrl+A,Enter] text[ab]" per request (its chords are sent before its
// text), joined by " | ".
std::string dump(const std::vector<jab::KeysRequest>& requests) {
  std::string out;
  for (const jab::KeysRequest& request : requests) {
    if (!out.empty()) out += " | ";
    std::string keys;
    for (const std::string& key : request.keys()) keys += (keys.empty() ? "" : ",") + key;
    if (!keys.empty()) out += "keys[" + keys + "]";
    if (!request.text().empty()) out += (keys.empty() ? "" : " ") + std::string("text[") + request.text() + "]";
  }
  return out;
}

struct KeysCase {
  std::string text;
  std::string expected;
};

TEST(KeysForText, TypedTextChordsAndHeldModifiers) {
  const KeysCase cases[] = {
      {"hello", "text[hello]"},
      {"ab\xEE\x80\x87"
       "c",
       "text[ab] | keys[Enter] text[c]"},  // U+E007 enter
      {"\xEE\x80\x89"
       "a\xEE\x80\x89"
       "b",
       "keys[Ctrl+a] text[b]"},  // Ctrl pressed twice: released
      {"\xEE\x80\x89\xEE\x80\x88"
       "s",
       "keys[Ctrl+Shift+s]"},  // Ctrl, Shift held
      {"\xEE\x80\x88"
       "ab\xEE\x80\x80"
       "c",
       "text[ABc]"},                                    // Shift, then U+E000
      {"\xEE\x80\x88\xEE\x80\x84", "keys[Shift+Tab]"},  // U+E004 with Shift
      {"\xEE\x80\x83\xEE\x80\x83", "keys[Backspace,Backspace]"},
      {"\xEE\x80\xB1\xEE\x80\xBC", "keys[F1,F12]"},
      {"\xEE\x80\x8A+", "keys[Alt+Plus]"},
      {"", ""},
  };
  for (const KeysCase& c : cases) {
    HeldModifiers held;
    auto requests = keys_for_text(c.text, held);
    ASSERT_TRUE(requests.has_value()) << c.text;
    EXPECT_EQ(dump(*requests), c.expected) << c.text;
  }
}

TEST(KeysForText, ModifiersStillHeldAtTheEndAreReported) {
  HeldModifiers held;
  ASSERT_TRUE(keys_for_text("\xEE\x80\x89", held).has_value());
  EXPECT_TRUE(held.ctrl);
  EXPECT_EQ(held.names(), std::vector<std::string>{"Ctrl"});
}

TEST(KeysForText, RefusesKeysNoApplicationKeyPressesAndNonUtf8) {
  for (const std::string& text : {std::string("\xEE\x80\x81"), std::string("\xEE\x80\x85"), std::string("\xFF")}) {
    HeldModifiers held;
    auto requests = keys_for_text(text, held);
    ASSERT_FALSE(requests.has_value());
    EXPECT_EQ(requests.error().code, ErrorCode::InvalidArgument);
  }
}

struct StatusCase {
  grpc::StatusCode status;
  std::string message;
  CommandKind kind;
  std::string expected;  // the error's name on the wire
  int http;
};

TEST(ErrorFromStatus, OneTableForEveryCommand) {
  const StatusCase cases[] = {
      {grpc::StatusCode::INVALID_ARGUMENT, "bad", CommandKind::Act, "invalid argument", 400},
      {grpc::StatusCode::NOT_FOUND, "none", CommandKind::Find, "no such element", 404},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "No element matched", CommandKind::Find, "no such element", 404},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "No element matched", CommandKind::Act, "stale element reference", 404},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "No Java window", CommandKind::Window, "timeout", 500},
      {grpc::StatusCode::FAILED_PRECONDITION, kSelectedWindowClosed, CommandKind::Act, "no such window", 404},
      {grpc::StatusCode::FAILED_PRECONDITION, kNoWindowSelected, CommandKind::Read, "no such window", 404},
      {grpc::StatusCode::FAILED_PRECONDITION, "element is disabled", CommandKind::Act, "element not interactable", 400},
      {grpc::StatusCode::FAILED_PRECONDITION, kNoEditableText, CommandKind::Act, "invalid element state", 400},
      {grpc::StatusCode::FAILED_PRECONDITION, "element is not showing", CommandKind::Screenshot,
       "unable to capture screen", 500},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "Too many screenshots", CommandKind::Screenshot,
       "unable to capture screen", 500},
      {grpc::StatusCode::UNAVAILABLE, "does not respond", CommandKind::Read, "unknown error", 500},
      {grpc::StatusCode::INTERNAL, "JAB call failed", CommandKind::Act, "unknown error", 500},
  };
  for (const StatusCase& c : cases) {
    const WireError error = error_from_status(grpc::Status(c.status, c.message), c.kind);
    EXPECT_EQ(error_name(error.code), c.expected) << c.message;
    EXPECT_EQ(http_status(error.code), c.http) << c.message;
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(ElementRefs, RoundTripAndRefuseWhatIsNoReference) {
  auto parsed = parse_element_ref(to_text(ElementRef{17, 42}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->serial, 17u);
  EXPECT_EQ(parsed->node, 42u);
  for (const char* text : {"", "-", "17-", "-42", "17-42x", "a-1", "17--42", "1-99999999999999999999999"}) {
    EXPECT_FALSE(parse_element_ref(text).has_value()) << text;
  }
}

TEST(PageSource, RolesAreXmlNamesAndAttributesAreEscaped) {
  EXPECT_EQ(xml_name_of_role("push_button"), "push_button");
  EXPECT_EQ(xml_name_of_role("push button"), "push_button");
  EXPECT_EQ(xml_name_of_role("3d view"), "_3d_view");
  EXPECT_EQ(xml_name_of_role(""), "_");
  EXPECT_EQ(xml_attribute_text("a<b>&\"c\"\n\x01"), "a&lt;b&gt;&amp;&quot;c&quot;&#10;\xEF\xBF\xBD");
}

TEST(WebDriverCommandLine, AddressPortAndSessions) {
  const char* with[] = {"corvane-server", "--webdriver", "4444", "--webdriver-sessions", "8", "0.0.0.0", "5000"};
  auto args = parse_command_line(7, with);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->webdriver, "4444");
  EXPECT_EQ(args->webdriver_sessions, 8u);
  EXPECT_EQ(args->address, "0.0.0.0");
  const char* without[] = {"corvane-server"};
  auto defaults = parse_command_line(1, without);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_FALSE(defaults->webdriver.has_value());
  EXPECT_EQ(defaults->webdriver_sessions, 4u);
  const char* none[] = {"corvane-server", "--webdriver-sessions", "0"};
  auto refused = parse_command_line(3, none);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 2);

  const std::pair<const char*, const char*> addresses[] = {
      {"4444", "127.0.0.1:4444"}, {"0.0.0.0:4444", "0.0.0.0:4444"}, {"[::1]:4444", "[::1]:4444"}, {"0", "127.0.0.1:0"}};
  for (const auto& [text, expected] : addresses) {
    auto address = parse_side_endpoint_address(text);
    ASSERT_TRUE(address.has_value()) << text;
    EXPECT_EQ(to_text(*address), expected);
  }
  for (const char* text : {"", "localhost:4444", "4444x", "127.0.0.1:70000"}) {
    EXPECT_FALSE(parse_side_endpoint_address(text).has_value()) << text;
  }
}

// A call that waits as the service's waits do (a waker on its cancellation, a condition that
// includes cancelled()) ends as soon as the endpoint stops, long before its own time-out; what
// starts after the stop is refused.
TEST(RunningCalls, AStopWakesTheRunningCallsAndRefusesLaterOnes) {
  RunningCalls running;
  std::promise<void> waiting;
  std::atomic<bool> admitted{false};
  std::atomic<bool> woken_by_cancellation{false};
  std::vector<std::thread> calls;
  for (int i = 0; i < 2; ++i) {
    calls.emplace_back([&, first = i == 0] {
      Mutex mutex;
      CondVar changed;
      CallCancellation cancellation;
      const RunningCalls::Call call(running, cancellation);
      admitted = call.admitted();
      if (!call.admitted()) return;  // its handler answers that the server is shutting down
      CallCancellation::CurrentScope current(cancellation);
      CallCancellation::WakerScope waker([&] {
        MutexLock lock(mutex);
        changed.notify_all();
      });
      if (first) waiting.set_value();
      MutexLock lock(mutex);
      // An hour: only the cancellation ends this wait within the test's time.
      changed.wait_for(lock, std::chrono::hours(1), [&] { return waker.cancelled(); });
      if (first) woken_by_cancellation = waker.cancelled();
    });
    if (i == 0) {
      waiting.get_future().wait();
      EXPECT_TRUE(admitted);
      EXPECT_FALSE(running.stopping());
      running.stop();
      EXPECT_TRUE(running.stopping());
    }
  }
  for (std::thread& call : calls) call.join();
  EXPECT_TRUE(woken_by_cancellation);
  EXPECT_FALSE(admitted);  // the second call, which came after the stop
  // Nor does a stream start after the stop; its stop is never run.
  int late_stops = 0;
  EXPECT_FALSE(running.add_stream([&] { ++late_stops; }).has_value());
  running.stop();
  EXPECT_EQ(late_stops, 0);
}

TEST(RunningCalls, AStopEndsEachOpenStreamOnceAndNoneThatEnded) {
  RunningCalls running;
  int stops[3] = {0, 0, 0};
  std::optional<RunningCalls::StreamId> ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = running.add_stream([&stops, i] { ++stops[i]; });
    ASSERT_TRUE(ids[i].has_value());
  }
  EXPECT_NE(*ids[0], *ids[1]);
  running.remove_stream(*ids[1]);  // its page went away before the stop
  running.stop();
  running.stop();
  running.remove_stream(*ids[0]);  // the stream's own end, after the stop
  EXPECT_EQ(stops[0], 1);
  EXPECT_EQ(stops[1], 0);
  EXPECT_EQ(stops[2], 1);
  // A call that ended before the stop is not cancelled by it.
  RunningCalls other;
  CallCancellation ended;
  { const RunningCalls::Call call(other, ended); }
  other.stop();
  EXPECT_FALSE(ended.cancelled());
}

}  // namespace
}  // namespace corvane::webdriver
