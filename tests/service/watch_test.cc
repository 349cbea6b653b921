// Watch, the server-streaming method: the service with the fake bridge behind the real gRPC server,
// read by a real client over loopback. The stream's sequence (first the matches and SYNCED, then
// additions, removals and changes, a replaced snapshot, a closed window), its refusals, a reader
// that falls behind (coalesced, never holding the snapshot), and a stream's end (cancellation,
// server shutdown) freeing everything it held, with no thread held while it is open.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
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
#include "tests/support/service_fixture.h"
#include "wrapper/snapshot/tree_updater.h"

namespace corvane {
namespace {

using fake_bridge::Element;
using fake_bridge::ElementId;

constexpr std::uint64_t kMainWindow = 0x100;
constexpr std::uint64_t kOtherWindow = 0x200;
using test_support::eventually;
using test_support::kPatience;

Element element(std::u16string role, std::u16string name) {
  return test_support::element(std::move(role), std::move(name), u"enabled,visible,showing");
}

// One Watch stream as a client reads it.
class Stream {
 public:
  Stream(jab::JabService::Stub& stub, const std::string& selector) {
    context_.set_deadline(std::chrono::system_clock::now() + kPatience);
    jab::WatchRequest request;
    request.set_selector(selector);
    reader_ = stub.Watch(&context_, request);
  }
  // The next event; fails the test when the stream ends instead.
  jab::WatchEvent next() {
    jab::WatchEvent event;
    EXPECT_TRUE(reader_->Read(&event)) << "the stream ended: " << finish().error_message();
    return event;
  }
  // Events up to and including the next SYNCED.
  std::vector<jab::WatchEvent> until_synced() {
    std::vector<jab::WatchEvent> events;
    jab::WatchEvent event;
    while (reader_->Read(&event)) {
      events.push_back(event);
      if (event.kind() == jab::WatchEvent::SYNCED) return events;
    }
    ADD_FAILURE() << "the stream ended before SYNCED";
    return events;
  }
  // Reads the rest of the stream; its status.
  grpc::Status finish() {
    jab::WatchEvent event;
    while (reader_->Read(&event)) rest_.push_back(event);
    return reader_->Finish();
  }
  void cancel() { context_.TryCancel(); }
  const std::vector<jab::WatchEvent>& rest() const { return rest_; }

 private:
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReader<jab::WatchEvent>> reader_;
  std::vector<jab::WatchEvent> rest_;
};

class WatchOverGrpc : public test_support::FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    root_ = fake_bridge::add_element(element(u"frame", u"Main"));
    left_ = add(root_, element(u"panel", u"Left"));
    right_ = add(root_, element(u"panel", u"Right"));
    status_ = add(left_, element(u"label", u"Idle"));
    count_ = add(left_, element(u"label", u"0 items"));
    add(right_, element(u"push button", u"OK"));
    fake_bridge::add_window({.hwnd = kMainWindow, .title = u"Main", .root = root_});
    const ElementId other = fake_bridge::add_element(element(u"frame", u"Other"));
    add(other, element(u"label", u"Elsewhere"));
    fake_bridge::add_window({.hwnd = kOtherWindow, .title = u"Other", .root = other});

    ASSERT_NO_FATAL_FAILURE(start_service());
    ASSERT_NO_FATAL_FAILURE(start_grpc_server());
    ASSERT_TRUE(select(kMainWindow).ok());
  }
  grpc::Status select(std::uint64_t hwnd) {
    grpc::ClientContext context;
    jab::WindowInfo window;
    window.set_hwnd(hwnd);
    jab::Empty empty;
    return stub_->SelectWindow(&context, window, &empty);
  }
  grpc::Status wait_for(const std::string& selector) {
    grpc::ClientContext context;
    jab::Locator locator;
    locator.set_selector(selector);
    locator.set_timeout_ms(120000);
    jab::Empty empty;
    return stub_->WaitFor(&context, locator, &empty);
  }
  static void rename(ElementId id, const std::u16string& name) {
    const std::u16string old = fake_bridge::element(id).name;
    fake_bridge::set_name(id, name);
    ASSERT_TRUE(fake_bridge::fire_name_change(id, old.c_str(), name.c_str()).delivered);
  }

  ElementId root_ = 0, left_ = 0, right_ = 0, status_ = 0, count_ = 0;
};

std::u16string step_name(int step) {
  const std::string digits = std::to_string(step);
  return u"Step " + std::u16string(digits.begin(), digits.end());
}

std::string kind_name(const jab::WatchEvent& event) { return jab::WatchEvent::Kind_Name(event.kind()); }

// "KIND name" for each event, to compare sequences at a glance.
std::vector<std::string> summary(const std::vector<jab::WatchEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) lines.push_back(kind_name(event) + " " + event.element().name());
  return lines;
}

TEST_F(WatchOverGrpc, SendsTheMatchesThenEveryAdditionRemovalAndChangeWithStableIds) {
  Stream stream(*stub_, "label");
  const auto first = stream.until_synced();
  EXPECT_EQ(summary(first), (std::vector<std::string>{"ADDED Idle", "ADDED 0 items", "SYNCED "}));
  ASSERT_EQ(first.size(), 3u);
  const std::uint64_t status_id = first[0].element_id();
  const std::uint64_t count_id = first[1].element_id();
  EXPECT_NE(status_id, 0u);
  EXPECT_NE(status_id, count_id);
  EXPECT_EQ(first[0].element().role(), "label");
  EXPECT_FALSE(first[2].snapshot_replaced());

  // A change: the same id, the new information.
  rename(status_, u"Busy");
  jab::WatchEvent changed = stream.next();
  EXPECT_EQ(kind_name(changed), "CHANGED");
  EXPECT_EQ(changed.element_id(), status_id);
  EXPECT_EQ(changed.element().name(), "Busy");

  // An element that stops matching is removed, with what was last sent of it; when it matches
  // again, while it stayed in the snapshot, it has its old id.
  fake_bridge::update_element(count_, [](Element& label) { label.role = label.role_en_US = u"text"; });
  ASSERT_TRUE(fake_bridge::fire_state_change(count_, u"enabled", u"enabled,visible").delivered);
  jab::WatchEvent removed = stream.next();
  EXPECT_EQ(kind_name(removed), "REMOVED");
  EXPECT_EQ(removed.element_id(), count_id);
  EXPECT_EQ(removed.element().name(), "0 items");
  fake_bridge::update_element(count_, [](Element& label) { label.role = label.role_en_US = u"label"; });
  ASSERT_TRUE(fake_bridge::fire_state_change(count_, u"enabled,visible", u"enabled").delivered);
  jab::WatchEvent back = stream.next();
  EXPECT_EQ(kind_name(back), "ADDED");
  EXPECT_EQ(back.element_id(), count_id);

  // An addition in another container leaves the others alone; its removal names its id.
  const ElementId late = add(right_, element(u"label", u"Late"));
  ASSERT_TRUE(fake_bridge::fire_child_change(right_, std::nullopt, late).delivered);
  jab::WatchEvent added = stream.next();
  EXPECT_EQ(kind_name(added), "ADDED");
  EXPECT_EQ(added.element().name(), "Late");
  EXPECT_NE(added.element_id(), status_id);
  EXPECT_NE(added.element_id(), count_id);
  fake_bridge::remove_child(right_, late);
  ASSERT_TRUE(fake_bridge::fire_child_change(right_, late, std::nullopt).delivered);
  jab::WatchEvent gone = stream.next();
  EXPECT_EQ(kind_name(gone), "REMOVED");
  EXPECT_EQ(gone.element_id(), added.element_id());
  EXPECT_EQ(gone.element().name(), "Late");

  // A container whose children are reloaded keeps the nodes of those still there: a reload that
  // also brings a new child reports that child alone, and the others keep their ids (the next
  // change of one names its old id; anything reported for the reload would come before it).
  const ElementId third = add(left_, element(u"label", u"Third"));
  ASSERT_TRUE(fake_bridge::fire_child_change(left_, std::nullopt, third).delivered);
  jab::WatchEvent appeared = stream.next();
  EXPECT_EQ(summary({appeared}), std::vector<std::string>{"ADDED Third"});
  for (std::uint64_t old : {status_id, count_id, added.element_id()}) EXPECT_NE(appeared.element_id(), old);
  ASSERT_TRUE(fake_bridge::fire_child_change(left_, std::nullopt, std::nullopt).delivered);
  rename(status_, u"Done");
  jab::WatchEvent renamed = stream.next();
  EXPECT_EQ(summary({renamed}), std::vector<std::string>{"CHANGED Done"});
  EXPECT_EQ(renamed.element_id(), status_id);
  stream.cancel();
  EXPECT_EQ(stream.finish().error_code(), grpc::StatusCode::CANCELLED);
}

// A container reloaded after its children changed in every way at once: one gone, one new, one
// renamed and moved, one moved only. The stream reports each of those, with the ids the kept ones
// had, and a new id for the new one; the one that stayed in place and unchanged is not reported.
TEST_F(WatchOverGrpc, AReloadReportsWhatCameWentAndChangedWithTheKeptIds) {
  const ElementId steady = add(left_, element(u"label", u"Steady"));  // left_: Idle, 0 items, Steady
  ASSERT_TRUE(fake_bridge::fire_child_change(left_, std::nullopt, steady).delivered);
  ASSERT_TRUE(wait_for("panel[name='Left'] > label[name='Steady']").ok());
  Stream stream(*stub_, "panel[name='Left'] > label");
  std::map<std::string, std::uint64_t> ids;
  for (const jab::WatchEvent& event : stream.until_synced()) {
    if (event.kind() == jab::WatchEvent::ADDED) ids[event.element().name()] = event.element_id();
  }
  ASSERT_EQ(ids.size(), 3u);

  // Idle, 0 items, Steady  ->  Fresh, Steady, Busy (was Idle): "0 items" gone, Fresh new, Idle
  // renamed and moved to the end; Steady moved from index 2 to 1 (its index in parent changed).
  fake_bridge::remove_child(left_, count_);
  fake_bridge::remove_child(left_, status_);
  fake_bridge::set_name(status_, u"Busy");
  fake_bridge::add_child(left_, status_);
  const ElementId fresh = fake_bridge::add_element(element(u"label", u"Fresh"));
  fake_bridge::add_child(left_, fresh, 0);
  ASSERT_TRUE(fake_bridge::fire_child_change(left_, std::nullopt, std::nullopt).delivered);
  std::map<std::string, jab::WatchEvent> got;
  for (int i = 0; i < 4; ++i) {
    const jab::WatchEvent event = stream.next();
    got[kind_name(event) + " " + event.element().name()] = event;
  }
  ASSERT_EQ(got.size(), 4u);
  ASSERT_TRUE(got.contains("REMOVED 0 items"));
  EXPECT_EQ(got["REMOVED 0 items"].element_id(), ids["0 items"]);
  ASSERT_TRUE(got.contains("ADDED Fresh"));
  for (const auto& [name, id] : ids) EXPECT_NE(got["ADDED Fresh"].element_id(), id) << name;
  ASSERT_TRUE(got.contains("CHANGED Busy"));
  EXPECT_EQ(got["CHANGED Busy"].element_id(), ids["Idle"]);
  EXPECT_EQ(got["CHANGED Busy"].element().index_in_parent(), 2);
  ASSERT_TRUE(got.contains("CHANGED Steady"));
  EXPECT_EQ(got["CHANGED Steady"].element_id(), ids["Steady"]);
  EXPECT_EQ(got["CHANGED Steady"].element().index_in_parent(), 1);
  // Nothing else: the next event is a later change's.
  rename(fresh, u"Fresher");
  EXPECT_EQ(summary({stream.next()}), std::vector<std::string>{"CHANGED Fresher"});
  stream.cancel();
  EXPECT_EQ(stream.finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(WatchOverGrpc, ANewSnapshotRemovesTheOldMatchesAndSyncsTheNewWithFreshIds) {
  Stream stream(*stub_, "label");
  const auto first = stream.until_synced();
  ASSERT_EQ(first.size(), 3u);

  struct Replacement {
    const char* what;
    std::function<grpc::Status()> replace;
    std::vector<std::string> expected;
  };
  const std::vector<Replacement> replacements = {
      {"another window selected",
       [&] { return select(kOtherWindow); },
       {"REMOVED Idle", "REMOVED 0 items", "ADDED Elsewhere", "SYNCED "}},
      {"the snapshot rebuilt",
       [&] {
         grpc::ClientContext context;
         jab::Empty empty;
         return stub_->RefreshTree(&context, jab::Empty(), &empty);
       },
       {"REMOVED Elsewhere", "ADDED Elsewhere", "SYNCED "}},
  };
  std::vector<std::uint64_t> given = {first[0].element_id(), first[1].element_id()};
  for (const Replacement& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    ASSERT_TRUE(replacement.replace().ok());
    const auto events = stream.until_synced();
    EXPECT_EQ(summary(events), replacement.expected);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().snapshot_replaced());
    for (const auto& event : events) {
      if (event.kind() != jab::WatchEvent::ADDED) continue;
      for (std::uint64_t old : given) EXPECT_NE(event.element_id(), old);
      given.push_back(event.element_id());
    }
  }
  stream.cancel();
  EXPECT_EQ(stream.finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(WatchOverGrpc, AClosedWindowRemovesEveryMatchAndEndsTheStream) {
  Stream stream(*stub_, "label");
  ASSERT_EQ(stream.until_synced().size(), 3u);
  ASSERT_TRUE(fake_bridge::close_window(kMainWindow).delivered);
  const grpc::Status status = stream.finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), kSelectedWindowClosed);
  EXPECT_EQ(summary(stream.rest()), (std::vector<std::string>{"REMOVED Idle", "REMOVED 0 items"}));
  EXPECT_TRUE(eventually([&] { return service_->open_watches() == 0; }));
}

TEST_F(WatchOverGrpc, RefusesWhatItCannotWatchAtOnce) {
  struct Refusal {
    const char* what;
    std::function<void()> before;
    std::string selector;
    grpc::StatusCode code;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"a selector that does not parse", [] {}, "label[", grpc::StatusCode::INVALID_ARGUMENT, ""},
      {"a closed window",
       [&] {
         ASSERT_TRUE(fake_bridge::close_window(kMainWindow).delivered);
         ASSERT_TRUE(
             eventually([&] { return wait_for("label").error_message() == std::string(kSelectedWindowClosed); }));
       },
       "label", grpc::StatusCode::FAILED_PRECONDITION, kSelectedWindowClosed},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    refusal.before();
    Stream stream(*stub_, refusal.selector);
    const grpc::Status status = stream.finish();
    EXPECT_EQ(status.error_code(), refusal.code) << status.error_message();
    if (!refusal.message.empty()) {
      EXPECT_EQ(status.error_message(), refusal.message);
    }
    EXPECT_TRUE(stream.rest().empty());
  }
  EXPECT_EQ(service_->open_watches(), 0u);
}

// The streaming route checks its request as the unary routes do, before the service sees it.
TEST_F(WatchOverGrpc, ARequestThatIsMissingTooLargeOrUndecodableIsRefused) {
  testing_support::RawClient raw(server_->port());
  const auto missing = raw.call_without_message("/jab.JabService/Watch");
  EXPECT_EQ(missing.code, grpc::StatusCode::INTERNAL);
  EXPECT_EQ(missing.message, "Missing request message.");
  jab::WatchRequest huge;
  huge.set_selector(std::string(kMaxRequestMessageBytes, 'a'));
  const auto too_large = raw.call("/jab.JabService/Watch", huge.SerializeAsString());
  EXPECT_EQ(too_large.code, grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_TRUE(too_large.message.starts_with("Error, decoded message length too large: found ")) << too_large.message;
  // Field 1 (the selector) as a varint: the wrong wire type.
  const auto undecodable = raw.call("/jab.JabService/Watch", std::string("\x08\x01", 2));
  EXPECT_EQ(undecodable.code, grpc::StatusCode::INTERNAL);
  EXPECT_EQ(undecodable.message,
            "failed to decode Protobuf message: WatchRequest.selector: invalid wire type: Varint (expected "
            "LengthDelimited)");
  EXPECT_FALSE(undecodable.response.has_value());
  EXPECT_EQ(service_->open_watches(), 0u);
}

// The coalescing itself, at the feed the gRPC layer reads: a writer that takes nothing while the
// snapshot changes many times is given the way to the latest state in one step.
TEST_F(WatchOverGrpc, AReaderThatFallsBehindGetsTheLatestStateNotEveryStep) {
  std::atomic<int> readies = 0;
  jab::WatchRequest request;
  request.set_selector("label");
  auto feed = service_->Watch(request, [&] { ++readies; });
  ASSERT_TRUE(feed.has_value()) << feed.error().error_message();
  const WatchFeed::Step first = (*feed)->take();
  ASSERT_EQ(first.events.size(), 3u);
  const std::uint64_t status_id = first.events[0].element_id();
  // Followed after the feed in every pass over the watches: once this stream has seen the last
  // change, so has the feed.
  Stream sentinel(*stub_, "label[name='Done']");
  ASSERT_EQ(summary(sentinel.until_synced()), (std::vector<std::string>{"SYNCED "}));
  constexpr int kSteps = 50;
  for (int step = 1; step <= kSteps; ++step) {
    rename(status_, step_name(step));
    ASSERT_TRUE(wait_for("label[name='Step " + std::to_string(step) + "']").ok());
  }
  const ElementId late = add(right_, element(u"label", u"Late"));
  ASSERT_TRUE(fake_bridge::fire_child_change(right_, std::nullopt, late).delivered);
  ASSERT_TRUE(wait_for("label[name='Late']").ok());
  fake_bridge::remove_child(right_, late);
  ASSERT_TRUE(fake_bridge::fire_child_change(right_, late, std::nullopt).delivered);
  rename(count_, u"Done");
  EXPECT_EQ(summary({sentinel.next()}), (std::vector<std::string>{"ADDED Done"}));
  EXPECT_GT(readies.load(), 0);

  const WatchFeed::Step behind = (*feed)->take();
  EXPECT_FALSE(behind.end.has_value());
  // An element that came and went while the reader was behind is not shown.
  EXPECT_EQ(summary(behind.events), (std::vector<std::string>{"CHANGED Step 50", "CHANGED Done"}));
  ASSERT_FALSE(behind.events.empty());
  EXPECT_EQ(behind.events[0].element_id(), status_id);
  EXPECT_TRUE((*feed)->take().events.empty());
  EXPECT_EQ(service_->open_watches(), 2u);
  (*feed)->stop();
  EXPECT_EQ(service_->open_watches(), 1u);
  sentinel.cancel();
  EXPECT_EQ(sentinel.finish().error_code(), grpc::StatusCode::CANCELLED);
}

// Over the wire: a client that does not read while the application changes holds up neither the
// snapshot (other calls and the tree updater go on) nor the stream's server side; when it reads
// again it sees the changes in order, ending with the latest.
TEST_F(WatchOverGrpc, ASlowReaderHoldsUpNothingAndCatchesUpInOrder) {
  Stream stream(*stub_, "label");
  ASSERT_EQ(stream.until_synced().size(), 3u);
  constexpr int kSteps = 200;
  for (int step = 1; step <= kSteps; ++step) {
    rename(status_, step_name(step));
    ASSERT_TRUE(wait_for("label[name='Step " + std::to_string(step) + "']").ok());
  }
  int last = 0;
  while (last < kSteps) {
    const jab::WatchEvent event = stream.next();
    ASSERT_EQ(kind_name(event), "CHANGED");
    const int step = std::stoi(event.element().name().substr(5));
    EXPECT_GT(step, last) << "steps arrive in order";
    last = step;
  }
  stream.cancel();
  EXPECT_EQ(stream.finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(WatchOverGrpc, OpenStreamsHoldNoThreadAndCancellingFreesThem) {
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<Stream>(*stub_, "label"));
    ASSERT_EQ(streams.back()->until_synced().size(), 3u);
  }
  EXPECT_EQ(service_->open_watches(), 3u);
  EXPECT_TRUE(eventually([&] { return server_->running_calls() == 0; })) << server_->running_calls() << " running";
  streams[1]->cancel();
  EXPECT_EQ(streams[1]->finish().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(eventually([&] { return service_->open_watches() == 2; }));
  // The others still follow.
  rename(status_, u"Busy");
  for (int i : {0, 2}) EXPECT_EQ(streams[i]->next().element().name(), "Busy");
  // A server that stops ends the streams still open.
  std::thread stopping([&] { server_.reset(); });
  for (int i : {0, 2}) {
    const grpc::Status status = streams[i]->finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
  }
  stopping.join();
  EXPECT_EQ(service_->open_watches(), 0u);
}

}  // namespace
}  // namespace corvane
